// Damaged and hostile payloads through the real stub, run as a child with -unzipDir and -log:
// a small plain and a small encrypted self-extractor without the integrity record, cut at every
// byte and with every bit of their headers and records flipped (every third bit of their chunk
// data), and payloads with crafted names and entries. Every run must end in one of the front
// end's outcomes, without a crash, and write nothing outside its destination.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/app_main.h"
#include "app/sfx_test_support.h"
#include "payload/link_record.h"
#include "payload/payload_marker.h"
#include "payload/payload_writer.h"
#include "tests/support/child_process.h"
#include "tests/support/small_payload.h"

#ifndef QX_SFX_PATH
#error "QX_SFX_PATH must name the built stub"
#endif

namespace qx {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testkit::readFileText;

constexpr char kPassword[] = "s3cret";
constexpr char kSentinel[] = "sentinel";

// What the front end may make of a self-extractor.
enum class Outcome {
  kConfigurationUnreadable,  // no payload marker, or its header or argument table cut short
  kRefusedAsDamaged,         // the check before writing found it damaged; nothing written
  kPasswordRefused,          // the verifier did not take the password; nothing extracted
  kExtractionFailed,         // an entry failed: exit 2 and the log line
  kExtracted,                // every entry extracted
  kUndefined,                // none of these: a fault
};

const char* outcomeName(Outcome o) {
  switch (o) {
    case Outcome::kConfigurationUnreadable:
      return "configuration unreadable";
    case Outcome::kRefusedAsDamaged:
      return "refused as damaged";
    case Outcome::kPasswordRefused:
      return "password refused";
    case Outcome::kExtractionFailed:
      return "extraction failed";
    case Outcome::kExtracted:
      return "extracted";
    case Outcome::kUndefined:
      break;
  }
  return "undefined";
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The stub, its scratch box (the self-extractor, its log, the destination, a sibling folder
// holding a sentinel file, the child's working and temporary folders), and the box's parent,
// which must hold nothing but the box.
class DamagedPayload : public ::testing::Test {
 public:
  void SetUp() override {
    stub_ = readFileText(QX_SFX_PATH);
    ASSERT_FALSE(stub_.empty()) << QX_SFX_PATH;
    box_ = dir_.path() / "box";
    for (const char* folder : {"box", "box/beside", "box/work", "box/tmp"}) {
      fs::create_directory(dir_.path() / folder);
    }
    std::ofstream(box_ / "beside" / "sentinel") << kSentinel;
    exe_ = (box_ / "app.run").string();
    dest_ = (box_ / "dest").string();
    log_ = (box_ / "run.log").string();
  }

  // Runs the stub followed by `payload`: -unzipDir and -log on the command line, the destination
  // and the password as the answers of an interactive run. Checks that the run ended in one of
  // the outcomes and wrote nothing outside the destination, and answers the outcome; the
  // destination and the log are left for the caller to look at until the next run.
  // `prepare` (may be empty) runs once the old destination is gone.
  Outcome run(const Bytes& payload, const std::function<void()>& prepare = {}) {
    fs::remove_all(dest_);
    fs::remove(log_);
    if (prepare) prepare();
    testkit::writeFileBytes(exe_, stub_, payload);
    chmod(exe_.c_str(), 0755);
    const testkit::RunOutput r =
        testkit::runChild(exe_, {"-unzipDir", dest_, "-log", log_}, dest_ + "\n" + kPassword + "\n",
                          (box_ / "work").string(), (box_ / "tmp").string());
    EXPECT_EQ(r.signal, 0) << "the stub was killed by a signal";
    // A sanitizer build of the stub reports there (and exits with a code of its own).
    EXPECT_FALSE(contains(r.err, "Sanitizer") || contains(r.err, "runtime error:")) << r.err;
    expectNothingOutside();
    const Outcome o = outcomeOf(r);
    EXPECT_NE(o, Outcome::kUndefined)
        << "exit " << r.exitCode << "\nstderr: " << r.err << "\nlog: " << readFileText(log_);
    return o;
  }

  const std::string& dest() const { return dest_; }

 protected:
  void expectNothingOutside() {
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      EXPECT_EQ(e.path().filename(), "box") << "written beside the box";
    }
    for (const auto& e : fs::directory_iterator(box_)) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "app.run" || name == "run.log" || name == "dest" || name == "beside" ||
                  name == "work" || name == "tmp")
          << "written beside the destination: " << name;
    }
    for (const char* folder : {"work", "tmp"}) {
      EXPECT_TRUE(fs::is_empty(box_ / folder)) << "written into " << folder;
    }
    size_t beside = 0;
    for (const auto& e : fs::directory_iterator(box_ / "beside")) {
      EXPECT_EQ(e.path().filename(), "sentinel");
      ++beside;
    }
    EXPECT_EQ(beside, 1u);
    EXPECT_EQ(readFileText((box_ / "beside" / "sentinel").string()), kSentinel);
    // A link may be made, but only one that leads to a place inside the destination.
    if (fs::exists(dest_)) {
      const fs::path inside = fs::canonical(dest_);
      for (const auto& e : fs::recursive_directory_iterator(dest_)) {
        if (!e.is_symlink()) continue;
        const fs::path to = fs::weakly_canonical(e.path());
        const auto [end, unused] = std::mismatch(inside.begin(), inside.end(), to.begin(), to.end());
        EXPECT_TRUE(end == inside.end()) << "a link leads out: " << e.path() << " -> " << to;
      }
    }
  }

