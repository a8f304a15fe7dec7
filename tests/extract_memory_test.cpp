// Peak memory of an extraction: a payload whose single chunk of about 256 KB inflates to 256 MiB
// is extracted in a child process, whose peak resident set must stay far below the file's size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "io/file_data_source.h"
#include "io/file_system.h"
#include "payload/payload_writer.h"
#include "payload/simple_archive.h"
#include "platform/platform.h"

#if defined(__SANITIZE_ADDRESS__)
#define QX_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_UNDER_ASAN 1
#endif
#endif

namespace qx {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kInflatedBytes = 256ull << 20;
constexpr long kPeakLimitKb = 32 * 1024;

// Raw deflate of kInflatedBytes zero bytes, fed to zlib a slice at a time so that the test's own
// process never holds the inflated data either.
std::vector<uint8_t> deflatedZeros() {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<uint8_t> zeros(1 << 16, 0), out;
  uint8_t buf[1 << 16];
  for (uint64_t fed = 0; fed <= kInflatedBytes; fed += zeros.size()) {
    const bool last = fed == kInflatedBytes;
    z.next_in = zeros.data();
    z.avail_in = last ? 0 : static_cast<uInt>(zeros.size());
    do {
      z.next_out = buf;
      z.avail_out = sizeof buf;
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

// The "VmHWM" line of /proc/self/status in kB, or -1.
long peakResidentKb() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  }
  std::fclose(f);
  return kb;
}

// In the child: extracts every entry of the payload at `payloadPath` into the current directory.
bool extractPayload(const std::string& payloadPath) {
  std::unique_ptr<FileDataSource> source(createFileDataSource(payloadPath.c_str(), nullptr));
  if (!source) return false;
  SimpleArchive archive;
  archive.setSource(source.get());
  if (!archive.findPayloadMarker() || !archive.readHeader() || !archive.readArguments()) {
    return false;
  }
  for (;;) {
    bool done = false;
    if (!archive.extractNextEntry(done, nullptr)) return false;
    if (done) return true;
  }
}

TEST(ExtractMemory, PeakDoesNotGrowWithInflatedSize) {
#ifdef QX_UNDER_ASAN
  GTEST_SKIP() << "shadow memory makes resident sizes meaningless under AddressSanitizer";
#endif
  std::string tmpl = platform::tempFolder() + "qx_extract_mem_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path sandbox = tmpl;
  const fs::path payload = sandbox / "payload.bin";
  const fs::path dest = sandbox / "dest";
  fs::create_directory(dest);

  const std::vector<uint8_t> stream = deflatedZeros();
  ASSERT_LT(stream.size(), kMaxChunkDataBytes);
  {
    PayloadWriter w;
    ASSERT_TRUE(w.openFile(payload.c_str(), false, nullptr));
    ASSERT_TRUE(w.writeStart({}, nullptr));
    ASSERT_TRUE(w.writeEntryHeader(kEntryTypeFile, "big.bin", platform::kFileTimeUnixEpoch,
                                   platform::kAttrArchive, nullptr));
    ASSERT_TRUE(w.writeCompressedChunk(stream.data(), stream.size(), nullptr));
    ASSERT_TRUE(w.writeChunkEnd(nullptr));
    ASSERT_TRUE(w.writeEndRecord(nullptr));
    ASSERT_TRUE(w.closeFile(nullptr));
  }

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    // The child starts with the parent's resident pages; writing 5 to clear_refs sets the peak
    // back to what is resident now, so the figure covers the extraction alone.
    const int cr = open("/proc/self/clear_refs", O_WRONLY);
    if (cr >= 0) {
      (void)!write(cr, "5", 1);
      close(cr);
    }
    long result[2] = {0, -1};
    if (chdir(dest.c_str()) == 0) result[0] = extractPayload(payload.string()) ? 1 : 0;
    result[1] = peakResidentKb();
    (void)!write(fds[1], result, sizeof result);
    _exit(0);
  }
  close(fds[1]);
  long result[2] = {0, -1};
  const ssize_t got = read(fds[0], result, sizeof result);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof result));

  EXPECT_EQ(result[0], 1) << "extraction failed";
  EXPECT_EQ(fs::file_size(dest / "big.bin"), kInflatedBytes);
  ASSERT_GT(result[1], 0) << "no peak figure from /proc";
  RecordProperty("PeakResidentKb", std::to_string(result[1]));
  std::printf("chunk of %zu bytes inflated to %llu bytes; peak resident %ld kB\n", stream.size(),
              static_cast<unsigned long long>(kInflatedBytes), result[1]);
  EXPECT_LT(result[1], kPeakLimitKb);
  fs::remove_all(sandbox);
}

}  // namespace
}  // namespace qx
