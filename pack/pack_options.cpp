#include "pack/pack_options.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace qx {
namespace {

constexpr uint32_t kKiB = 1024;
constexpr uint32_t kMiB = 1024 * kKiB;

// Payload argument names read by the self-extractor.
constexpr char kArgTitle[] = "appTitle";
constexpr char kArgCaption[] = "appCaption";
constexpr char kArgSetup[] = "setupFilename";
constexpr char kArgSetupParams[] = "setupParams";
constexpr char kArgUnzipDir[] = "unzipDir";
constexpr char kArgDefaultDir[] = "defaultDir";
constexpr char kArgNoInterface[] = "noInterface";
constexpr char kArgFinishNotifier[] = "finishNotifier";
constexpr char kArgUnzipToTemp[] = "unzipToTemp";
constexpr char kFlagTrue[] = "true";

// A decimal number, optionally followed by K or M (binary multiples). False for anything else
// or a value beyond 32 bits.
bool parseSize(const std::string& text, uint64_t* value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0) return false;
  uint64_t scale = 1;
  std::string_view rest(end);
  if (rest == "K" || rest == "k" || rest == "KiB") {
    scale = kKiB;
  } else if (rest == "M" || rest == "m" || rest == "MiB") {
    scale = kMiB;
  } else if (!rest.empty()) {
    return false;
  }
  if (v > UINT32_MAX / scale) return false;
  *value = uint64_t(v) * scale;
  return true;
}

bool parseInt(const std::string& text, int64_t lo, int64_t hi, int64_t* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *value = v;
  return true;
}

PackCommand commandNamed(std::string_view name) {
  if (name == "create") return PackCommand::kCreate;
  if (name == "list") return PackCommand::kList;
  if (name == "test") return PackCommand::kTest;
  if (name == "extract") return PackCommand::kExtract;
  if (name == "help" || name == "--help" || name == "-h") return PackCommand::kHelp;
  if (name == "--version" || name == "-V") return PackCommand::kVersion;
  return PackCommand::kNone;
}

bool setPasswordSource(PackOptions* o, PasswordSource s, std::string* error) {
  if (o->passwordSource != PasswordSource::kNone && o->passwordSource != s) {
    *error = "give the password one way only (--password-file, --password-stdin or --password)";
    return false;
  }
  o->passwordSource = s;
  return true;
}

}  // namespace

