/*
 * Implements the qxpack command line: runQxpack parses the arguments and dispatches to create,
 * list, test or extract. Each command writes to the given output and error streams and returns an
 * exit code. Create fills CreateSettings from the options and runs the Packager. List and test
 * scan the payload with PayloadScanner, and test also requires full decoding. Extract opens the
 * operand once, checks the whole payload through that handle, then rewinds the same handle and
 * extracts with SimpleArchive from inside the destination folder.
 */
#include "pack/pack_commands.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "crypto/secure_memory.h"
#include "io/file_data_source.h"
#include "io/file_system.h"
#include "pack/pack_options.h"
#include "pack/packager.h"
#include "pack/progress_bar.h"
#include "payload/payload_arguments.h"
#include "payload/payload_marker.h"
#include "payload/simple_archive.h"
#include "platform/platform.h"
#include "platform/tree_scan.h"

namespace qx {
namespace {

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Text from a payload, made safe for a terminal: control characters (which could move the
// cursor or recolour the screen) become "?".
std::string printable(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    // The cast to unsigned char keeps bytes above 0x7F (such as UTF-8 sequences) from testing as
    // negative, so only ASCII controls and DEL are replaced.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

// True when `arguments` turn the flag `name` on (the stub's rule: "true" in any letter case).
bool isFlagSet(const std::vector<PayloadArgument>& arguments, const char* name) {
  bool on = false;
  for (const PayloadArgument& a : arguments) {
    // Every occurrence reassigns `on`, so the last occurrence of the flag wins: "true" followed by
    // "false" leaves it off.
    if (a.first == name) on = StringBuffer(a.second.c_str()).equalsIgnoreCase(kFlagTrue);
  }
  return on;
}

bool progressWanted(const PackOptions& o) {
  // kAuto shows the bar only when standard error is a terminal, so redirected error output gets no
  // bar text.
  if (o.progress == ProgressMode::kAuto) return platform::isTerminal(platform::StdStream::kError);
  return o.progress == ProgressMode::kOn;
}

bool summaryWanted(const PackOptions& o) {
  // The summary line is printed when asked for with verbose, or when standard output is a
  // terminal.
  return o.verbose || platform::isTerminal(platform::StdStream::kOutput);
}

// Reads the password from standard input. On a terminal, with `confirm` (a password that will
// encrypt), asks a second time: a typing mistake would otherwise lock the files away for good.
bool readStdinPassword(bool confirm, std::string* password, std::string* error) {
  if (!platform::readSecretLine("Password: ", password)) {
    *error = "no password on standard input";
    return false;
  }
  // A second prompt is asked only when confirmation is wanted and standard input is a terminal;
  // piped input is read once.
  if (!confirm || !platform::isTerminal(platform::StdStream::kInput)) return true;
  std::string again;
  const bool same = platform::readSecretLine("Password again: ", &again) && again == *password;
  // The copy is wiped whether or not the two entries matched.
  secureWipe(again.data(), again.size());
  if (!same) {
    *error = "the two passwords differ";
    return false;
  }
  return true;
}

// The password the options ask for; an empty result means none was asked for. False with
// *error when it cannot be read or is empty. `confirm`: see readStdinPassword.
bool resolvePassword(const PackOptions& o, std::string* password, std::string* error,
                     bool confirm = false) {
  // Cleared first so that kNone returns an empty password, which callers read as none asked for.
  password->clear();
  switch (o.passwordSource) {
    case PasswordSource::kNone:
      return true;
    case PasswordSource::kArgument:
      *password = o.password;
      break;
    case PasswordSource::kStdin:
      if (!readStdinPassword(confirm, password, error)) return false;
      break;
    case PasswordSource::kFile: {
      std::FILE* f = std::fopen(o.passwordFile.c_str(), "rb");
      if (!f) {
        *error = "cannot read the password file " + quoted(o.passwordFile);
        return false;
      }
      int c;
      while ((c = std::fgetc(f)) != EOF && c != '\n') password->push_back(char(c));
      std::fclose(f);
      // A CRLF line ending leaves a "\r", which is dropped here: "secret\r\n" yields "secret".
      if (!password->empty() && password->back() == '\r') password->pop_back();
      break;
    }
  }
  // This applies to every source that reaches here, so an empty file or an empty typed line fails
  // rather than packing without encryption.
  if (password->empty()) {
    *error = "the password is empty";
    return false;
  }
  return true;
}

// The stub of `target` in qxpack's own folder.
std::string stubBesideUs(const std::string& target) {
  const std::string name = stubNameForTarget(target);
  std::string self;
  // When the executable's own path is unknown, the bare stub name is returned.
  if (!platform::ownExecutablePath(&self)) return name;
  const size_t slash = self.rfind('/');
  // Keeps the folder up to and including its last "/": "/opt/qx/qxpack" gives "/opt/qx/" followed
  // by the name. Only "/" is treated as a separator.
  return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + name;
}

// Whether `path` is a Windows program (its first bytes are the "MZ" of an executable header).
bool isWindowsProgram(const std::string& path) {
  char magic[2] = {};
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened or holds fewer than two bytes counts as not a Windows program.
  return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

// `output`, ending in ".exe" (any case) when the stub is a Windows program: Windows runs
// nothing else by a double click.
std::string outputName(const std::string& output, const std::string& stub) {
  if (!isWindowsProgram(stub)) return output;
  // The last four characters are compared lowercased, so "app.EXE" is kept as it is while "app"
  // becomes "app.exe".
  std::string tail = output.size() >= 4 ? output.substr(output.size() - 4) : std::string();
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".exe" ? output : output + ".exe";
}

// "1 file", "2 files".
std::string counted(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string humanBytes(uint64_t n) {
  char buf[32];
  // Units change at 10 KiB and 10 MiB: 10239 prints "10239 B", 10240 prints "10.0 KiB", and 5 MiB
  // prints "5120.0 KiB".
  if (n < 10 * 1024) {
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(n));
  } else if (n < 10ull * 1024 * 1024) {
    std::snprintf(buf, sizeof buf, "%.1f KiB", double(n) / 1024.0);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f MiB", double(n) / (1024.0 * 1024.0));
  }
  return buf;
}

// "drwxr-xr-x"-style text of the Unix mode in bits 16-31, or the attribute letters.
std::string attributeText(uint32_t attributes) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", attributes);
  std::string s = hex;
  // A zero mode means no Unix mode was stored, so only the hex value and the attribute letters are
  // shown.
  const uint32_t mode = attributes >> platform::kUnixModeShift;
  if (mode != 0) {
    // The type nibble picks the letter: 4 gives "d", 8 gives "-", 10 gives "l".
    const char* kinds = "?pc?d?b?-?l?s???";  // by the type nibble of st_mode
    std::string m(1, kinds[(mode >> 12) & 0xF]);
    const char* rwx = "rwx";
    // Bits 8 down to 0 map onto repeating "rwx", so a folder with mode 0755 shows "drwxr-xr-x".
    for (int i = 8; i >= 0; --i) m.push_back((mode >> i) & 1 ? rwx[(8 - i) % 3] : '-');
    s += " " + m;
  }
  std::string flags;
  if (attributes & platform::kAttrReadOnly) flags += 'R';
  if (attributes & platform::kAttrHidden) flags += 'H';
  if (attributes & platform::kAttrDirectory) flags += 'D';
  if (attributes & platform::kAttrArchive) flags += 'A';
  return s + " " + (flags.empty() ? "-" : flags);
}

const char* integrityText(IntegrityState s) {
  switch (s) {
    case IntegrityState::kAbsent:
      return "absent";
    case IntegrityState::kMatches:
      return "present, matches";
    case IntegrityState::kMismatch:
      return "present, DOES NOT MATCH";
    case IntegrityState::kNotChecked:
      break;
  }
  // kNotChecked, and any value outside the enumerators, falls through to this text.
  return "not reached";
}

// Reports a scan that could not look inside the payload; kExitOk when it could.
int scanFailure(ScanStatus status, const std::string& file, const LogRecorder& log,
                std::ostream& err) {
  // kClean and kDamaged both return kExitOk here so callers go on to print the listing or the
  // damage. Each caller then turns kDamaged into a failure exit itself.
  switch (status) {
    case ScanStatus::kCannotOpen:
      err << "qxpack: " << describeLog(log) << "\n";
      return kExitFailure;
    case ScanStatus::kNoPayload:
      err << "qxpack: " << file << " holds no payload (not a self-extractor, or its start is damaged)\n";
      return kExitFailure;
    case ScanStatus::kNeedPassword:
      err << "qxpack: " << file
          << " is encrypted: give the password (--password-file, --password-stdin or --password)\n";
      return kExitFailure;
    case ScanStatus::kWrongPassword:
      err << "qxpack: wrong password for " << file << "\n";
      return kExitFailure;
    case ScanStatus::kClean:
    case ScanStatus::kDamaged:
      break;
  }
  return kExitOk;
}

void printDamage(const std::string& file, const ScanReport& report, std::ostream& err) {
  for (const std::string& d : report.damage) {
    err << "qxpack: " << file << ": damaged: " << printable(d) << "\n";
  }
}

int runCreate(const PackOptions& o, std::ostream& out, std::ostream& err) {
  CreateSettings s;
  s.folder = o.operand;
  // With no stub given, the stub for the target is looked up beside the qxpack executable.
  s.stub = o.stub.empty() ? stubBesideUs(o.target) : o.stub;
  // This reads the stub's first bytes, so the stub path must be settled before the output name.
  s.output = outputName(o.output, s.stub);
  s.arguments = o.arguments;
  s.setup = o.setup;
  s.keyBits = o.keyBits;
  s.level = o.level;
  s.chunkBytes = o.chunkBytes;
  // Zero threads means one per hardware thread. hardware_concurrency may report 0, hence the floor
  // of 1.
  s.threads = o.threads ? o.threads : std::max(1u, std::thread::hardware_concurrency());
  s.walk.followLinks = o.followLinks;
  s.walk.unixModes = o.unixModes;
  s.walk.hiddenDotFiles = o.hiddenDotFiles;
  // add's result is ignored, so a pattern that names nothing is simply dropped rather than
  // rejected.
  for (const std::string& pattern : o.excludes) s.walk.exclude.add(pattern);
  std::string error;
  // Only create passes confirm, since only here does the password encrypt.
  if (!resolvePassword(o, &s.password, &error, true)) {
    err << "qxpack: " << error << "\n";
    return kExitFailure;
  }
  Packager packager;
  ProgressBar bar(progressWanted(o), "Packing");
  packager.setProgress([&](uint64_t done, uint64_t total) { bar.update(done, total); });
  LogRecorder log;
  CreateSummary summary;
  const bool ok = packager.create(s, &summary, &log);
  // The bar is closed before any message or summary follows it.
  bar.finish();
  if (!ok) {
    err << "qxpack: " << describeLog(log) << "\n";
    return kExitFailure;
  }
  for (const std::string& link : summary.skippedLinks) {
    err << "qxpack: warning: symbolic link to nothing left out: " << link << "\n";
  }
  // Warns when the output is encrypted but the no-interface flag is on, because the dialog that
  // would ask for the password is off.
  if (!s.password.empty() && isFlagSet(s.arguments, kArgNoInterface)) {
    err << "qxpack: warning: " << s.output << " is encrypted and runs without its dialog: to "
        << "run silently it needs the password, given to it with --password-file FILE or "
        << "--password-stdin\n";
  }
  if (summaryWanted(o)) {
    // Without links this reads "N files and M folders"; with links it reads "N files, M folders
    // and K links".
    out << "Packed " << counted(summary.numFiles, "file", "files")
        << (summary.numLinks > 0 ? ", " : " and ")
        << counted(summary.numDirectories, "folder", "folders");
    if (summary.numLinks > 0) out << " and " << counted(summary.numLinks, "link", "links");
    out << " (" << humanBytes(summary.contentBytes) << ") into " << s.output << " ("
        << humanBytes(summary.outputBytes) << (s.password.empty() ? "" : ", encrypted") << ")\n";
  }
  return kExitOk;
}

int runList(const PackOptions& o, std::ostream& out, std::ostream& err) {
  std::string password, error;
  if (!resolvePassword(o, &password, &error)) {
    err << "qxpack: " << error << "\n";
    return kExitFailure;
  }
  ProgressBar bar(progressWanted(o), "Reading");
  ScanOptions so;
  // This points into `password`, which stays alive until the function returns and the scan is
  // over.
  so.password = password.c_str();
  so.progress = [&](uint64_t done, uint64_t total) { bar.update(done, total); };
  ScanReport report;
  LogRecorder log;
  const ScanStatus status = PayloadScanner().scan(o.operand, so, &report, &log);
  bar.finish();
  // A nonzero code means the scan could not look inside the payload. A damaged payload continues
  // so that what was read is still listed.
  if (const int rc = scanFailure(status, o.operand, log, err)) return rc;
  printListing(o.operand, report, out);
  printDamage(o.operand, report, err);
  // A damaged payload is listed and its damage printed, but the exit code still reports failure.
  return status == ScanStatus::kClean ? kExitOk : kExitFailure;
}

// Runs the full decoding scan of `file`, the operand opened; kExitOk when the payload reads
// cleanly.
int verify(const PackOptions& o, const std::string& password, platform::FileHandle file,
           ScanReport* report, std::ostream& err) {
  ProgressBar bar(progressWanted(o), "Testing");
  ScanOptions so;
  so.password = password.c_str();
  // requireDecoding makes the scan decode every entry, not just read its headers.
  so.requireDecoding = true;
  so.progress = [&](uint64_t done, uint64_t total) { bar.update(done, total); };
  LogRecorder log;
  // Scanning the already open handle lets runExtract later read exactly the file that was checked.
  const ScanStatus status = PayloadScanner().scanOpenFile(file, o.operand, so, report, &log);
  bar.finish();
  if (const int rc = scanFailure(status, o.operand, log, err)) return rc;
  printDamage(o.operand, *report, err);
  return status == ScanStatus::kClean ? kExitOk : kExitFailure;
}

// The operand opened for reading, closed when this goes out of scope.
class OpenOperand {
 public:
  // log_ is declared before file_, so it is constructed first and is ready when openFile records a
  // failure into it.
  explicit OpenOperand(const std::string& path) : file_(PayloadScanner::openFile(path, &log_)) {}
  ~OpenOperand() {
    if (file_ != platform::kInvalidHandle) platform::closeFile(file_);
  }
  OpenOperand(const OpenOperand&) = delete;
  OpenOperand& operator=(const OpenOperand&) = delete;
  platform::FileHandle file() const { return file_; }
  // Reports a failure to open; kExitOk when the file is open.
  int openFailure(std::ostream& err) const {
    if (file_ != platform::kInvalidHandle) return kExitOk;
    err << "qxpack: " << describeLog(log_) << "\n";
    return kExitFailure;
  }

 private:
  LogRecorder log_;
  platform::FileHandle file_;
};

// Reads the password the options ask for and runs verify on `operand`; kExitOk when the
// payload reads cleanly. A damaged payload is reported with `verdict` after its damage lines.
int checkOperand(const PackOptions& o, const OpenOperand& operand, const char* verdict,
                 std::string* password, ScanReport* report, std::ostream& err) {
  std::string error;
  if (!resolvePassword(o, password, &error)) {
    err << "qxpack: " << error << "\n";
    return kExitFailure;
  }
  // The password is resolved before the open failure is reported, so a bad password source is
  // reported even when the operand cannot be opened.
  if (const int rc = operand.openFailure(err)) return rc;
  const int rc = verify(o, *password, operand.file(), report, err);
  // The verdict appears only after damage lines. Failures such as a wrong password record no
  // damage and get no verdict.
  if (rc != kExitOk && !report->damage.empty()) {
    err << "qxpack: " << o.operand << ": " << verdict << "\n";
  }
  return rc;
}

int runTest(const PackOptions& o, std::ostream& out, std::ostream& err) {
  const OpenOperand operand(o.operand);
  std::string password;
  ScanReport report;
  if (const int rc = checkOperand(o, operand, "DAMAGED", &password, &report, err)) return rc;
  uint64_t bytes = 0;
  for (const ScannedEntry& e : report.entries) bytes += e.size;
  out << o.operand << ": OK (" << counted(report.entries.size(), "entry", "entries") << ", " << humanBytes(bytes)
      << "; integrity record " << integrityText(report.integrity) << ")\n";
  return kExitOk;
}

// Reports extraction progress to the bar in bytes of payload consumed.
class BarProgress : public SaProgress {
 public:
  BarProgress(ProgressBar* bar, uint64_t total) : bar_(bar), total_(total) {}
  void reportProgress(uint32_t consumed, uint32_t) override {
    // `consumed` is this call's increment, so it is added to a running total before the bar is
    // updated.
    done_ += consumed;
    bar_->update(done_, total_);
  }

 private:
  ProgressBar* bar_;
  uint64_t total_;
  uint64_t done_ = 0;
};

int runExtract(const PackOptions& o, std::ostream& out, std::ostream& err) {
  // Nothing is written unless the whole payload reads cleanly first: a damaged or tampered
  // payload, or one with a name that would leave DIR, is refused before DIR is touched. The
  // extraction then reads the same open file again, so what it reads is what was checked
  // (unless someone writes to the file meanwhile).
  const OpenOperand operand(o.operand);
  std::string password;
  ScanReport report;
  if (const int rc = checkOperand(o, operand, "not extracted", &password, &report, err)) {
    return rc;
  }

  LogRecorder log;
  // The destination, with any missing parents, is created before entering it.
  if (!createDirectoryTreeKeepCwd(o.destination.c_str(), &log)) {
    err << "qxpack: cannot create the folder " << quoted(o.destination) << ": "
        << describeLog(log) << "\n";
    return kExitFailure;
  }
  // The verify scan left the handle at some unknown position, so it is rewound before the archive
  // searches again for the marker.
  if (!platform::seekFile(operand.file(), 0, platform::SeekOrigin::kBegin, nullptr)) {
    err << "qxpack: cannot read " << o.operand << " again\n";
    return kExitFailure;
  }
  FileDataSource source;
  source.attachHandle(operand.file());
  SimpleArchive archive;
  archive.setSource(&source);
  // The marker, header and arguments must be read in this order before entries or the password can
  // be checked.
  if (!archive.findPayloadMarker() || !archive.readHeader() || !archive.readArguments()) {
    err << "qxpack: " << o.operand << " holds no payload\n";
    return kExitFailure;
  }
  // The password is checked before changing directory, so a wrong password leaves the current
  // directory untouched.
  if (archive.isEncrypted()) {
    archive.setPassword(password.c_str());
    if (!archive.verifyPassword()) {
      err << "qxpack: wrong password for " << o.operand << "\n";
      return kExitFailure;
    }
  }
  // The extractor creates entries below the current directory.
  std::string saved;
  // The saved directory is restored after the loop whether or not extraction succeeded; no return
  // lies between here and that restore.
  if (!platform::getCurrentDirectory(&saved) ||
      !platform::setCurrentDirectory(o.destination.c_str())) {
    err << "qxpack: cannot enter the folder " << quoted(o.destination) << "\n";
    return kExitFailure;
  }
  ProgressBar bar(progressWanted(o), "Extracting");
  // The total is the payload's span in the file, the same bytes that reportProgress counts as
  // consumed.
  BarProgress progress(&bar, report.payloadEnd - report.payloadOffset);
  bool done = false;
  bool ok = true;
  size_t count = 0;
  while (!done) {
    // The call that reports done adds no entry, so three entries take four calls and leave count
    // at 3.
    if (!archive.extractNextEntry(done, &progress)) {
      ok = false;
      break;
    }
    if (!done) ++count;
  }
  bar.finish();
  platform::setCurrentDirectory(saved.c_str());
  if (!ok) {
    // The entry name comes from the payload, so it passes through printable before reaching the
    // terminal.
    err << "qxpack: failed to extract " << quoted(printable(archive.lastEntryName())) << " into "
        << quoted(o.destination) << " (a file in the way, or no permission?)\n";
    return kExitFailure;
  }
  if (summaryWanted(o)) {
    out << "Extracted " << counted(count, "entry", "entries") << " into " << o.destination << "\n";
  }
  return kExitOk;
}

}  // namespace

// Builds one sentence from the first group of error entries. Example: error "cannot open", data
// "a.txt", data "denied" gives "cannot open: a.txt (denied)".
std::string describeLog(const LogRecorder& log) {
  std::string text;
  bool inError = false;
  std::vector<std::string> values;
  for (const LogRecorder::Entry& e : log.entries()) {
    if (e.kind == "error") {
      if (inError) {
        // A second sentence right after the first gives its cause ("CreateDirectory: ...").
        values.push_back(e.text);
        continue;
      }
      inError = true;
      text = e.text;
    } else if (e.kind == "data" && inError) {
      values.push_back(e.value);
    } else if (inError) {
      // Entries before the first error are skipped; the first entry of another kind after it ends
      // the group.
      break;
    }
  }
  // A log with no error entry, or only an empty one, gives "unknown failure".
  if (text.empty()) return "unknown failure";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i == 0) {
      text += ": " + values[i];
    } else {
      // The first value follows a colon, the second opens a parenthesis and later ones are joined
      // by commas: values a, b, c give ": a (b, c)".
      text += (i == 1 ? " (" : ", ") + values[i];
    }
  }
  if (values.size() > 1) text += ")";
  return text;
}

std::string formatFileTime(uint64_t fileTime) {
  using namespace std::chrono;
  // Subtracting kFileTimeUnixEpoch and dividing by 10,000,000 turns 100-nanosecond ticks into
  // whole seconds since the Unix epoch.
  const int64_t unixSeconds =
      (int64_t(fileTime) - int64_t(platform::kFileTimeUnixEpoch)) / 10000000;
  const sys_seconds t{seconds{unixSeconds}};
  // floor<days> rounds downward, so times before 1970 still land on the right day with a
  // non-negative time of day.
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{t - day};
  char buf[40];
  // Prints UTC as "yyyy-mm-dd hh:mm:ss", 19 characters, filling the listing's time column.
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02lld:%02lld:%02lld", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()),
                static_cast<long long>(hms.hours().count()),
                static_cast<long long>(hms.minutes().count()),
                static_cast<long long>(hms.seconds().count()));
  return buf;
}

