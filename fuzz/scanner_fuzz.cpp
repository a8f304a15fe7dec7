// Fuzz target: qxpack's scanner against the stub's extractor on the same bytes (a payload, or
// anything before it: both search for the marker), with the password the seeds are made with.
//
// Properties checked on every input:
//  - A payload the scanner calls clean extracts to its end record, and the destination then
//    holds exactly what the scanner decoded: every directory, every file with the size the
//    scanner counted, and no other file.
//  - A payload the extractor stops in is never called clean.
//  - The extraction writes nothing beside its destination and creates no link.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>

#include "fuzz/payload_road.h"
#include "pack/payload_scanner.h"
#include "payload/payload_marker.h"

namespace {

namespace fs = std::filesystem;
using qx::fuzz::check;

constexpr char kInputName[] = "input.run";

void expectScannedTree(const qx::ScanReport& report, const fs::path& dest) {
  size_t files = 0;
  for (const qx::ScannedEntry& e : report.entries) {
    const fs::path p = dest / e.name;
    if (e.type == qx::kEntryTypeDirectory) {
      check(fs::is_directory(fs::symlink_status(p)), "a clean directory entry is extracted");
    } else if (e.type == qx::kEntryTypeFile) {
      ++files;
      check(fs::is_regular_file(fs::symlink_status(p)), "a clean file entry is extracted");
      check(fs::file_size(p) == e.size, "a clean file extracts to the size the scanner decoded");
    }
  }
  size_t found = 0;
  for (const auto& f : fs::recursive_directory_iterator(dest)) found += f.is_regular_file();
  check(found == files, "a clean payload extracts no file the scanner did not list");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qx::fuzz::Sandbox sandbox;
  const fs::path input = sandbox.root() / kInputName;
  std::ofstream(input, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  qx::ScanOptions options;
  options.password = qx::fuzz::kPayloadPassword;
  options.requireDecoding = true;
  qx::ScanReport report;
  const qx::ScanStatus status =
      qx::PayloadScanner().scan(input.string(), options, &report, nullptr);

  sandbox.enter();
  auto archive = std::make_unique<qx::SimpleArchive>();
  const bool complete = qx::fuzz::extractLikeTheStub(data, size, archive.get());
  if (status == qx::ScanStatus::kClean) {
    check(complete, "a payload the scanner calls clean extracts to its end record");
    expectScannedTree(report, sandbox.dest());
  }
  if (!complete) check(status != qx::ScanStatus::kClean, "an extraction that stops is damage");
  sandbox.leaveAndCheck(kInputName);
  return 0;
}
