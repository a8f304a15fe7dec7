// The names of the payload arguments that the self-extractor reads (matched exactly, case
// counts) and the value that turns a flag on ("true"; the stub ignores its ASCII case). The
// packager writes them, the front end looks them up.
#pragma once

namespace qx {

inline constexpr const char* kArgAppTitle = "appTitle";            // dialog titles
inline constexpr const char* kArgAppCaption = "appCaption";        // instruction text
inline constexpr const char* kArgSetupFilename = "setupFilename";  // started after extraction
inline constexpr const char* kArgSetupParams = "setupParams";      // its parameters
inline constexpr const char* kArgUnzipDir = "unzipDir";            // the destination
inline constexpr const char* kArgDefaultDir = "defaultDir";        // proposed by the dialog
inline constexpr const char* kArgNoInterface = "noInterface";      // flag: silent run
inline constexpr const char* kArgFinishNotifier = "finishNotifier";  // flag: finished dialog
inline constexpr const char* kArgUnzipToTemp = "unzipToTemp";      // flag: temporary folder
inline constexpr const char* kFlagTrue = "true";

// Arguments of ours start with "qx.". Readers built to the format keep them in the table like
// any other and act on none of them.
// Flag: after the setup program has ended, remove the destination when the stub created it
// itself as a new temporary folder (never a folder named by the user or by unzipDir).
inline constexpr const char* kArgCleanup = "qx.cleanup";

}  // namespace qx