bool parsePackArguments(const std::vector<std::string>& args, PackOptions* o, std::string* error) {
  *o = PackOptions();
  if (args.empty()) {
    *error = "no command given (try --help)";
    return false;
  }
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "--help" || a == "-h") {
      o->command = PackCommand::kHelp;
      return true;
    }
  }
  o->command = commandNamed(args[0]);
  if (o->command == PackCommand::kNone) {
    *error = "unknown command '" + args[0] + "' (try --help)";
    return false;
  }
  if (o->command == PackCommand::kHelp || o->command == PackCommand::kVersion) return true;

  const bool creating = o->command == PackCommand::kCreate;
  std::vector<PayloadArgument> named;  // the named options, in a fixed order below
  std::string title, caption, setupParams, unzipDir, defaultDir;
  bool haveTitle = false, haveCaption = false, haveSetup = false, haveSetupParams = false;
  bool haveUnzipDir = false, haveDefaultDir = false;
  bool noInterface = false, finishNotifier = false, unzipToTemp = false;
  std::vector<PayloadArgument> extra;
  bool onlyOperands = false;

  for (size_t i = 1; i < args.size(); ++i) {
    std::string arg = args[i];
    if (onlyOperands || arg.empty() || arg[0] != '-' || arg == "-") {
      if (!o->operand.empty()) {
        *error = "more than one operand: '" + o->operand + "' and '" + arg + "'";
        return false;
      }
      o->operand = arg;
      continue;
    }
    if (arg == "--") {
      onlyOperands = true;
      continue;
    }
    // "--name=value" and "--name value" mean the same.
    std::string inlineValue;
    bool hasInline = false;
    if (arg.rfind("--", 0) == 0) {
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        inlineValue = arg.substr(eq + 1);
        arg.resize(eq);
        hasInline = true;
      }
    }
    auto takeValue = [&](std::string* value) {
      if (hasInline) {
        *value = inlineValue;
        return true;
      }
      if (i + 1 >= args.size()) {
        *error = "option " + arg + " needs a value";
        return false;
      }
      *value = args[++i];
      return true;
    };
    auto noValue = [&]() {
      if (hasInline) *error = "option " + arg + " takes no value";
      return !hasInline;
    };
    auto onlyFor = [&](bool allowed) {
      if (!allowed) *error = "option " + arg + " does not apply to this command";
      return allowed;
    };
    std::string v;
    int64_t n = 0;
    if (arg == "-q" || arg == "--quiet") {
      if (!noValue()) return false;
      o->progress = ProgressMode::kOff;
    } else if (arg == "-v" || arg == "--verbose") {
      if (!noValue()) return false;
      o->verbose = true;
    } else if (arg == "--progress") {
      if (!noValue()) return false;
      o->progress = ProgressMode::kOn;
    } else if (arg == "--password-file") {
      if (!takeValue(&o->passwordFile) || !setPasswordSource(o, PasswordSource::kFile, error)) {
        return false;
      }
    } else if (arg == "--password-stdin") {
      if (!noValue() || !setPasswordSource(o, PasswordSource::kStdin, error)) return false;
    } else if (arg == "--password") {
      if (!takeValue(&o->password) || !setPasswordSource(o, PasswordSource::kArgument, error)) {
        return false;
      }
      if (o->password.empty()) {
        *error = "the password must not be empty";
        return false;
      }
    } else if (arg == "-d" || arg == "--directory") {
      if (!onlyFor(o->command == PackCommand::kExtract) || !takeValue(&o->destination)) {
        return false;
      }
    } else if (!creating) {
      *error = "unknown option " + arg + " for this command (try --help)";
      return false;
    } else if (arg == "-o" || arg == "--output") {
      if (!takeValue(&o->output)) return false;
    } else if (arg == "--stub") {
      if (!takeValue(&o->stub)) return false;
    } else if (arg == "--title") {
      if (!takeValue(&title)) return false;
      haveTitle = true;
    } else if (arg == "--caption") {
      if (!takeValue(&caption)) return false;
      haveCaption = true;
    } else if (arg == "--setup") {
      if (!takeValue(&o->setup)) return false;
      if (o->setup.empty()) {
        *error = "--setup needs a file name";
        return false;
      }
      haveSetup = true;
    } else if (arg == "--setup-params") {
      if (!takeValue(&setupParams)) return false;
      haveSetupParams = true;
    } else if (arg == "--unzip-dir") {
      if (!takeValue(&unzipDir)) return false;
      haveUnzipDir = true;
    } else if (arg == "--default-dir") {
      if (!takeValue(&defaultDir)) return false;
      haveDefaultDir = true;
    } else if (arg == "--no-interface") {
      if (!noValue()) return false;
      noInterface = true;
    } else if (arg == "--finish-notifier") {
      if (!noValue()) return false;
      finishNotifier = true;
    } else if (arg == "--unzip-to-temp") {
      if (!noValue()) return false;
      unzipToTemp = true;
    } else if (arg == "--arg") {
      if (!takeValue(&v)) return false;
      const size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0) {
        *error = "--arg needs NAME=VALUE with a non-empty NAME, got '" + v + "'";
        return false;
      }
      extra.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (arg == "--key-bits") {
      if (!takeValue(&v)) return false;
      if (v != "128" && v != "192" && v != "256") {
        *error = "--key-bits must be 128, 192 or 256, got '" + v + "'";
        return false;
      }
      o->keyBits = uint32_t(std::atoi(v.c_str()));
    } else if (arg == "--level") {
      if (!takeValue(&v)) return false;
      if (!parseInt(v, 0, 9, &n)) {
        *error = "--level must be a number from 0 to 9, got '" + v + "'";
        return false;
      }
      o->level = int32_t(n);
    } else if (arg == "--chunk-size") {
      if (!takeValue(&v)) return false;
      uint64_t size = 0;
      if (!parseSize(v, &size) || size == 0 || size > PayloadWriter::kMaxPieceBytes) {
        *error = "--chunk-size must be 1 to " + std::to_string(PayloadWriter::kMaxPieceBytes) +
                 " bytes (K and M suffixes allowed), got '" + v + "'";
        return false;
      }
      o->chunkBytes = uint32_t(size);
    } else if (arg == "--threads") {
      if (!takeValue(&v)) return false;
      if (!parseInt(v, 1, 256, &n)) {
        *error = "--threads must be a number from 1 to 256, got '" + v + "'";
        return false;
      }
      o->threads = uint32_t(n);
    } else if (arg == "--no-unix-modes") {
      if (!noValue()) return false;
      o->unixModes = false;
    } else if (arg == "--hidden-dot-files") {
      if (!noValue()) return false;
      o->hiddenDotFiles = true;
    } else if (arg == "--follow-links") {
      if (!noValue()) return false;
      o->followLinks = true;
    } else if (arg == "--refuse-links") {
      if (!noValue()) return false;
      o->followLinks = false;
    } else {
      *error = "unknown option " + arg + " (try --help)";
      return false;
    }
  }

  if (o->operand.empty()) {
    *error = creating ? "no FOLDER given" : "no FILE given";
    return false;
  }
  if (creating && o->output.empty()) {
    *error = "no output file given (-o OUT)";
    return false;
  }
  if (o->command == PackCommand::kExtract && o->destination.empty()) {
    *error = "no destination folder given (-d DIR)";
    return false;
  }

  if (haveTitle) o->arguments.emplace_back(kArgTitle, title);
  if (haveCaption) o->arguments.emplace_back(kArgCaption, caption);
  if (haveSetup) o->arguments.emplace_back(kArgSetup, o->setup);
  if (haveSetupParams) o->arguments.emplace_back(kArgSetupParams, setupParams);
  if (haveUnzipDir) o->arguments.emplace_back(kArgUnzipDir, unzipDir);
  if (haveDefaultDir) o->arguments.emplace_back(kArgDefaultDir, defaultDir);
  if (noInterface) o->arguments.emplace_back(kArgNoInterface, kFlagTrue);
  if (finishNotifier) o->arguments.emplace_back(kArgFinishNotifier, kFlagTrue);
  if (unzipToTemp) o->arguments.emplace_back(kArgUnzipToTemp, kFlagTrue);
  for (PayloadArgument& a : extra) o->arguments.push_back(std::move(a));
  if (o->arguments.size() > kMaxArgumentPairs) {
    *error = "too many payload arguments (at most " + std::to_string(kMaxArgumentPairs) + ")";
    return false;
  }
  for (const PayloadArgument& a : o->arguments) {
    if (a.first.size() > kMaxArgumentTextBytes || a.second.size() > kMaxArgumentTextBytes) {
      *error = "payload argument '" + a.first.substr(0, 40) + "' is longer than 65,535 bytes";
      return false;
    }
  }
  return true;
}