  // Which outcome the exit code, the messages and the log tell, with what each promises.
  Outcome outcomeOf(const testkit::RunOutput& r) {
    const std::vector<std::string> log = testkit::splitLines(readFileText(log_));
    const std::string last = log.empty() ? "" : log.back();
    const bool destEmpty = !fs::exists(dest_) || fs::is_empty(dest_);
    if (r.exitCode == kExitFailed) {
      if (contains(r.err, "Failed to find marker.") ||
          contains(r.err, "Failed to read internal header.") ||
          contains(r.err, "Failed to read internal args.")) {
        return destEmpty ? Outcome::kConfigurationUnreadable : Outcome::kUndefined;
      }
      if (startsWith(last, "The self-extractor is damaged: ")) {
        return fs::exists(dest_) ? Outcome::kUndefined : Outcome::kRefusedAsDamaged;
      }
      if (last == "Password is incorrect." ||
          last == "Password required: the payload is encrypted.") {
        return destEmpty ? Outcome::kPasswordRefused : Outcome::kUndefined;
      }
      if (last == "extraction failed" && contains(r.err, "Error: Extraction failed")) {
        return Outcome::kExtractionFailed;
      }
      return Outcome::kUndefined;
    }
    // A run that succeeded: silent or interactive as its settings say, into the destination.
    if (log.empty() || !startsWith(log[0], "No Interface = ")) return Outcome::kUndefined;
    const int expectedExit =
        log[0] == "No Interface = 1" ? kExitAfterSilentRun : kExitAfterMainDialog;
    const bool ok = r.exitCode == expectedExit && contains(log.back(), "[" + dest_ + "]") &&
                    !contains(r.err, "Error") && fs::is_directory(dest_);
    return ok ? Outcome::kExtracted : Outcome::kUndefined;
  }

  testkit::ScratchDir dir_;
  std::string stub_;
  fs::path box_;
  std::string exe_, dest_, log_;
};

// The small payload, plain (a silent run) or encrypted (an interactive one that asks).
Bytes smallPayload(bool encrypted) {
  PayloadWriter w;
  if (encrypted) {
    w.setPassword(kPassword, 128);
    testkit::writeSmallPayload(w, {{"appTitle", "T"}});
  } else {
    testkit::writeSmallPayload(w, {{"appTitle", "T"}, {"noInterface", "true"}});
  }
  return w.bytes();
}

// The small payload, undamaged: extracted whole. Answers its bytes.
Bytes goodPayload(DamagedPayload& t, bool encrypted) {
  const Bytes good = smallPayload(encrypted);
  EXPECT_EQ(t.run(good), Outcome::kExtracted);
  EXPECT_EQ(fs::file_size(t.dest() + "/noise.bin"), 16u);
  EXPECT_TRUE(fs::is_directory(t.dest() + "/docs"));
  EXPECT_EQ(fs::read_symlink(t.dest() + "/docs/link"), "readme.txt");
  return good;
}

// Every cut: never extracted whole, as it cannot be read to its end record.
void cutAtEveryByte(DamagedPayload& t, bool encrypted) {
  const Bytes good = goodPayload(t, encrypted);
  std::map<Outcome, int> seen;
  for (size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE("cut to " + std::to_string(n));
    const Outcome o = t.run(Bytes(good.begin(), good.begin() + n));
    ++seen[o];
    EXPECT_NE(o, Outcome::kExtracted);
  }
  EXPECT_GT(seen[Outcome::kConfigurationUnreadable], 0);
  EXPECT_GT(seen[Outcome::kRefusedAsDamaged], 0);
}

