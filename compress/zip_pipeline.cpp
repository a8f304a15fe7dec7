/*
 * Carries one zip entry's data from the form it is held in to the form wanted, as a chain of steps
 * that runDriver picks from the configured flags. First an optional stage removes a layer of
 * encryption: decryptFirstStage handles WinZip AES or the pass-phrase method, and traditionalStage
 * handles the traditional cipher. Then exactly one road inflates, stores, deflates or
 * recompresses, adding the encryption that encryptionMethod or traditional asks for. A step that
 * cannot stream straight to output_ writes a temporary file through writeTemp and hands it to
 * becomeSource. After that, sourcePath_, sourceIsFile_ and tempOwned_ describe the next step's
 * input, and the replaced temporary file is deleted.
 */
#include "compress/zip_pipeline.h"

#include <cstring>
#include <functional>
#include <memory>

#include "compress/inflate_state.h"
#include "compress/pipeline.h"
#include "crypto/passphrase_crypt.h"
#include "crypto/winzip_aes.h"
#include "io/data_source.h"
#include "io/file_system.h"
#include "io/output.h"
#include "text/log_base.h"
#include "text/xstring.h"

namespace qx {

namespace {

// Unix mode of a temporary file: a regular file only its owner may read and write (the
// attribute extension carries it in bits 16-31).
constexpr uint32_t kOwnerOnlyFile = 0100600u << 16;

// Converts the UTF-8 path into an XString for openFileForRead. Every caller compares the result
// with kInvalidHandle before using it.
platform::FileHandle openForReading(const StringBuffer& path) {
  XString x;
  x.setFromUtf8(path.getString());
  return openFileForRead(x, nullptr);
}

// Closes a handle when the step ends, however it ends.
struct HandleCloser {
  platform::FileHandle h;
  // Each caller builds a closer only after checking the handle is valid, so the destructor only
  // ever closes handles that actually opened.
  ~HandleCloser() { closeFileHandle(h, nullptr); }
};

// Writes two log entries: the sentence as an error, then the value under name, so the path that
// failed is visible next to the error.
void logWithData(LogBase* log, const char* sentence, const char* name, const StringBuffer& value) {
  logError(log, sentence);
  logData(log, name, value.getString());
}

}  // namespace

ZipPipeline::ZipPipeline() = default;

// Replaces any earlier memory input and marks memory as the source. An old path stays in
// sourcePath_ but is ignored, because sourceIsFile_ is now false. Capacity reserves
// kInputSpareBytes past the data.
void ZipPipeline::setMemoryInput(const uint8_t* data, uint32_t nBytes) {
  memoryInput_.clear();
  memoryInput_.ensureCapacity(nBytes + InflateState2::kInputSpareBytes);
  memoryInput_.append(data, nBytes);
  // The decoder may read the spare bytes; zeroed, what they decode to never depends on stale
  // memory.
  if (memoryInput_.getData() != nullptr) {
    std::memset(memoryInput_.getData() + nBytes, 0, InflateState2::kInputSpareBytes);
  }
  sourceIsFile_ = false;
  memoryReady_ = true;
}

// Only records the path; each step opens the file itself. With tempOwned_ false, neither
// becomeSource nor runDriver will ever delete this caller's file.
void ZipPipeline::setFileInput(const char* utf8Path) {
  sourcePath_.setString(utf8Path);
  sourceIsFile_ = true;
  tempOwned_ = false;
  memoryInput_.clear();
}

// Sets the inherited ZipCryptParams fields that storeRoad, deflateRoad and recompressRoad read to
// choose their encryption.
void ZipPipeline::setEncryption(int32_t method, int32_t keyBits, const char* password) {
  encryptionMethod = method;
  keyLengthBits = keyBits;
  this->password.setString(password);
}

void ZipPipeline::setDecryption(int32_t method, int32_t keyBits, const char* password) {
  decryptMethod_ = method;
  decryptKeyBits_ = keyBits;
  decryptPassword_.setString(password);
}

// Values used by traditionalStage's header check, where checkTime_ is narrowed to 16 bits.
void ZipPipeline::setCheckValues(uint32_t crc, uint32_t dosTime, bool useTime) {
  checkCrcValue_ = crc;
  checkTime_ = dosTime;
  checkWithTime_ = useTime;
}

int ZipPipeline::winZipKeyCode(int32_t keyBits) const {
  // Maps a key length to the WinZip AES strength code: 192 gives 2, 256 gives 3, and any other
  // value, 128 included, gives 1.
  return keyBits == 192 ? 2 : keyBits == 256 ? 3 : 1;
}

void ZipPipeline::configureHelp(PipelineHelp* help) {
  // Each step builds a fresh help from the driver as it stands at this call. A step must therefore
  // set fields such as checkCrc before calling this, as copyWithCrc does.
  help->copyFrom(*this);
  help->setMonitor(monitor_);
}

platform::FileHandle ZipPipeline::createTemp(const char* prefix, StringBuffer* path) {
  // At most kMaxTempNameAttempts (100) names are drawn, and only a name collision leads to another
  // draw.
  for (int attempt = 0; attempt < kMaxTempNameAttempts; ++attempt) {
    path->clear();
    // An empty tempDirectory_ selects the system's temporary folder.
    if (tempDirectory_.getSize() == 0) {
      makeTempName(prefix, path);
    } else {
      makeTempNameIn(prefix, tempDirectory_.getString(), path);
    }
    // Exclusive create: a name someone else took in the meantime, or planted as a link, fails
    // here instead of being followed or truncated, and a new name is drawn.
    const platform::FileHandle h =
        createFileAnsi(path->getString(), platform::kAccessWrite, 0,
                       platform::Disposition::kCreateNew, platform::kAttrNormal, nullptr);
    if (h != platform::kInvalidHandle) {
      // kOwnerOnlyFile puts mode 0600 in the upper 16 bits of the attributes, so only the owner
      // can read or write the file.
      platform::setFileAttributes(path->getString(), kOwnerOnlyFile);
      return h;
    }
    const uint32_t err = platform::lastError();
    // Any other error, such as a missing folder or a denied permission, ends the loop at once,
    // since a new name would fail the same way.
    if (err != platform::kErrorFileExists && err != platform::kErrorAlreadyExists) break;
  }
  // *path still holds the last name tried, which writeTemp puts in its log entry.
  return platform::kInvalidHandle;
}

void ZipPipeline::becomeSource(const StringBuffer& path) {
  // Deletes the previous input only if the driver created it. A caller's file is never deleted
  // here.
  if (tempOwned_ && sourcePath_.getSize() != 0) platform::deleteFile(sourcePath_.getString());
  tempOwned_ = true;
  sourcePath_.setString(path.getString());
  // From here on the driver owns the file, and the memory input is dropped so the next step reads
  // the file.
  memoryInput_.clear();
  sourceIsFile_ = true;
}

// ---- Steps --------------------------------------------------------------------------------------

bool ZipPipeline::writeTemp(const char* prefix, const char* failure, const char* dataName,
                            StringBuffer* temp, LogBase* log,
                            const std::function<bool(PipelineHelp*, Output*)>& work,
                            bool* created) {
  // *temp receives a name even when creation fails, which is the name the failure entry logs.
  const platform::FileHandle h = createTemp(prefix, temp);
  *created = h != platform::kInvalidHandle;
  if (!*created) {
    logWithData(log, failure, dataName, *temp);
    return false;
  }
  // Declared before out, so out is destroyed first and the handle is closed after it.
  HandleCloser closer{h};
  OutputFile out(h);
  PipelineHelp help;
  configureHelp(&help);
  // work's result is passed through unchanged, and the file stays on disk either way. The caller
  // decides whether to adopt it as the source or delete it.
  return work(&help, &out);
}

bool ZipPipeline::inflateToTemp(LogBase* log) {
  StringBuffer temp;
  bool created = false;
  const bool ok = writeTemp(
      kTempInflated, "Failed to create temporary output file", "filename", &temp, log,
      [&](PipelineHelp* help, Output* out) {
        if (sourceIsFile_) return help->inflateFileToOutput(sourcePath_.getString(), out);
        // Empty memory leaves an empty temporary file and still counts as success.
        if (memoryEmpty()) return true;
        return help->inflateMemoryToOutput(memoryInput_.getData(), memoryInput_.getSize(), out);
      },
      &created);
  // Even when work failed, the file becomes the source, so runDriver or the next becomeSource
  // deletes it.
  if (created) becomeSource(temp);
  return ok;
}

bool ZipPipeline::deflateToTemp(uint32_t* crc, LogBase* log) {
  // With no memory and no file there is nothing to deflate: the CRC and both sizes become 0, and
  // no file is made.
  if (memoryEmpty() && !sourceIsFile_) {
    *crc = uncompressedSize_ = compressedSize_ = 0;
    return true;
  }
  StringBuffer temp;
  bool created = false;
  bool openFailed = false;
  const bool ok = writeTemp(
      kTempInflated, "Failed to open temp file (2)", "tempFilename", &temp, log,
      [&](PipelineHelp* help, Output* out) {
        // The intermediate data is plain deflate: encryption is added by the later steps.
        help->traditional = 0;
        if (!sourceIsFile_) {
          return help->deflateMemoryToOutput(memoryInput_.getData(), memoryInput_.getSize(), out,
                                             crc, &compressedSize_, &uncompressedSize_, level_);
        }
        const platform::FileHandle in = openForReading(sourcePath_);
        if (in == platform::kInvalidHandle) {
          openFailed = true;
          return false;
        }
        HandleCloser inCloser{in};
        return help->deflateFileToOutput(in, out, crc, &compressedSize_, &uncompressedSize_,
                                         level_);
      },
      &created);
  // The temporary file was created but holds nothing, so it is deleted rather than adopted as the
  // source.
  if (openFailed) {
    logError(log, "Failed to open file for reading (6)");
    deleteFile(temp.getString(), log);
    return false;
  }
  if (created) becomeSource(temp);
  return ok;
}

bool ZipPipeline::copyWithCrc(uint32_t* crc, LogBase* log) {
  // checkCrc takes the value *crc holds on entry, and is set before configureHelp so the help
  // receives it.
  checkCrc = *crc;
  PipelineHelp help;
  configureHelp(&help);
  bool ok;
  if (sourceIsFile_) {
    const platform::FileHandle in = openForReading(sourcePath_);
    if (in == platform::kInvalidHandle) {
      logError(log, "Failed to open file for reading (4)");
      return false;
    }
    HandleCloser closer{in};
    uint32_t sent = 0;
    ok = help.copyFileToOutput(in, output_, crc, &sent);
    // Stored data: the compressed and uncompressed sizes are the same byte count.
    uncompressedSize_ = compressedSize_ = sent;
  } else {
    ok = help.copyMemoryToOutput(memoryInput_.getData(), memoryInput_.getSize(), output_, crc);
    uncompressedSize_ = compressedSize_ = memoryInput_.getSize();
  }
  return ok;
}

bool ZipPipeline::passPhraseEncrypt(LogBase* log) {
  if (sourceIsFile_) {
    StringBuffer temp;
    const platform::FileHandle h = createTemp(kTempEncrypted, &temp);
    // The name is reserved by the exclusive create; the encryption writes into that file.
    closeFileHandle(h, nullptr);
    // Both failures log the same sentence. The reserved file is deleted only when it was actually
    // created.
    if (h == platform::kInvalidHandle ||
        !encryptFileWithPassPhrase(encryptionMethod, keyLengthBits, password.getString(),
                                   sourcePath_.getString(), temp.getString(), nullptr, log)) {
      if (h != platform::kInvalidHandle) deleteFile(temp.getString(), log);
      logError(log, "Failed to AES encrypt source file data");
      return false;
    }
    // The encrypted file replaces the input, and the previous temporary file is deleted by
    // becomeSource.
    becomeSource(temp);
    return true;
  }
  DataBuffer result;
  if (!encryptMemoryWithPassPhrase(encryptionMethod, keyLengthBits, password.getString(),
                                   memoryInput_.getData(), memoryInput_.getSize(), &result)) {
    logError(log, "Failed to AES encrypt source data");
    return false;
  }
  // For memory input the ciphertext takes the place of memoryInput_, and no temporary file is
  // made.
  memoryInput_.takeFrom(result);
  return true;
}

bool ZipPipeline::winZipAesEncrypt(LogBase* log) {
  if (output_ == nullptr) {
    logError(log, "Internal error: missing output object!");
    return false;
  }
  // The output key code comes from keyLengthBits, for example 256 gives 3.
  const int code = winZipKeyCode(keyLengthBits);
  WinZipAes aes;
  bool ok;
  // The sizes: the data encrypted, and the entry as written (the data plus salt, verifier and
  // authentication code).
  if (sourceIsFile_) {
    uint64_t read = 0;
    ok = aes.encryptFile(sourcePath_.getString(), password, code, output_, log, &read);
    // The file's 64-bit byte count is narrowed to 32 bits, like every size the driver keeps.
    uncompressedSize_ = static_cast<uint32_t>(read);
  } else {
    ok = aes.encryptMemory(memoryInput_.getData(), memoryInput_.getSize(), password, code, output_,
                           log);
    uncompressedSize_ = memoryInput_.getSize();
  }
  // Adds the per-entry overhead to get the written size. With code 3, 100000 bytes become 100028,
  // which is what the StoreRoads test checks.
  compressedSize_ = uncompressedSize_ + static_cast<uint32_t>(WinZipAes::overhead(code));
  // An encryption that failed is a failed step, not a finished entry.
  return ok;
}

bool ZipPipeline::deflateToOutput(uint32_t* crc, LogBase* log) {
  PipelineHelp help;
  configureHelp(&help);
  if (sourceIsFile_) {
    const platform::FileHandle in = openForReading(sourcePath_);
    if (in == platform::kInvalidHandle) {
      logError(log, "Failed to open file for reading (5)");
      return false;
    }
    HandleCloser closer{in};
    return help.deflateFileToOutput(in, output_, crc, &compressedSize_, &uncompressedSize_, level_);
  }
  // A DataSource is used only when no memory input is held and output_ is set. Otherwise the call
  // falls through to the memory path.
  if (source_ != nullptr && memoryEmpty() && output_ != nullptr) {
    return help.deflateSourceToOutput(source_, output_, crc, &compressedSize_, &uncompressedSize_,
                                      level_);
  }
  return help.deflateMemoryToOutput(memoryInput_.getData(), memoryInput_.getSize(), output_, crc,
                                    &compressedSize_, &uncompressedSize_, level_);
}

bool ZipPipeline::traditionalDeflate(uint32_t* crc, LogBase* log) {
  PipelineHelp help;
  configureHelp(&help);
  // A first deflate pass computes the data's CRC, because it must be known before the protected
  // output is written.
  uint32_t dataCrc = 0;
  if (sourceIsFile_) {
    const platform::FileHandle in = openForReading(sourcePath_);
    if (in == platform::kInvalidHandle) {
      logError(log, "Failed to open file for reading (7)");
      return false;
    }
    HandleCloser closer{in};
    if (!help.crcOfFileByDeflate(in, &dataCrc, level_)) {
      logError(log, "Failed to deflate to find CRC for password-protected Zip");
    }
  } else if (!help.crcOfMemoryByDeflate(memoryInput_.getData(), memoryInput_.getSize(), &dataCrc,
                                        level_)) {
    logError(log, "Failed to deflate from memory to find CRC for password-protected Zip");
  }
  // Set before deflateToOutput builds its own help, so that second pass carries the CRC found by
  // the first.
  checkCrc = dataCrc;
  return deflateToOutput(crc, log);
}

// ---- Stages before the road ---------------------------------------------------------------------

bool ZipPipeline::decryptFirstStage(LogBase* log) {
  // WinZip AES: the whole entry is decrypted from memory, and the plaintext becomes the new memory
  // input. inputDeflated_ stays set, so the road still inflates it.
  if (decryptMethod_ == ZipCryptParams::kMethodWinZipAes) {
    DataBuffer plain;
    if (!WinZipAes().decryptEntryBuffer(memoryInput_, decryptPassword_,
                                        winZipKeyCode(decryptKeyBits_), &plain, log, nullptr,
                                        nullptr)) {
      return false;
    }
    setMemoryInput(plain.getData(), plain.getSize());
    decryptFirst_ = false;
    return true;
  }
  // Pass-phrase entries are deflated around the encrypted file form, so that outer layer is
  // inflated to a file first.
  if (!inflateToTemp(log)) {
    logError(log, "Failed to inflate to temp for AES decryption");
    return false;
  }
  // No file path is left to decrypt, so the stage ends with the input as it is.
  if (sourcePath_.getSize() == 0) {
    decryptFirst_ = false;
    return true;
  }
  StringBuffer temp;
  const platform::FileHandle h = createTemp(kTempDecrypted, &temp);
  closeFileHandle(h, nullptr);
  if (h == platform::kInvalidHandle ||
      !decryptFileWithPassPhrase(decryptMethod_, decryptKeyBits_, decryptPassword_.getString(),
                                 sourcePath_.getString(), temp.getString(), nullptr, log)) {
    logWithData(log, "Failed to AES decrypt file", "encryptedFile", sourcePath_);
    if (h != platform::kInvalidHandle) deleteFile(temp.getString(), log);
    return false;
  }
  becomeSource(temp);
  decryptFirst_ = false;
  // The second inflate removes the inner deflate that was made before encryption. With
  // inputDeflated_ false, runDriver then takes the store road or the deflate road.
  const bool ok = inflateToTemp(log);
  inputDeflated_ = false;
  return ok;
}

bool ZipPipeline::traditionalStage(LogBase* log) {
  // From a stream, only the header is read into memory here. The rest is decoded straight from the
  // stream further down.
  if (source_ != nullptr) {
    uint8_t header[PwdProtect::kHeaderBytes];
    uint32_t n = 0;
    if (!source_->readSource(header, sizeof header, &n, log) || n != sizeof header) {
      logError(log, "Failed to get encryption header for pwd-protect");
      return false;
    }
    setMemoryInput(header, sizeof header);
  }
  // Fewer than 12 bytes cannot hold the header. For example, 11 bytes of memory input log the
  // "less than 12 bytes" sentence.
  if (memoryInput_.getSize() < PwdProtect::kHeaderBytes) {
    logError(log, sourcePath_.getSize() != 0
                      ? "Source is password-protected, but not in memory"
                      : "Source is password-protected, but less than 12 bytes");
    logError(log, "Password incorrect for password-protected Zip");
    return false;
  }
  PwdProtect decryptor;
  decryptor.setPassword(decryptPassword_.getString());
  decryptor.initKeys();
  // A wrong password and wrong check values fail here with the same sentence, since the check
  // cannot tell them apart.
  if (!decryptor.checkHeader(memoryInput_.getData(), static_cast<uint16_t>(checkTime_),
                             checkCrcValue_, checkWithTime_)) {
    logError(log, "Password incorrect for password-protected Zip");
    return false;
  }
  StringBuffer temp;
  bool created = false;
  const bool ok = writeTemp(
      kTempInflated, "Failed to open temp file (1)", "tempFilename", &temp, log,
      [&](PipelineHelp* help, Output* out) {
        if (source_ != nullptr) {
          const bool decoded = help->pwdDecodeSourceToOutput(source_, out, &decryptor);
          // The consumed stream is cleared, so inflateRoad and deflateToOutput read the decoded
          // temporary file instead.
          source_ = nullptr;
          return decoded;
        }
        // From memory, decoding starts just past the 12-byte header.
        return help->pwdDecodeMemoryToOutput(memoryInput_.getData() + PwdProtect::kHeaderBytes,
                                             memoryInput_.getSize() - PwdProtect::kHeaderBytes, out,
                                             &decryptor);
      },
      &created);
  // Nothing was created, and writeTemp has already logged why.
  if (!created) return false;
  if (!ok) {
    deleteFile(temp.getString(), log);
    logError(log, "Failed to password-decode data");
    return false;
  }
  becomeSource(temp);
  inputPwdProtected_ = false;
  if (inputDeflated_) {
    inflateToTemp(log);  // its result is not examined: the road reads what it produced
    inputDeflated_ = false;
  }
  return true;
}

// ---- Roads --------------------------------------------------------------------------------------

bool ZipPipeline::inflateRoad(LogBase* log) {
  PipelineHelp help;
  configureHelp(&help);
  // Input precedence: a stream first, then a file, then memory.
  if (source_ != nullptr) return help.inflateSourceToOutput(source_, output_, log);
  if (sourceIsFile_) return help.inflateFileToOutput(sourcePath_.getString(), output_);
  if (memoryEmpty()) return true;
  return help.inflateMemoryToOutput(memoryInput_.getData(), memoryInput_.getSize(), output_);
}

bool ZipPipeline::storeRoad(uint32_t* crc, LogBase* log) {
  if (encryptionMethod == kMethodWinZipAes) {
    *crc = 0;
    return winZipAesEncrypt(log);
  }
  // Methods 1 to 3 replace the input with its ciphertext first. The copy then computes *crc over
  // those encrypted bytes.
  if (encryptionMethod >= kMethodAes && encryptionMethod <= kMethodBlowfish &&
      !passPhraseEncrypt(log)) {
    return false;
  }
  return copyWithCrc(crc, log);
}

bool ZipPipeline::deflateRoad(uint32_t* crc, LogBase* log) {
  if (encryptionMethod == kMethodWinZipAes) {
    // The data is deflated to a file, then encrypted into the output, so the AES layer wraps the
    // deflate stream.
    if (!deflateToTemp(crc, log)) return false;
    *crc = 0;
    return winZipAesEncrypt(log);
  }
  if (encryptionMethod >= kMethodAes && encryptionMethod <= kMethodBlowfish) {
    // Pass-phrase methods deflate, encrypt the file, then deflate again into the output, so *crc
    // ends as the CRC of the encrypted form.
    if (!deflateToTemp(crc, log) || !passPhraseEncrypt(log)) return false;
    return deflateToOutput(crc, log);
  }
  if (traditional != 0) return traditionalDeflate(crc, log);
  return deflateToOutput(crc, log);
}

bool ZipPipeline::recompressRoad(uint32_t* crc, LogBase* log) {
  if (encryptionMethod == kMethodWinZipAes) {
    if (sourceIsFile_) {
      logError(log, "Internal Error: source should not be a file (24)");
      return false;
    }
    if (output_ == nullptr) {
      logError(log, "Internal Error: dest output is NULL (25)");
      return false;
    }
  }
  // Nothing to add: the deflated input is copied unchanged, and *crc covers the deflate bytes.
  if (encryptionMethod == kMethodNone && traditional == 0) return copyWithCrc(crc, log);
  if (!inflateToTemp(log)) return false;
  // The input is now inflated plaintext, so later steps must not inflate or decrypt it again.
  inputDeflated_ = false;
  decryptFirst_ = false;
  // Pass-phrase methods encrypt the inflated file and then deflate the result into the output.
  if (encryptionMethod >= kMethodAes && encryptionMethod <= kMethodBlowfish) {
    if (!passPhraseEncrypt(log)) return false;
    return deflateToOutput(crc, log);
  }
  return deflateRoad(crc, log);
}

bool ZipPipeline::runDriver(uint32_t* crc, LogBase* log) {
  LogNull silent;
  // A silent log takes the place of a null one, so every step can log without checking.
  if (log == nullptr) log = &silent;
  // Read before decryptFirstStage clears decryptFirst_.
  const bool winZipFirst = decryptFirst_ && decryptMethod_ == kMethodWinZipAes;
  // A failed stage ends the run at once; temporary files made before it stay, as after every
  // failed step.
  if (decryptFirst_ && !decryptFirstStage(log)) return false;
  if (inputPwdProtected_ && !traditionalStage(log)) return false;
  bool ok;
  {
    // Inflated output from deflated input takes the inflate road, and plain in and plain out take
    // the store road. Plain input to deflated output takes the deflate road. Deflated in and out
    // takes the recompress road, except after WinZip AES decryption, which inflates and then takes
    // the deflate road.
    if (inputDeflated_ && !deflateOutput_) {
      ok = inflateRoad(log);
    } else if (!inputDeflated_ && !deflateOutput_) {
      ok = storeRoad(crc, log);
    } else if (!inputDeflated_) {
      ok = deflateRoad(crc, log);
    } else if (winZipFirst) {
      ok = inflateToTemp(log) && deflateRoad(crc, log);
    } else {
      ok = recompressRoad(crc, log);
    }
  }
  // Removes the last temporary input. A caller's file is kept, because tempOwned_ is false for it.
  if (tempOwned_) platform::deleteFile(sourcePath_.getString());
  return ok;
}

}  // namespace qx