const char* packUsageText() {
  return R"(Usage: qxpack COMMAND [options] OPERAND

Commands:
  create -o OUT [options] FOLDER   pack FOLDER into the self-extractor OUT
  list FILE                        show the settings and entries of a self-extractor
  test FILE                        decode every entry without writing; report damage
  extract FILE -d DIR              extract into DIR (no setup program is run)
  --help, --version

Options of create:
  -o, --output OUT        the self-extractor to write (made executable)
  --stub PATH             the stub program (default: qxsfx beside qxpack)
  --title TEXT            window title (appTitle)
  --caption TEXT          instruction and finished text (appCaption)
  --setup NAME            program to run after extraction, a file inside FOLDER given
                          relative to it (setupFilename)
  --setup-params TEXT     its parameters (setupParams)
  --unzip-dir DIR         destination folder (unzipDir); %TEMP% stands for the temporary folder
  --default-dir DIR       folder proposed by the dialog (defaultDir)
  --no-interface          extract without the dialog when a destination is known
  --finish-notifier       show the finished dialog after a silent run
  --unzip-to-temp         extract into a new folder below the temporary folder
  --arg NAME=VALUE        any other payload argument
  --password-file FILE    encrypt with the password on the first line of FILE
  --password-stdin        encrypt with a password read from standard input
  --password PW           encrypt with PW (visible to other users; for scripts)
  --key-bits 128|192|256  AES key size (default 256)
  --level 0-9             compression level (default 6; 0 stores)
  --chunk-size N[K|M]     piece size (default 1M, at most 2048559 bytes)
  --threads N             compression threads (default: one per processor)
  --no-unix-modes         do not record Unix permission bits
  --hidden-dot-files      mark names starting with "." as hidden
  --follow-links          pack what symbolic links point to (default: refuse them)

Options of all commands:
  --password-file FILE, --password-stdin, --password PW
                          the password of an encrypted self-extractor
  -q, --quiet             no progress bar
  -v, --verbose           a summary line even when standard output is not a terminal
  --progress              a progress bar even when standard error is not a terminal

Exit status: 0 success; 1 failure or damage found; 2 bad command line.
)";
}

const char* packVersionText() { return "qxpack " QX_VERSION; }

}  // namespace qx
