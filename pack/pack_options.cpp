/*
 * Turns qxpack's argument list into PackOptions, and builds the usage text from the same option
 * table. parsePackArguments takes the command from the first argument. It then looks each option
 * up in kOptions, checks that it applies to that command, fetches its value and passes it to the
 * entry's setter, which validates it with parseSize or parseInt and writes it into PackOptions or,
 * for --arg, into ParseState. Options that carry a payload argument are recorded by table index
 * and written after the loop in table order, followed by the --arg pairs; the combined list is
 * then checked against the pair-count and text-length limits. appendOptionLines walks the same
 * table, so the help text lists the options the parser accepts.
 */
#include "pack/pack_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "pack/exclude_filter.h"
#include "payload/payload_arguments.h"
#include "payload/payload_marker.h"

namespace qx {
namespace {

constexpr uint32_t kKiB = 1024;
constexpr uint32_t kMiB = 1024 * kKiB;

// A decimal number, optionally followed by K or M (binary multiples). False for anything else
// or a value beyond 32 bits.
bool parseSize(const std::string& text, uint64_t* value) {
  // The leading-digit test refuses a sign or leading whitespace, which strtoull would otherwise
  // skip or accept (it turns "-1" into a huge unsigned value without setting errno).
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  // errno is cleared just above, so a nonzero value here can only mean that this strtoull call
  // overflowed.
  if (errno != 0) return false;
  uint64_t scale = 1;
  // Whatever strtoull did not consume must be exactly one of the suffixes: "64K" leaves "K" and is
  // accepted, while "1X" leaves "X" and is refused.
  std::string_view rest(end);
  if (rest == "K" || rest == "k" || rest == "KiB") {
    scale = kKiB;
  } else if (rest == "M" || rest == "m" || rest == "MiB") {
    scale = kMiB;
  } else if (!rest.empty()) {
    return false;
  }
  // Dividing the limit instead of multiplying the value keeps the test itself from overflowing:
  // with K the largest count accepted is 4194303 (4194303 × 1024 fits in 32 bits), and "4194304K"
  // is refused.
  if (v > UINT32_MAX / scale) return false;
  *value = uint64_t(v) * scale;
  return true;
}

// Accepts only a whole-string decimal within [lo, hi]; unlike parseSize, the *end check refuses
// trailing text, so "fast" (nothing parsed) and "9x" both fail.
bool parseInt(const std::string& text, int64_t lo, int64_t hi, int64_t* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *value = v;
  return true;
}

// Anything unrecognised gives kNone, which the caller reports as an unknown command; the caller's
// earlier scan already handles --help and -h, so here only the word "help" matters.
PackCommand commandNamed(std::string_view name) {
  if (name == "create") return PackCommand::kCreate;
  if (name == "list") return PackCommand::kList;
  if (name == "test") return PackCommand::kTest;
  if (name == "extract") return PackCommand::kExtract;
  if (name == "help" || name == "--help" || name == "-h") return PackCommand::kHelp;
  if (name == "--version" || name == "-V") return PackCommand::kVersion;
  return PackCommand::kNone;
}

// The commands an option applies to, as bits.
constexpr uint8_t kForCreate = 1;
constexpr uint8_t kForList = 2;
constexpr uint8_t kForTest = 4;
constexpr uint8_t kForExtract = 8;
constexpr uint8_t kForAll = kForCreate | kForList | kForTest | kForExtract;

// Help, version and none map to 0, so no option would apply to them; the parser returns for help
// and version before it reads any options.
uint8_t commandBit(PackCommand c) {
  switch (c) {
    case PackCommand::kCreate:
      return kForCreate;
    case PackCommand::kList:
      return kForList;
    case PackCommand::kTest:
      return kForTest;
    case PackCommand::kExtract:
      return kForExtract;
    default:
      return 0;
  }
}

// What a parse collects besides PackOptions: the --arg pairs, which follow the named ones.
struct ParseState {
  PackOptions* o;
  // The --arg pairs in command-line order, kept apart so they can be checked against the named
  // options and appended after them.
  std::vector<PayloadArgument> extra;
  std::string* error;
};

// Takes an option's value (empty for a flag) into the state. False with *error set.
using Setter = bool (*)(const std::string& value, ParseState* st);

// One row of the option table, read both by the parser (name lookup, applicability, value
// handling) and by appendOptionLines for the usage text.
struct OptionSpec {
  const char* shortName;   // "-o", or null
  const char* longName;    // "--output"
  const char* valueName;   // "OUT"; null for a flag, which takes no value
  uint8_t commands;        // kForCreate, ...
  const char* payloadArg;  // the payload argument it writes (a flag writes "true"), or null
  Setter set;              // null when it only writes its payload argument
  const char* help;        // usage text; "\n" starts a continuation line
};

// Giving the same source again is accepted (a second --password just replaces the stored value),
// but a different source is an error whichever one came first.
bool setPasswordSource(ParseState* st, PasswordSource s) {
  if (st->o->passwordSource != PasswordSource::kNone && st->o->passwordSource != s) {
    *st->error =
        "give the password one way only (--password-file, --password-stdin or --password)";
    return false;
  }
  st->o->passwordSource = s;
  return true;
}

// Always returns false, so that setters can write `ok || fail(...)` and set the message only on
// the failing path.
bool fail(ParseState* st, const std::string& error) {
  *st->error = error;
  return false;
}

// The options, in the order of the usage text. Options that write payload arguments write them
// in this order too (then the --arg pairs), whatever order the command line gives them in.
const OptionSpec kOptions[] = {
    {"-o", "--output", "OUT", kForCreate, nullptr,
     [](const std::string& v, ParseState* st) { return st->o->output = v, true; },
     "the self-extractor to write (made executable)"},
    {nullptr, "--stub", "PATH", kForCreate, nullptr,
     [](const std::string& v, ParseState* st) { return st->o->stub = v, true; },
     "the stub program (default: qxsfx beside qxpack)"},
    {nullptr, "--target", "SYSTEM", kForCreate, nullptr,
     [](const std::string& v, ParseState* st) {
       // The value is stored before it is validated; an empty value passes because
       // stubNameForTarget maps it to the linux stub.
       st->o->target = v;
       return stubNameForTarget(v) != nullptr ||
              fail(st, "unknown --target '" + v + "' (linux, windows32 or windows64)");
     },
     "linux, windows32 or windows64: the stub for that system, installed\nbeside qxpack "
     "(a Windows self-extractor gets the name OUT.exe)"},
    {nullptr, "--title", "TEXT", kForCreate, kArgAppTitle, nullptr, "window title (appTitle)"},
    {nullptr, "--caption", "TEXT", kForCreate, kArgAppCaption, nullptr,
     "instruction and finished text (appCaption)"},
    {nullptr, "--setup", "NAME", kForCreate, kArgSetupFilename,
     [](const std::string& v, ParseState* st) {
       st->o->setup = v;
       // An empty value is stored, but the setter then fails and the whole parse stops.
       return !v.empty() || fail(st, "--setup needs a file name");
     },
     "program to run after extraction, a file inside FOLDER given\nrelative to it "
     "(setupFilename)"},
    {nullptr, "--setup-params", "TEXT", kForCreate, kArgSetupParams, nullptr,
     "its parameters (setupParams)"},
    {nullptr, "--unzip-dir", "DIR", kForCreate, kArgUnzipDir, nullptr,
     "destination folder (unzipDir); %TEMP% stands for the temporary folder"},
    {nullptr, "--default-dir", "DIR", kForCreate, kArgDefaultDir, nullptr,
     "folder proposed by the dialog (defaultDir)"},
    {nullptr, "--no-interface", nullptr, kForCreate, kArgNoInterface, nullptr,
     "extract without the dialog when a destination is known"},
    {nullptr, "--finish-notifier", nullptr, kForCreate, kArgFinishNotifier, nullptr,
     "show the finished dialog after a silent run"},
    {nullptr, "--unzip-to-temp", nullptr, kForCreate, kArgUnzipToTemp, nullptr,
     "extract into a new folder below the temporary folder"},
    {nullptr, "--cleanup", nullptr, kForCreate, kArgCleanup, nullptr,
     "remove the destination after the setup program ended, when\nthe stub made it as a new "
     "temporary folder (qx.cleanup)"},
    {nullptr, "--arg", "NAME=VALUE", kForCreate, nullptr,
     [](const std::string& v, ParseState* st) {
       // The split is at the first '=', so later ones stay in the value: "x=1=2" gives name "x"
       // and value "1=2", while "=v" (eq 0) and "name" (no '=') fail.
       const size_t eq = v.find('=');
       if (eq == std::string::npos || eq == 0) {
         return fail(st, "--arg needs NAME=VALUE with a non-empty NAME, got '" + v + "'");
       }
       st->extra.emplace_back(v.substr(0, eq), v.substr(eq + 1));
       return true;
     },
     "any other payload argument"},
    {nullptr, "--key-bits", "128|192|256", kForCreate, nullptr,
     [](const std::string& v, ParseState* st) {
       if (v != "128" && v != "192" && v != "256") {
         return fail(st, "--key-bits must be 128, 192 or 256, got '" + v + "'");
       }
       // atoi is reached only with one of the three exact strings accepted above.
       st->o->keyBits = uint32_t(std::atoi(v.c_str()));
       return true;
     },
     "AES key size (default 256)"},
    {nullptr, "--level", "0-9", kForCreate, nullptr,
     [](const std::string& v, ParseState* st) {
       int64_t n = 0;
       if (!parseInt(v, 0, 9, &n)) {
         return fail(st, "--level must be a number from 0 to 9, got '" + v + "'");
       }
       st->o->level = int32_t(n);
       return true;
     },
     "compression level (default 6; 0 stores)"},
    {nullptr, "--chunk-size", "N[K|M]", kForCreate, nullptr,
     [](const std::string& v, ParseState* st) {
       uint64_t size = 0;
       // The bounds apply after the suffix is scaled, so "64K" is checked as 65536; zero and
       // anything above PayloadWriter::kMaxPieceBytes are refused.
       if (!parseSize(v, &size) || size == 0 || size > PayloadWriter::kMaxPieceBytes) {
         return fail(st, "--chunk-size must be 1 to " +
                             std::to_string(PayloadWriter::kMaxPieceBytes) +
                             " bytes (K and M suffixes allowed), got '" + v + "'");
       }
       st->o->chunkBytes = uint32_t(size);
       return true;
     },
     "piece size (default 1M, at most 2048559 bytes)"},
    {nullptr, "--threads", "N", kForCreate, nullptr,
     [](const std::string& v, ParseState* st) {
       int64_t n = 0;
       if (!parseInt(v, 1, 256, &n)) {
         return fail(st, "--threads must be a number from 1 to 256, got '" + v + "'");
       }
       st->o->threads = uint32_t(n);
       return true;
     },
     "compression threads (default: one per processor)"},
    {nullptr, "--no-unix-modes", nullptr, kForCreate, nullptr,
     [](const std::string&, ParseState* st) { return st->o->unixModes = false, true; },
     "do not record Unix permission bits"},
    {nullptr, "--hidden-dot-files", nullptr, kForCreate, nullptr,
     [](const std::string&, ParseState* st) { return st->o->hiddenDotFiles = true, true; },
     "mark names starting with \".\" as hidden"},
    {nullptr, "--follow-links", nullptr, kForCreate, nullptr,
     [](const std::string&, ParseState* st) { return st->o->followLinks = true, true; },
     "pack what a symbolic link points to when it is not stored as\na link (one pointing "
     "outside FOLDER); skip links to nothing"},
    {nullptr, "--exclude", "PATTERN", kForCreate, nullptr,
     [](const std::string& v, ParseState* st) {
       // A throwaway ExcludeFilter only validates the pattern; excludes keeps the text, and each
       // repeated --exclude appends one more pattern.
       if (!ExcludeFilter().add(v)) return fail(st, "--exclude needs a pattern, got '" + v + "'");
       st->o->excludes.push_back(v);
       return true;
     },
     "leave out what matches the shell glob PATTERN (repeatable):\nwith a \"/\" inside, the "
     "path relative to FOLDER; without,\nany name at any depth; a trailing \"/\": folders "
     "only"},
    {"-d", "--directory", "DIR", kForExtract, nullptr,
     [](const std::string& v, ParseState* st) { return st->o->destination = v, true; },
     "the folder to extract into (created when missing)"},
    {nullptr, "--password-file", "FILE", kForAll, nullptr,
     [](const std::string& v, ParseState* st) {
       st->o->passwordFile = v;
       return setPasswordSource(st, PasswordSource::kFile);
     },
     "the password on the first line of FILE (create: encrypt with it)"},
    {nullptr, "--password-stdin", nullptr, kForAll, nullptr,
     [](const std::string&, ParseState* st) { return setPasswordSource(st, PasswordSource::kStdin); },
     "the password read from standard input"},
    {nullptr, "--password", "PW", kForAll, nullptr,
     [](const std::string& v, ParseState* st) {
       st->o->password = v;
       // The password is stored before the source check, and the source conflict is reported ahead
       // of the empty-password error.
       if (!setPasswordSource(st, PasswordSource::kArgument)) return false;
       return !v.empty() || fail(st, "the password must not be empty");
     },
     "the password PW (visible to other users; for scripts)"},
    {"-q", "--quiet", nullptr, kForAll, nullptr,
     [](const std::string&, ParseState* st) { return st->o->progress = ProgressMode::kOff, true; },
     "no progress bar"},
    {"-v", "--verbose", nullptr, kForAll, nullptr,
     [](const std::string&, ParseState* st) { return st->o->verbose = true, true; },
     "a summary line even when standard output is not a terminal"},
    {nullptr, "--progress", nullptr, kForAll, nullptr,
     [](const std::string&, ParseState* st) { return st->o->progress = ProgressMode::kOn, true; },
     "a progress bar even when standard error is not a terminal"},
};
constexpr size_t kNumOptions = sizeof kOptions / sizeof kOptions[0];

// A linear search on exact names. The caller has already cut "--name=value" down to "--name", but
// a short option written as "-o=x" is looked up whole and reported as unknown.
const OptionSpec* findOption(const std::string& name) {
  for (const OptionSpec& spec : kOptions) {
    if (name == spec.longName || (spec.shortName && name == spec.shortName)) return &spec;
  }
  return nullptr;
}

// One usage line per option: names and value at the left, the help text in a column.
void appendOptionLines(uint8_t commands, std::string* text) {
  constexpr size_t kHelpColumn = 26;
  for (const OptionSpec& spec : kOptions) {
    // The mask must match exactly, so kForAll options are listed only under "all commands" and not
    // again under create or extract.
    if (spec.commands != commands) continue;
    std::string names = "  ";
    names += spec.shortName ? std::string(spec.shortName) + ", " + spec.longName : spec.longName;
    if (spec.valueName) names += std::string(" ") + spec.valueName;
    // The name column is padded to 26 characters, or to two spaces past the names when they are
    // longer: "  -o, --output OUT" is 18 characters and gets 8 spaces.
    names.resize(std::max(names.size() + 2, kHelpColumn), ' ');
    *text += names;
    for (const char* c = spec.help; *c; ++c) {
      *text += *c;
      // Each "\n" in a help text is followed by 26 spaces, so continuation lines start in the help
      // column.
      if (*c == '\n') *text += std::string(kHelpColumn, ' ');
    }
    *text += '\n';
  }
}

}  // namespace

// *o is reset first, so one PackOptions can be reused across calls without leftovers from an
// earlier parse.
bool parsePackArguments(const std::vector<std::string>& args, PackOptions* o, std::string* error) {
  *o = PackOptions();
  if (args.empty()) {
    *error = "no command given (try --help)";
    return false;
  }
  // --help or -h anywhere before "--" wins over everything else, even an unknown command or a
  // malformed option; after "--" it would be the operand.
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
  // Help and version ignore any arguments that follow them.
  if (o->command == PackCommand::kHelp || o->command == PackCommand::kVersion) return true;

  ParseState st{o, {}, error};
  // Both arrays are indexed like kOptions; named keeps only the last value given for each option.
  std::string named[kNumOptions];  // the values of payload-argument options given
  bool given[kNumOptions] = {};
  bool onlyOperands = false;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string arg = args[i];
    // An argument that does not start with '-', an empty argument, a lone "-" and anything after
    // "--" count as the operand, and only one operand is allowed.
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
    std::string value;
    bool hasInline = false;
    // Only long options take an inline value; "--password=" gives an empty inline value, which the
    // setter then refuses.
    if (arg.rfind("--", 0) == 0) {
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg.resize(eq);
        hasInline = true;
      }
    }
    const OptionSpec* spec = findOption(arg);
    if (spec == nullptr) {
      *error = "unknown option " + arg + " (try --help)";
      return false;
    }
    if ((spec->commands & commandBit(o->command)) == 0) {
      *error = "option " + arg + " does not apply to this command";
      return false;
    }
    if (spec->valueName == nullptr && hasInline) {
      *error = "option " + arg + " takes no value";
      return false;
    }
    // The next argument becomes the value even when it starts with '-': "--setup-params -q" sets
    // setupParams to "-q" and does not turn on quiet.
    if (spec->valueName && !hasInline) {
      if (i + 1 >= args.size()) {
        *error = "option " + arg + " needs a value";
        return false;
      }
      value = args[++i];
    }
    // Options that only write a payload argument (such as --title) have no setter and are just
    // recorded below.
    if (spec->set && !spec->set(value, &st)) return false;
    const size_t index = size_t(spec - kOptions);
    given[index] = true;
    // A repeated option overwrites its recorded value, so the last one given is written; a flag
    // records kFlagTrue.
    named[index] = spec->valueName ? value : kFlagTrue;
  }

  const bool creating = o->command == PackCommand::kCreate;
  // The required parts are checked only after the loop, so they may appear anywhere on the line:
  // create needs FOLDER and -o, extract needs -d, and --stub excludes --target.
  if (o->operand.empty()) {
    *error = creating ? "no FOLDER given" : "no FILE given";
    return false;
  }
  if (creating && o->output.empty()) {
    *error = "no output file given (-o OUT)";
    return false;
  }
  if (!o->stub.empty() && !o->target.empty()) {
    *error = "give --stub or --target, not both";
    return false;
  }
  if (o->command == PackCommand::kExtract && o->destination.empty()) {
    *error = "no destination folder given (-d DIR)";
    return false;
  }

  // Walking the table rather than the command line fixes the order of the named payload arguments,
  // however they were typed.
  for (size_t i = 0; i < kNumOptions; ++i) {
    if (!given[i] || !kOptions[i].payloadArg) continue;
    // The stub would use one of two arguments of one name and the listing would show both:
    // what the user sees would not be what the self-extractor does.
    for (const PayloadArgument& a : st.extra) {
      if (a.first == kOptions[i].payloadArg) {
        *error = std::string(kOptions[i].payloadArg) + " is given twice, by " +
                 kOptions[i].longName + " and by --arg: give it once";
        return false;
      }
    }
    o->arguments.emplace_back(kOptions[i].payloadArg, named[i]);
  }
  for (PayloadArgument& a : st.extra) o->arguments.push_back(std::move(a));
  // The limits apply to the combined list, so --arg pairs count toward kMaxArgumentPairs as well.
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

