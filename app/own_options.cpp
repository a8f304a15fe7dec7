// The self-extractor's own options.
#include "app/own_options.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs.h"
#include "app/extraction_run.h"
#include "app/integrity_check.h"
#include "app/settings.h"
#include "compress/data_sink.h"
#include "compress/inflate_state.h"
#include "crypto/rijndael.h"
#include "crypto/secure_memory.h"
#include "io/file_data_source.h"
#include "io/file_system.h"
#include "payload/entry_extractor.h"
#include "payload/link_record.h"
#include "payload/payload_key.h"
#include "payload/payload_reader.h"
#include "platform/platform.h"
#include "text/ext_ptr_array.h"

namespace qx {

namespace {

// printUsage fills each of the three %s with the program name. The option order and exit codes
// stated here describe parseOwnOptions and the run's return values, so keep them in step when
// either changes.
constexpr const char* kUsageText =
    "Usage: %s [--noexec] [--password-file FILE | --password-stdin] [-unzipDir FOLDER]\n"
    "          [-log FILE]\n"
    "       %s [--password-file FILE | --password-stdin] --list | --check\n"
    "       %s --version | --help\n"
    "A self-extracting archive: it unpacks the files it carries and starts their setup "
    "program.\n"
    "  -unzipDir FOLDER  extract into FOLDER (created when missing)\n"
    "  -log FILE         write a log of the run to FILE\n"
    "  --noexec          extract, but do not start the setup program\n"
    "  --password-file FILE  the password of encrypted entries: the first line of FILE\n"
    "  --password-stdin  the password: the first line of standard input\n"
    "                    (either lets a silent run of an encrypted payload decrypt)\n"
    "  --list            show the settings and the entries with sizes and times\n"
    "  --check           check the integrity record and decode every entry; write nothing\n"
    "  --version         show the version\n"
    "  --help            show this text\n"
    "Options starting with \"--\" count only before all others; -unzipDir and -log ignore\n"
    "case. With standard input piped, the dialogs read their answers from it line by line\n"
    "(folder, then password).\n"
    "Exit codes: 0 interactive run done (or closed without Unzip), 1 silent run done,\n"
    "2 failure (damaged or missing payload, wrong password, an entry, the destination or the\n"
    "setup program failed, unknown option).\n";

constexpr const char* kMsgNoPassword = "The entries are encrypted and no password was given.";
// supplyPassword appends the file name and the strerror text in parentheses.
constexpr const char* kMsgCannotReadPassword = "Cannot read the password file ";
constexpr const char* kMsgEmptyPassword = "The password given is empty.";

// The settings --list shows, in this order, when they are set.
constexpr const char* kListedArguments[] = {
    kArgAppTitle,  kArgAppCaption,  kArgSetupFilename,  kArgSetupParams, kArgUnzipDir,
    kArgDefaultDir, kArgNoInterface, kArgFinishNotifier, kArgUnzipToTemp, kArgCleanup,
};

// A FILETIME counts 100 ns units, so one second is 10,000,000 of them.
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000;
constexpr uint64_t kSecondsPerDay = 86400;

// The year is 64-bit because the largest FILETIME falls in the year 60056.
struct CivilDate {
  uint64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

// The proleptic Gregorian date of day `days` counted from 1970-01-01. The calendar repeats
// every 400 years (146,097 days); counting years from March 1 puts the leap day at the end of
// each year, so the day of the year gives the month by a linear formula (153 days per five
// months, March to July and August to December).
CivilDate civilDateOfDay(uint64_t days) {
  constexpr uint64_t kDaysPer400Years = 146097;
  // Adding this makes z count days from March 1 of year 0. Trace for days 0: z 719468, era 4,
  // dayOfEra 135080, yearOfEra (135080 - 92 + 3 - 0) / 365 = 369, dayOfYear 306, monthFromMarch
  // 10, day 1, month 1, year 369 + 1600 + 1 = 1970.
  constexpr uint64_t kDaysFromMarch0000To1970 = 719468;
  const uint64_t z = days + kDaysFromMarch0000To1970;
  const uint64_t era = z / kDaysPer400Years;
  // Falls in 0 to 146096, the day within the 400-year era.
  const uint64_t dayOfEra = z - era * kDaysPer400Years;
  // Leap days removed: one per 4 years (1461 days) except per 100 years (36,524), restored per
  // 400 (146,097); the last day of an era is the 400th year's leap day.
  const uint64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  // Day 0 of this year is March 1, so February's last day ends the year.
  const uint64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Gives 0 for March (days 0 to 30) up to 11 for February; day 306 gives 1532 / 153 = 10,
  // January.
  const uint64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  CivilDate date;
  date.day = static_cast<unsigned>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  date.month =
      static_cast<unsigned>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  // January and February belong to the year that began the March before, so the civil year is one
  // more.
  date.year = yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0);
  return date;
}

}  // namespace

// Subtracting the epoch is clamped, so any time up to 1970 gives 0 units and shows as the epoch.
// Sub-second units are dropped by the integer division.
std::string utcText(uint64_t fileTime) {
  const uint64_t units =
      fileTime > platform::kFileTimeUnixEpoch ? fileTime - platform::kFileTimeUnixEpoch : 0;
  const uint64_t seconds = units / kFileTimeUnitsPerSecond;
  const uint64_t secondOfDay = seconds % kSecondsPerDay;
  const CivilDate date = civilDateOfDay(seconds / kSecondsPerDay);
  char text[48];
  // secondOfDay is below 86400, so it fits in unsigned.
  const auto clock = static_cast<unsigned>(secondOfDay);
  std::snprintf(text, sizeof text, "%04llu-%02u-%02u %02u:%02u:%02u",
                static_cast<unsigned long long>(date.year), date.month, date.day, clock / 3600,
                clock / 60 % 60, clock % 60);
  return text;
}

namespace {

// Any status other than kMatches reads as absent. It is only used after checkBeforeWriting
// accepted the payload.
const char* integrityText(IntegrityStatus s) {
  return s == IntegrityStatus::kMatches ? "present, matches"
                                        : "absent (only the structure can be checked)";
}

void printSettings(std::FILE* out, IntegrityStatus integrity) {
  FrontEnd& fe = frontEnd();
  // The size is put together from two 32-bit halves: high 1 and low 0 give 4294967296.
  std::fprintf(out, "Payload: %llu bytes, %s\n",
               static_cast<unsigned long long>((uint64_t(fe.payloadSizeHigh) << 32) |
                                               fe.payloadSizeLow),
               fe.settings.encrypted ? "encrypted" : "not encrypted");
  std::fprintf(out, "Integrity record: %s\n", integrityText(integrity));
  StringBuffer value;
  for (const char* name : kListedArguments) {
    // A setting is listed only when it is found and non-empty.
    if (fe.archive.getArgument(name, value) && value.getSize() > 0) {
      std::fprintf(out, "%s = %s\n", name, ui::showableText(value.getString()).c_str());
    }
  }
}

// Counts what a compressed chunk decodes to and keeps none of it.
class CountingSink : public NullDataSink {
 public:
  bool writeBytes(const uint8_t*, uint32_t nBytes) override {
    // Always accepts the bytes. decodeChunks resets count before each chunk, so count holds one
    // chunk's decoded size.
    count += nBytes;
    return true;
  }
  uint64_t count = 0;
};

// Why an entry cannot be extracted, reported as damage.
int refuse(const std::string& why) {
  // No owner window, and always kExitFailed, so callers can return this directly.
  ui::messageBox(ui::kNoWindow, kMsgDamaged + why, kErrorTitle, ui::kMbOk);
  return kExitFailed;
}

// Decodes the chunks of the file record just read; *nBytes receives its size. False (with
// *why) when the stream breaks or a chunk does not decode.
bool decodeChunks(PayloadReader& r, uint8_t* buf, InflateState2& inflater, CountingSink& sink,
                  uint64_t* nBytes, std::string* why) {
  *nBytes = 0;
  // index numbers the entry's chunks from 0 and is used only in the message.
  for (uint32_t index = 0;; ++index) {
    PayloadChunk chunk;
    uint32_t got = 0;
    // A header that cannot be read falls through to the reader's own reason and offset.
    if (!r.readChunkHeader(&chunk)) break;
    // The end chunk closes the file record; *nBytes then holds the whole decoded size.
    if (chunk.end) return true;
    if (!r.readChunkData(chunk, buf, &got)) break;
    // A stored chunk counts its raw bytes and is not decoded.
    if (chunk.stored) {
      *nBytes += got;
      continue;
    }
    // The spare bytes after the data are zeroed, so nothing left from an earlier chunk follows
    // this one's input.
    std::memset(buf + got, 0, InflateState2::kInputSpareBytes);
    sink.count = 0;
    inflater.inflateMemory(buf, got);
    *nBytes += sink.count;
    // Each chunk must decode to its end on its own; a chunk that stops early names its index and
    // payload offset.
    if (inflater.stopReason() != InflateStop::kDone) {
      *why = "chunk " + std::to_string(index) + " does not decode (payload offset " +
             std::to_string(chunk.offset) + ")";
      return false;
    }
  }
  *why = std::string(r.failureReason()) + " (payload offset " +
         std::to_string(r.failureOffset()) + ")";
  return false;
}

// Reads, checks and decodes the whole payload; with `listing` prints what --list shows.
int readEverything(const char* exePath, std::FILE* listing, IntegrityStatus* integrity) {
  FrontEnd& fe = frontEnd();
  // A failed configuration has already reported itself.
  if (!readPayloadConfiguration(ui::kNoWindow, exePath)) return kExitFailed;
  if (!checkBeforeWriting(ui::kNoWindow, integrity)) return kExitFailed;
  // Printed only after the check, so a damaged payload lists nothing.
  if (listing) printSettings(listing, *integrity);

  // A reader of our own from the marker on: the archive's stands after the arguments.
  FileDataSource* source = createFileDataSource(fe.exePath.c_str(), nullptr);
  std::unique_ptr<FileDataSource> owned(source);
  // The null test comes first, so handle() is never called on a failed source.
  if (!source || !platform::seekFile(source->handle(), int64_t(fe.payloadOffset),
                                     platform::SeekOrigin::kBegin, nullptr)) {
    return refuse("cannot read the file");
  }
  PayloadReader r;
  r.attach(source);
  PayloadHeader header;
  StringBuffer name;
  StringBuffer value;
  // When the marker or header cannot be read, tableEnd is set and the argument loop is skipped.
  bool tableEnd = !r.findMarker() || !r.readHeader(&header);
  // The loop only steps over the argument records, up to the table's end or a failed read.
  while (!tableEnd && r.readArgument(&name, &value, &tableEnd)) {
  }
  Rijndael2 cipher;
  if (header.encrypted) {
    // The dialog is shown only when --password-file or --password-stdin gave no password.
    if (!fe.passwordSupplied) showPasswordDialog(ui::kNoWindow);
    StringBuffer& password = fe.settings.password;
    if (password.getSize() == 0) {
      ui::messageBox(ui::kNoWindow, kMsgNoPassword, kErrorTitle, ui::kMbOk);
      return kExitFailed;
    }
    // cipher lives until the end of this function, because the reader keeps a pointer to it for
    // every entry.
    keyPayloadCipher(password.getString(), header.keyBits, &cipher);
    r.setCipher(&cipher);
    bool matches = false;
    // The verifier must be read and must match before any entry is decoded.
    if (!r.readVerifier(&matches) || !matches) {
      ui::messageBox(ui::kNoWindow, kMsgIncorrectPassword, kErrorTitle, ui::kMbOk);
      return kExitFailed;
    }
  }

  std::vector<uint8_t> buf(kChunkBufferBytes + PayloadReader::kDecryptSpareBytes);
  InflateState2 inflater;
  CountingSink sink;
  inflater.setSink(&sink);
  uint64_t numEntries = 0;
  uint64_t totalBytes = 0;
  for (;;) {
    PayloadEntry e;
    // A failed read refuses the whole payload with the reader's reason and offset.
    if (!r.readEntry(&e)) {
      return refuse(std::string(r.failureReason()) + " (payload offset " +
                    std::to_string(r.failureOffset()) + ")");
    }
    if (e.type == kEntryTypeEnd) break;
    const bool creates = e.type == kEntryTypeDirectory || e.type == kEntryTypeFile;
    // Only directory and file names are checked here; link entries are checked through their
    // target below.
    if (creates && !isContainedEntryName(e.name.getString())) {
      return refuse(std::string("the name would leave the destination: ") + e.name.getString());
    }
    std::string name = e.name.getString();
    if (e.type == kEntryTypeLink) {
      std::string resolved;
      if (!resolveLinkTarget(name, e.linkTarget, &resolved)) {
        return refuse("the link would leave the destination: " + name + " -> " + e.linkTarget);
      }
      // The listing then shows, for example, "l -> a.txt".
      name += " -> " + e.linkTarget;
    }
    uint64_t size = 0;
    std::string why;
    // Only file entries carry chunks; every other kind keeps size 0.
    if (e.type == kEntryTypeFile && !decodeChunks(r, buf.data(), inflater, sink, &size, &why)) {
      return refuse(std::string(e.name.getString()) + ": " + why);
    }
    ++numEntries;
    totalBytes += size;
    // --check passes no listing, so it only counts.
    if (!listing) continue;
    const char* kind = e.type == kEntryTypeDirectory ? "dir"
                       : e.type == kEntryTypeFile    ? "file"
                       : e.type == kEntryTypeLink    ? "link"
                                                     : "other";
    // The kind is padded to 5 columns and the size to 12, for example "file             1  <time>
    // a.txt".
    std::fprintf(listing, "%-5s %12llu  %s  %s\n", kind, static_cast<unsigned long long>(size),
                 utcText(e.fileTime).c_str(), ui::showableText(name).c_str());
  }
  if (listing) {
    std::fprintf(listing, "%llu entries, %llu bytes\n",
                 static_cast<unsigned long long>(numEntries),
                 static_cast<unsigned long long>(totalBytes));
  }
  return 0;
}

}  // namespace

OwnOptions parseOwnOptions(const CommandArgs& args) {
  std::vector<std::string> words;
  // Text is split on kCommandLineDelimiters and empty words are dropped, so runs of blanks give no
  // empty word.
  if (args.text) {
    StringBuffer text(args.text);
    ExtPtrArray parts;
    text.split(parts, kCommandLineDelimiters, false, false);
    for (int i = 0; i < parts.getSize(); ++i) {
      const char* word = static_cast<StringBuffer*>(parts.getAt(i))->getString();
      if (*word) words.emplace_back(word);
    }
    parts.deleteObjects();
  } else {
    words = args.tokens;
  }
  OwnOptions o;
  // Sets kUnknown and the reason and returns a copy; numTokens keeps its last accepted value.
  const auto unknown = [&o](const std::string& why) {
    o.action = OwnOption::kUnknown;
    o.error = why;
    return o;
  };
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    OwnOption action = OwnOption::kNone;
    if (w == "--help" || w == "-h") action = OwnOption::kHelp;
    if (w == "--version") action = OwnOption::kVersion;
    if (w == "--list") action = OwnOption::kList;
    if (w == "--check") action = OwnOption::kCheck;
    // An action ends the walk, and numTokens counts it. Later words, even an unknown "--bogus",
    // are not examined.
    if (action != OwnOption::kNone) {
      o.action = action;
      o.numTokens = i + 1;
      return o;
    }
    // A second --noexec fails this test and falls to the "--" branch below, which makes it
    // unknown.
    if (w == "--noexec" && !o.noExec) {
      o.noExec = true;
    } else if (w == "--password-file" || w == "--password-stdin") {
      // A second password option of either kind is refused.
      if (!o.passwordFile.empty() || o.passwordStdin) {
        return unknown("give the password one way only");
      }
      if (w == "--password-stdin") {
        o.passwordStdin = true;
      } else if (i + 1 >= words.size() || words[i + 1].empty()) {
        return unknown("--password-file needs a FILE");
      } else {
        // The value is consumed too: "--noexec --password-file pw -log x" gives numTokens 3.
        o.passwordFile = words[++i];
      }
    } else if (w.compare(0, 2, "--") == 0) {
      return unknown("unknown option " + w);
    } else {
      // The first word that is not ours ends the walk. "-unzipDir --list" gives numTokens 0, so
      // "--list" stays the folder value.
      break;
    }
    o.numTokens = i + 1;
  }
  return o;
}