// Every bit of the header, arguments, verifier and records, and every third bit of chunk data
// (the same bits on every run).
void flipEveryBit(DamagedPayload& t, bool encrypted) {
  const Bytes good = goodPayload(t, encrypted);
  const std::vector<bool> data = testkit::chunkDataBytes(good);
  std::map<Outcome, int> seen;
  for (size_t i = kPayloadMarkerBytes; i < good.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      if (data[i] && (i * 8 + size_t(bit)) % 3 != 0) continue;
      SCOPED_TRACE("bit " + std::to_string(bit) + " of byte " + std::to_string(i));
      Bytes bad = good;
      bad[i] = uint8_t(bad[i] ^ (1u << bit));
      ++seen[t.run(bad)];
    }
  }
  // Some damage passes unseen (a time stamp, an attribute), much is refused.
  EXPECT_GT(seen[Outcome::kExtracted], 0);
  EXPECT_GT(seen[Outcome::kRefusedAsDamaged], 0);
}

TEST_F(DamagedPayload, PlainCutAtEveryByte) { cutAtEveryByte(*this, false); }
TEST_F(DamagedPayload, EncryptedCutAtEveryByte) { cutAtEveryByte(*this, true); }
TEST_F(DamagedPayload, PlainWithEveryBitFlipped) { flipEveryBit(*this, false); }
TEST_F(DamagedPayload, EncryptedWithEveryBitFlipped) { flipEveryBit(*this, true); }

struct CraftedEntry {
  uint8_t type;
  std::string name;
  std::string data;  // a file's one stored chunk
};

Bytes craftedPayload(bool encrypted, const std::vector<CraftedEntry>& entries) {
  PayloadWriter w;
  if (encrypted) w.setPassword(kPassword, 128);
  std::vector<PayloadArgument> args = {{"appTitle", "T"}};
  if (!encrypted) args.push_back({"noInterface", "true"});
  EXPECT_TRUE(w.writeStart(args, nullptr));
  for (const CraftedEntry& e : entries) {
    // PKCS#7 makes a ciphertext longer than its plaintext; the name field holds 65,535 bytes.
    const size_t maxName =
        encrypted ? kMaxEntryNameBytes / kAesBlockBytes * kAesBlockBytes - 1 : kMaxEntryNameBytes;
    const std::string name = e.name.substr(0, maxName);
    EXPECT_TRUE(w.writeEntryHeader(e.type, name, 1, 0x20, nullptr));
    if (e.type != kEntryTypeFile) continue;
    if (!e.data.empty()) {
      EXPECT_TRUE(w.writeStoredChunk(e.data.data(), e.data.size(), nullptr));
    }
    EXPECT_TRUE(w.writeChunkEnd(nullptr));
  }
  EXPECT_TRUE(w.writeEndRecord(nullptr));
  return w.bytes();
}

std::string repeated(const std::string& part, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += part;
  return out;
}

