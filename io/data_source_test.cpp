/*
 * Tests the DataSource contract: a bare subclass gets the base answers, and a file source and a
 * memory source over the same six bytes behave alike. They refuse empty requests without using up
 * data, and when the monitor aborts they still deliver and count that read's bytes, fail it, and
 * let the next read resume.
 */
#include "io/data_source.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "text/log_base.h"

namespace qx {
namespace {

class BareSource : public DataSource {};

TEST(DataSource, BaseHasNothingToGive) {
  BareSource src;
  char buf[4];
  // Preset to 99 so the checks prove the base writes 0 rather than leaving the outputs untouched.
  uint32_t n = 99, skipped = 99;
  EXPECT_FALSE(src.readSource(buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(src.endOfStream());
  EXPECT_FALSE(src.seekTo(0, nullptr));
  EXPECT_FALSE(src.findUint32(1, &skipped, nullptr));
  EXPECT_EQ(skipped, 0u);
  EXPECT_EQ(src.monitor(), nullptr);
}

// Asks to stop at every percent event while `abort` is set.
class AbortingSink : public ProgressEvent {
 public:
  bool abort = true;
  int events = 0;
  // Counts percent events only; heartbeats get the same abort answer but are not counted.
  void onPercentDone(uint32_t, bool* flag) override {
    ++events;
    *flag = abort;
  }
  void onHeartbeat(bool* flag) override { *flag = abort; }
};

// The same behaviour from both kinds of source over the text "abcdef".
class BothSources : public ::testing::Test {
 protected:
  static constexpr const char* kText = "abcdef";

  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the buffer then holds the new directory's
    // name.
    std::string pattern = (std::filesystem::temp_directory_path() / "qxsrcXXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/text";
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, kText, 6), 6);
    ::close(fd);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  struct Kind {
    const char* name;
    std::function<std::unique_ptr<DataSource>()> make;
  };
  // Each factory builds a fresh source, so each loop pass starts at offset 0 with nothing
  // delivered.
  std::vector<Kind> kinds() {
    return {
        {"file",
         [this] {
           auto src = std::make_unique<FileDataSource>();
           src->attachOwnedHandle(platform::createFile(path_.c_str(), platform::kAccessRead,
                                                       platform::kShareRead,
                                                       platform::Disposition::kOpenExisting, 0));
           return std::unique_ptr<DataSource>(std::move(src));
         }},
        {"memory",
         [] {
           auto src = std::make_unique<MemoryDataSource>();
           src->setSourceData(kText, 6);
           return std::unique_ptr<DataSource>(std::move(src));
         }},
    };
  }

  std::string dir_;
  std::string path_;
};

TEST_F(BothSources, RefuseEmptyRequestsWithoutConsuming) {
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.name);
    auto src = k.make();
    char buf[8] = {};
    uint32_t n = 99;
    // A null buffer and a zero count are refused and report 0, yet consume nothing: the full read
    // below still returns all six bytes.
    EXPECT_FALSE(src->readSource(nullptr, 4, &n, nullptr));
    EXPECT_EQ(n, 0u);
    n = 99;
    EXPECT_FALSE(src->readSource(buf, 0, &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(src->endOfStream());
    ASSERT_TRUE(src->readSource(buf, 8, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), kText);
  }
}

TEST_F(BothSources, MonitorAbortFailsTheReadAfterDelivering) {
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.name);
    AbortingSink sink;
    ProgressMonitor monitor;
    monitor.setTotal(6);
    monitor.setEventSink(&sink);
    auto src = k.make();
    src->setMonitor(&monitor);
    LogRecorder log;

    char buf[8] = {};
    uint32_t n = 0;
    // The read fails, yet buf holds "abc", counted by both the source and the monitor; deliver
    // logs exactly one entry, an info.
    EXPECT_FALSE(src->readSource(buf, 3, &n, &log));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(src->bytesDelivered(), 3u);
    EXPECT_EQ(monitor.done(), 3);
    EXPECT_TRUE(monitor.wasAborted());
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].kind, "info");
    EXPECT_EQ(log.entries()[0].text, "Aborted by application");

    sink.abort = false;  // the read goes on where the aborted one stopped
    EXPECT_TRUE(src->readSource(buf, 8, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "def");
    EXPECT_EQ(monitor.done(), 6);
    // Each three-byte read produced one percent event.
    EXPECT_EQ(sink.events, 2);
  }
}

}  // namespace
}  // namespace qx