bool supplyPassword(const OwnOptions& o) {
  // With neither option nothing is read and the password is left as it was.
  if (o.passwordFile.empty() && !o.passwordStdin) return true;
  std::FILE* in = stdin;
  if (o.passwordStdin) {
    // Unbuffered: a buffered read would take the dialogs' answers along with the password.
    std::setvbuf(stdin, nullptr, _IONBF, 0);
  } else if ((in = std::fopen(o.passwordFile.c_str(), "rb")) == nullptr) {
    // errno is saved before the message box can change it.
    const int err = errno;
    ui::messageBox(ui::kNoWindow,
                   kMsgCannotReadPassword + o.passwordFile + " (" + std::strerror(err) + ")",
                   kErrorTitle, ui::kMbOk);
    return false;
  }
  std::string line;
  // Reads up to the first newline or end of file; a file with no newline gives its whole content.
  for (int c; (c = std::fgetc(in)) != EOF && c != '\n';) line.push_back(char(c));
  if (in != stdin) std::fclose(in);
  // Drops the carriage return of a CRLF line end.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  FrontEnd& fe = frontEnd();
  fe.settings.password.setString(line.c_str());
  // Only the local copy is wiped; the password stays in the settings.
  secureWipe(line.data(), line.size());
  // The empty value is still stored, so a later run finds no password.
  if (fe.settings.password.getSize() == 0) {
    ui::messageBox(ui::kNoWindow, kMsgEmptyPassword, kErrorTitle, ui::kMbOk);
    return false;
  }
  // readEverything then skips the password dialog.
  fe.passwordSupplied = true;
  return true;
}

void printUsage(std::FILE* out, const char* program) {
  std::fprintf(out, kUsageText, program, program, program);
}

void printVersion(std::FILE* out) { std::fprintf(out, "qxsfx %s\n", QX_VERSION); }

int listSelfExtractor(const char* exePath, std::FILE* out) {
  IntegrityStatus integrity = IntegrityStatus::kAbsent;
  return readEverything(exePath, out, &integrity);
}

// Prints only on success; each failure has already shown its own message.
int checkSelfExtractor(const char* exePath, std::FILE* out) {
  IntegrityStatus integrity = IntegrityStatus::kAbsent;
  const int rc = readEverything(exePath, nullptr, &integrity);
  if (rc == 0) {
    std::fprintf(out, "The self-extractor is sound: every entry decodes; integrity record %s.\n",
                 integrityText(integrity));
  }
  return rc;
}

}  // namespace qx