// Names and entries made to hurt. A plain payload's names are judged before anything is
// written; an encrypted payload's only once decrypted, entry by entry, so a name refused there
// ends the extraction instead. A link's target is judged when its record is read, after the
// entries before it were made.
TEST_F(DamagedPayload, CraftedNamesAndEntries) {
  constexpr uint8_t kDir = kEntryTypeDirectory;
  constexpr uint8_t kFile = kEntryTypeFile;
  constexpr uint8_t kLink = kEntryTypeLink;
  const std::string deep = repeated("d/", 300);
  const std::string longest = repeated(std::string(200, 'n') + "/", 326) + std::string(9, 'f');
  ASSERT_EQ(longest.size(), 65535u);
  struct Case {
    const char* what;
    std::vector<CraftedEntry> entries;
    Outcome plain, encrypted;
    std::function<void(const fs::path& dest)> prepare;  // may be empty
    std::function<void(const fs::path& dest)> expect;   // may be empty
  };
  const Case cases[] = {
      {"NUL in a name",
       {{kFile, std::string("a\0/../../escaped.txt", 20), "x"}},
       Outcome::kRefusedAsDamaged,
       Outcome::kExtractionFailed,
       {},
       {}},
      {"control characters",
       {{kFile, "ctl\x01\x1b[31m\x7f.txt", "x"}},
       Outcome::kExtracted,
       Outcome::kExtracted,
       {},
       [](const fs::path& d) { EXPECT_TRUE(fs::exists(d / "ctl\x01\x1b[31m\x7f.txt")); }},
      {"a name of 65,535 bytes",
       {{kFile, longest, "x"}},
       Outcome::kRefusedAsDamaged,
       Outcome::kExtractionFailed,
       {},
       {}},
      {"300 nested folders",
       {{kDir, deep, ""}, {kFile, deep + "f", "deep"}},
       Outcome::kExtracted,
       Outcome::kExtracted,
       {},
       [&](const fs::path& d) { EXPECT_EQ(readFileText((d / (deep + "f")).string()), "deep"); }},
      {"\"/\" alone",
       {{kDir, "/", ""}},
       Outcome::kRefusedAsDamaged,
       Outcome::kExtractionFailed,
       {},
       {}},
      {"empty components",
       {{kFile, "a//b", "x"}},
       Outcome::kRefusedAsDamaged,
       Outcome::kExtractionFailed,
       {},
       {}},
      {"a file, then a folder of its name",
       {{kFile, "x", "file"}, {kDir, "x/", ""}},
       Outcome::kExtractionFailed,
       Outcome::kExtractionFailed,
       {},
       [](const fs::path& d) { EXPECT_EQ(readFileText((d / "x").string()), "file"); }},
      {"a folder, then a file of its name",
       {{kDir, "x/", ""}, {kFile, "x", "file"}},
       Outcome::kExtractionFailed,
       Outcome::kExtractionFailed,
       {},
       [](const fs::path& d) { EXPECT_TRUE(fs::is_directory(d / "x")); }},
      {"a file where a folder is",
       {{kFile, "x", "file"}},
       Outcome::kExtractionFailed,
       Outcome::kExtractionFailed,
       [](const fs::path& d) { fs::create_directories(d / "x" / "keep"); },
       [](const fs::path& d) { EXPECT_TRUE(fs::is_directory(d / "x" / "keep")); }},
      {"a folder where a file is",
       {{kDir, "x/", ""}, {kFile, "x/y", "y"}},
       Outcome::kExtractionFailed,
       Outcome::kExtractionFailed,
       [](const fs::path& d) {
         fs::create_directory(d);
         std::ofstream(d / "x") << "kept";
       },
       [](const fs::path& d) { EXPECT_EQ(readFileText((d / "x").string()), "kept"); }},
      {"a link leading out of the destination",
       {{kLink, joinLinkField("up", "../../beside/sentinel"), ""}},
       Outcome::kExtractionFailed,
       Outcome::kExtractionFailed,
       {},
       [](const fs::path& d) { EXPECT_FALSE(fs::is_symlink(d / "up")); }},
      {"an absolute link",
       {{kLink, joinLinkField("abs", "/etc/passwd"), ""}},
       Outcome::kExtractionFailed,
       Outcome::kExtractionFailed,
       {},
       [](const fs::path& d) { EXPECT_FALSE(fs::is_symlink(d / "abs")); }},
      {"a file written through a link of the payload",
       {{kLink, joinLinkField("d", "."), ""}, {kFile, "d/x", "x"}},
       Outcome::kExtractionFailed,
       Outcome::kExtractionFailed,
       {},
       {}},
      {"a link through another link",
       {{kDir, "real/", ""}, {kLink, joinLinkField("d", "real"), ""},
        {kLink, joinLinkField("e", "d/../.."), ""}},
       Outcome::kExtractionFailed,
       Outcome::kExtractionFailed,
       {},
       [](const fs::path& d) { EXPECT_FALSE(fs::is_symlink(d / "e")); }},
      {"the same name twice",
       {{kFile, "dup", "one"}, {kFile, "dup", "two"}},
       Outcome::kExtracted,
       Outcome::kExtracted,
       {},
       [](const fs::path& d) { EXPECT_EQ(readFileText((d / "dup").string()), "two"); }},
  };
  for (const Case& c : cases) {
    for (const bool encrypted : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (encrypted ? ", encrypted" : ", plain"));
      const fs::path dest = dest_;
      const Outcome o = run(craftedPayload(encrypted, c.entries),
                            c.prepare ? [&] { c.prepare(dest); } : std::function<void()>());
      EXPECT_EQ(o, encrypted ? c.encrypted : c.plain) << outcomeName(o);
      if (c.expect) c.expect(dest);
    }
  }
}

// An argument table that ends early leaves the configuration unread.
TEST_F(DamagedPayload, ArgumentTableEndingEarly) {
  PayloadWriter w;
  ASSERT_TRUE(w.writeMarker(nullptr) && w.writeHeader(nullptr));
  ASSERT_TRUE(w.writeUint16(8, nullptr) && w.writeRaw("appTitle", 8, nullptr));
  ASSERT_TRUE(w.writeUint16(20, nullptr) && w.writeRaw("short", 5, nullptr));
  EXPECT_EQ(run(w.bytes()), Outcome::kConfigurationUnreadable);
}

}  // namespace
}  // namespace qx
