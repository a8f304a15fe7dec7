// ZipPipeline: the zip codec driver. In one call (runDriver) it turns one zip entry's data from
// the form in which it is held into the form in which it is wanted: it removes an encryption
// layer (WinZip AES, the pass-phrase method or the traditional zip cipher), inflates, deflates,
// adds an encryption layer and computes the CRC-32, reading from memory, a file or a DataSource
// and writing to an Output. Intermediate results go to temporary files, each becoming the input
// of the next step; runDriver deletes the last one before it returns.
//
// Temporary files are named in the temporary folder (or the folder set with setTempDirectory)
// from three prefixes: "qxZ.dat" for inflated or deflated data, "qxFile.dat" for decrypted
// data, "qxAes.dat" for encrypted data. They are created exclusively: a name that is taken,
// by a file or by a symbolic link planted there by someone else, is never opened, followed or
// truncated; another name is drawn instead. On POSIX the new file is then restricted to its
// owner.
//
// The inherited ZipCryptParams describe the encryption to add to the output: encryptionMethod 0
// (none; traditional with `traditional`), 1 to 3 (pass-phrase method with AES, Twofish,
// Blowfish), 4 (WinZip AES), with keyLengthBits, password and checkCrc.
#pragma once

#include <cstdint>
#include <functional>

#include "crypto/zip_crypt.h"
#include "platform/platform.h"
#include "text/data_buffer.h"
#include "text/string_buffer.h"

namespace qx {

class DataSource;
class LogBase;
class Output;
class PipelineHelp;
class ProgressMonitor;

class ZipPipeline : public ZipCryptParams {
 public:
  static constexpr int32_t kDefaultLevel = 6;
  // Names tried for one temporary file before giving up.
  static constexpr int kMaxTempNameAttempts = 100;
  static constexpr const char* kTempInflated = "qxZ.dat";
  static constexpr const char* kTempDecrypted = "qxFile.dat";
  static constexpr const char* kTempEncrypted = "qxAes.dat";

  ZipPipeline();
  ~ZipPipeline() override = default;
  ZipPipeline(const ZipPipeline&) = delete;
  ZipPipeline& operator=(const ZipPipeline&) = delete;

  void setCompressLevel(int32_t level) { level_ = level; }
  // Remove the decrypt-method layer before anything else.
  void setDecryptFirst(bool on) { decryptFirst_ = on; }
  // The input holds raw deflate data.
  void setInputDeflated(bool on) { inputDeflated_ = on; }
  // The output is to be deflated.
  void setDeflateOutput(bool on) { deflateOutput_ = on; }
  // The destination (not owned; must outlive runDriver).
  void setDestination(Output* out) { output_ = out; }
  // The input: a copy of nBytes at data (with 4 spare bytes for the decoder). Replaces a file
  // input.
  void setMemoryInput(const uint8_t* data, uint32_t nBytes);
  // The input: the file at utf8Path (not deleted by the driver).
  void setFileInput(const char* utf8Path);
  // The input: a stream (not owned). Used by the traditional-decryption stage, the inflate road
  // and the deflate-to-output step.
  void setSource(DataSource* source) { source_ = source; }
  // The encryption to add to the output (the inherited ZipCryptParams): method 0 to 4, key
  // length for methods 1, 2 and 4, password.
  void setEncryption(int32_t method, int32_t keyBits, const char* password);
  // With method 0: protect the output with the traditional zip method.
  void setTraditional(bool on) { traditional = on ? 1 : 0; }
  // The encryption layer to remove: 1 to 3 the pass-phrase method, 4 WinZip AES.
  void setDecryption(int32_t method, int32_t keyBits, const char* password);
  // The input carries traditional zip encryption (its 12-byte header first), checked against
  // the high byte of crc, or of dosTime when useTime; the password is the decryption one.
  void setInputPwdProtected(bool on) { inputPwdProtected_ = on; }
  void setCheckValues(uint32_t crc, uint32_t dosTime, bool useTime);
  // Handed to every PipelineHelp (not owned; may be null).
  void setMonitor(ProgressMonitor* monitor) { monitor_ = monitor; }
  // Folder for the temporary files; empty: the system's temporary folder.
  void setTempDirectory(const char* utf8Folder) { tempDirectory_.setString(utf8Folder); }

  // Runs the steps the configuration asks for (see the file comment) and writes the result to
  // the destination. *crc (required) receives the CRC-32 the road computes (0 for WinZip AES).
  // False, after a log sentence naming the failed step, when a step fails. log may be null.
  bool runDriver(uint32_t* crc, LogBase* log);

  uint32_t uncompressedSize() const { return uncompressedSize_; }
  uint32_t compressedSize() const { return compressedSize_; }
  // The current input file (a temporary one of the driver's after a step); empty for memory.
  const StringBuffer& sourcePath() const { return sourcePath_; }

 private:
  // Creates a new temporary file from the prefix; *path receives its name. Invalid handle when
  // no name could be created.
  platform::FileHandle createTemp(const char* prefix, StringBuffer* path);
  // The step's result file becomes the source.
  void becomeSource(const StringBuffer& path);
  bool memoryEmpty() const { return memoryInput_.getSize() == 0; }
  int winZipKeyCode(int32_t keyBits) const;
  void configureHelp(PipelineHelp* help);

  // Creates a temporary file from the prefix (when it cannot: logs `failure` with the data item
  // `dataName` naming it) and runs `work` with an output on it and a PipelineHelp configured
  // from this driver; the file is closed afterwards. *created tells whether the file was made,
  // *temp its name. Answers work's result (false when nothing was created).
  bool writeTemp(const char* prefix, const char* failure, const char* dataName, StringBuffer* temp,
                 LogBase* log, const std::function<bool(PipelineHelp*, Output*)>& work,
                 bool* created);
  bool decryptFirstStage(LogBase* log);
  bool traditionalStage(LogBase* log);
  bool inflateToTemp(LogBase* log);
  bool deflateToTemp(uint32_t* crc, LogBase* log);
  bool copyWithCrc(uint32_t* crc, LogBase* log);
  bool passPhraseEncrypt(LogBase* log);
  bool winZipAesEncrypt(LogBase* log);
  bool deflateToOutput(uint32_t* crc, LogBase* log);
  bool traditionalDeflate(uint32_t* crc, LogBase* log);
  bool inflateRoad(LogBase* log);
  bool storeRoad(uint32_t* crc, LogBase* log);
  bool deflateRoad(uint32_t* crc, LogBase* log);
  bool recompressRoad(uint32_t* crc, LogBase* log);

  bool sourceIsFile_ = false;
  bool inputPwdProtected_ = false;
  int32_t decryptMethod_ = 0;
  int32_t decryptKeyBits_ = 0;
  StringBuffer decryptPassword_;
  bool inputDeflated_ = false;
  bool deflateOutput_ = false;
  bool decryptFirst_ = false;
  bool tempOwned_ = false;
  StringBuffer sourcePath_;
  Output* output_ = nullptr;
  DataSource* source_ = nullptr;
  DataBuffer memoryInput_;
  bool memoryReady_ = true;
  uint32_t checkCrcValue_ = 0;
  uint32_t checkTime_ = 0;
  bool checkWithTime_ = false;
  int32_t level_ = kDefaultLevel;
  uint32_t uncompressedSize_ = 0;
  uint32_t compressedSize_ = 0;
  ProgressMonitor* monitor_ = nullptr;
  StringBuffer tempDirectory_;
};

}  // namespace qx
