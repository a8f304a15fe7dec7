// The front end's state, configuration reading and command line.
#include "app/settings.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "io/file_system.h"
#include "platform/platform.h"
#include "text/ext_ptr_array.h"
#include "text/xstring.h"

namespace qx {

namespace {

FrontEnd* gCurrent = nullptr;

// Messages of readPayloadConfiguration.
constexpr const char* kMsgOpenExe = "Failed to open EXE: ";
constexpr const char* kMsgFileSize = "Failed to get file size.";
constexpr const char* kMsgMarker = "Failed to find marker.";
constexpr const char* kMsgHeader = "Failed to read internal header.";
constexpr const char* kMsgArgs = "Failed to read internal args.";
constexpr const char* kMsgCannotOpenLog = "Cannot open the log file: ";

// A self-extractor whose payload cannot be read has failed, whatever the dialog does next.
bool fail(ui::Window owner, const std::string& text) {
  frontEnd().failed = true;
  ui::messageBox(owner, text, kErrorTitle, ui::kMbOk);
  return false;
}

bool readFlag(const SimpleArchive& archive, const char* name, StringBuffer& scratch) {
  archive.getArgument(name, scratch);
  return scratch.equalsIgnoreCase(kFlagTrue);
}

}  // namespace

FrontEnd::~FrontEnd() {
  if (log) std::fclose(log);
}

FrontEnd& frontEnd() {
  if (!gCurrent) {
    // Made once and never destroyed: the log and the payload source live until the process
    // ends, whatever order static destructors would run in.
    static FrontEnd* process = new FrontEnd();
    gCurrent = process;
  }
  return *gCurrent;
}

ScopedFrontEnd::ScopedFrontEnd() : state_(std::make_unique<FrontEnd>()), previous_(gCurrent) {
  gCurrent = state_.get();
}

ScopedFrontEnd::~ScopedFrontEnd() { gCurrent = previous_; }

void logLine(const char* format, ...) {
  std::FILE* log = frontEnd().log;
  if (!log) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(log, format, args);
  va_end(args);
  std::fflush(log);
}

void closeLog() {
  FrontEnd& fe = frontEnd();
  if (fe.log) {
    std::fclose(fe.log);
    fe.log = nullptr;
  }
}

bool readPayloadConfiguration(ui::Window owner, const char* exePath) {
  FrontEnd& fe = frontEnd();
  XString path;
  if (exePath) {
    path.setFromUtf8(exePath);
  } else {
    getModuleFilePath(&path);
  }
  // The library reads 8-bit paths as UTF-8; the message shows the same text.
  const std::string pathText = path.getUtf8();
  fe.source.reset(createFileDataSource(pathText.c_str(), nullptr));
  if (!fe.source) return fail(owner, kMsgOpenExe + pathText);

  SimpleArchive& archive = fe.archive;
  archive.setSource(fe.source.get());
  uint32_t sizeLow = 0;
  uint32_t sizeHigh = 0;
  if (!fe.source->getFileSize(&sizeLow, &sizeHigh, nullptr)) return fail(owner, kMsgFileSize);
  if (!archive.findPayloadMarker()) return fail(owner, kMsgMarker);
  // The reader counts from where the source was attached: the start of the file.
  const uint64_t payloadOffset = archive.reader().payloadStart();
  const uint64_t fileBytes = (uint64_t(sizeHigh) << 32) | sizeLow;
  if (!archive.readHeader()) return fail(owner, kMsgHeader);
  if (!archive.readArguments()) return fail(owner, kMsgArgs);

  Settings& s = fe.settings;
  archive.getArgument(kArgAppTitle, s.appTitle);
  archive.getArgument(kArgAppCaption, s.appCaption);
  archive.getArgument(kArgSetupFilename, s.setupFilename);
  archive.getArgument(kArgSetupParams, s.setupParams);
  archive.getArgument(kArgUnzipDir, s.unzipDir);
  archive.getArgument(kArgDefaultDir, s.defaultDir);
  s.encrypted = archive.isEncrypted();
  StringBuffer scratch;
  s.noInterface = readFlag(archive, kArgNoInterface, scratch);
  s.finishNotifier = readFlag(archive, kArgFinishNotifier, scratch);
  s.unzipToTemp = readFlag(archive, kArgUnzipToTemp, scratch);
  s.cleanup = readFlag(archive, kArgCleanup, scratch);
  fe.exePath = pathText;
  fe.payloadOffset = payloadOffset;
  const uint64_t payloadBytes = fileBytes - payloadOffset;
  fe.payloadSizeLow = uint32_t(payloadBytes);
  fe.payloadSizeHigh = uint32_t(payloadBytes >> 32);
  fe.configured = true;
  return true;
}

void parseCommandTokens(const std::vector<std::string>& tokens) {
  FrontEnd& fe = frontEnd();
  const size_t n = tokens.size();
  for (size_t i = 0; i < n; ++i) {
    StringBuffer token(tokens[i].c_str());
    token.trim();
    if (token.charAt(0) != '-') continue;
    const bool isUnzipDir = token.equalsIgnoreCase(kOptionUnzipDir);
    const bool isLog = !isUnzipDir && token.equalsIgnoreCase(kOptionLog);
    if ((!isUnzipDir && !isLog) || i + 1 >= n) continue;
    StringBuffer value(tokens[++i].c_str());
    value.trim();
    if (isUnzipDir) {
      value.removeChar('"');
      value.removeChar('\'');
      fe.settings.unzipDir.setFromSb(value);
    } else {
      // Two -log options: the second file wins; the first stream is not left open unowned.
      closeLog();
      fe.log = std::fopen(value.getString(), "w");
      if (!fe.log) {
        // The run goes on without a log, but whoever asked for one must learn that it is not
        // being written.
        const int err = errno;
        std::fprintf(stderr, "%s%s (%s)\n", kMsgCannotOpenLog, value.getString(),
                     std::strerror(err));
      }
    }
  }
}

void parseCommandLine(const char* commandLine) {
  if (!commandLine) return;
  StringBuffer text(commandLine);
  ExtPtrArray parts;
  text.split(parts, kCommandLineDelimiters, false, false);
  std::vector<std::string> tokens;
  tokens.reserve(parts.getSize());
  for (int i = 0; i < parts.getSize(); ++i) {
    tokens.emplace_back(static_cast<StringBuffer*>(parts.getAt(i))->getString());
  }
  parts.deleteObjects();
  parseCommandTokens(tokens);
}

RunMode chooseRunMode() {
  const Settings& s = frontEnd().settings;
  if (!s.noInterface) return RunMode::kInteractive;
  if (s.unzipDir.getSize() > 0 || s.unzipToTemp) return RunMode::kSilent;
  return RunMode::kInteractive;
}

}  // namespace qx