const char* stubNameForTarget(const std::string& target) {
  // An empty target means linux, matching the default of PackOptions::target.
  if (target.empty() || target == "linux") return "qxsfx";
  if (target == "windows32") return "qxsfx-windows32.exe";
  if (target == "windows64") return "qxsfx-windows64.exe";
  return nullptr;
}

const char* packUsageText() {
  // Built once, on the first call, by a function-local static; the returned pointer stays valid
  // for the rest of the program.
  static const std::string text = [] {
    std::string t = R"(Usage: qxpack COMMAND [options] OPERAND

Commands:
  create -o OUT [options] FOLDER   pack FOLDER into the self-extractor OUT
  list FILE                        show the settings and entries of a self-extractor
  test FILE                        decode every entry without writing; report damage
  extract FILE -d DIR              extract into DIR (no setup program is run)
  --help, --version

Options of create:
)";
    appendOptionLines(kForCreate, &t);
    t += "\nOptions of extract:\n";
    appendOptionLines(kForExtract, &t);
    t += "\nOptions of all commands:\n";
    appendOptionLines(kForAll, &t);
    t += "\nExit status: 0 success; 1 failure or damage found; 2 bad command line.\n";
    return t;
  }();
  return text.c_str();
}

// QX_VERSION has to expand to a string literal, because it is joined to "qxpack " at compile time.
const char* packVersionText() { return "qxpack " QX_VERSION; }

}  // namespace qx