void printListing(const std::string& file, const ScanReport& r, std::ostream& out) {
  out << "File: " << file << " (" << r.fileBytes << " bytes)\n";
  out << "Payload: at offset " << r.payloadOffset << ", "
      << (r.encrypted ? "encrypted, AES-" + std::to_string(r.keyBits) : std::string("plain"));
  // Without the password only the offset and key size are known, so names and sizes are withheld
  // below.
  if (r.encrypted && !r.decoded) out << " (no password given: names and sizes not shown)";
  out << "\n";
  out << "Integrity record: " << integrityText(r.integrity) << "\n";
  out << "Settings:";
  if (r.arguments.empty()) out << " none";
  out << "\n";
  for (const PayloadArgument& a : r.arguments) {
    out << "  " << printable(a.first) << " = " << printable(a.second) << "\n";
  }
  out << "Entries:\n";
  char line[160];
  std::snprintf(line, sizeof line, "  %-4s %12s %12s %6s  %-19s  %-27s  %s\n", "type", "size",
                "packed", "chunks", "time (UTC)", "attributes", "name");
  out << line;
  uint64_t total = 0;
  uint32_t dirs = 0, files = 0, links = 0;
  for (const ScannedEntry& e : r.entries) {
    const char* type = e.type == kEntryTypeDirectory ? "dir"
                       : e.type == kEntryTypeFile    ? "file"
                       : e.type == kEntryTypeLink    ? "link"
                                                     : "?";
    // Each comparison adds 0 or 1, so one pass counts all three kinds.
    dirs += e.type == kEntryTypeDirectory;
    files += e.type == kEntryTypeFile;
    links += e.type == kEntryTypeLink;
    // The byte total covers every entry but is printed only when the payload was decoded.
    total += e.size;
    // Only files show a size: "-" for other kinds, and "?" when the scan could not learn it.
    const std::string size = e.type != kEntryTypeFile ? "-"
                             : e.sizeKnown            ? std::to_string(e.size)
                                                      : "?";
    // An undecoded encrypted entry shows only the length of its name.
    std::string name = r.decoded ? printable(e.name)
                                 : "(encrypted name, " + std::to_string(e.nameBytes) + " bytes)";
    if (r.decoded && e.type == kEntryTypeLink) name += " -> " + printable(e.linkTarget);
    // The name is streamed after the fixed columns rather than formatted into the 160-byte buffer,
    // so long names are never cut off.
    std::snprintf(line, sizeof line, "  %-4s %12s %12llu %6u  %-19s  %-27s  ", type, size.c_str(),
                  static_cast<unsigned long long>(e.packedBytes), e.numChunks,
                  formatFileTime(e.fileTime).c_str(), attributeText(e.attributes).c_str());
    out << line << name << "\n";
  }
  out << counted(dirs, "folder", "folders") << ", " << counted(files, "file", "files");
  if (links > 0) out << ", " << counted(links, "link", "links");
  if (r.decoded) out << ", " << total << " bytes";
  out << "\n";
}

int runQxpack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  PackOptions o;
  std::string error;
  if (!parsePackArguments(args, &o, &error)) {
    err << "qxpack: " << error << "\n";
    // Any parse failure exits with the usage code rather than the general failure code.
    return kExitUsage;
  }
  switch (o.command) {
    case PackCommand::kHelp:
      out << packUsageText();
      return kExitOk;
    case PackCommand::kVersion:
      out << packVersionText() << "\n";
      return kExitOk;
    case PackCommand::kCreate:
      return runCreate(o, out, err);
    case PackCommand::kList:
      return runList(o, out, err);
    case PackCommand::kTest:
      return runTest(o, out, err);
    case PackCommand::kExtract:
      return runExtract(o, out, err);
    case PackCommand::kNone:
      break;
  }
  // kNone, and any value outside the enumerators, ends with the usage code.
  return kExitUsage;
}

}  // namespace qx
