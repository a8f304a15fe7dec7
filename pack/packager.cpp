#include "pack/packager.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "io/memory_data_source.h"
#include "pack/chunk_pipeline.h"
#include "pack/interrupt_cleanup.h"
#include "payload/integrity_record.h"
#include "payload/payload_marker.h"
#include "payload/payload_reader.h"
#include "payload/stub_signature.h"
#include "platform/tree_scan.h"

namespace qx {
namespace {

constexpr char kTempSuffix[] = ".qxpack-partial";
constexpr uint32_t kReadBytes = 1u << 20;
// rwxr-xr-x on a regular file, in bits 16-31 of the attributes as the platform layer takes it.
constexpr uint32_t kExecutableMode = 0100755;

bool fail(LogBase* log, const char* sentence, const char* name, const std::string& value) {
  logError(log, sentence);
  logData(log, name, value.c_str());
  return false;
}

bool failOs(LogBase* log, const char* sentence, const std::string& path) {
  const uint32_t err = platform::lastError();
  logError(log, sentence);
  logData(log, "path", path.c_str());
  logData(log, "osErrorInfo", platform::errorText(err).c_str());
  return false;
}

// Closes a handle when it goes out of scope.
struct HandleCloser {
  platform::FileHandle h;
  ~HandleCloser() {
    if (h != platform::kInvalidHandle) platform::closeFile(h);
  }
};

// An earlier self-extractor's stub lies within this many bytes of its start.
constexpr uint64_t kStubSearchBytes = 16u << 20;

// Reads a file into *out, up to `maxBytes` of it. False when it cannot be opened or read.
bool readFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>* out) {
  platform::FileHandle h =
      platform::createFile(path.c_str(), platform::kAccessRead, platform::kShareRead,
                           platform::Disposition::kOpenExisting, 0);
  if (h == platform::kInvalidHandle) return false;
  HandleCloser closer{h};
  out->clear();
  std::vector<uint8_t> buf(kReadBytes);
  while (out->size() < maxBytes) {
    uint32_t got = 0;
    if (!platform::readFile(h, buf.data(), uint32_t(buf.size()), &got)) return false;
    if (got == 0) break;
    out->insert(out->end(), buf.data(), buf.data() + got);
  }
  return true;
}

// The output's folder and the output's name and its temporary file's name in it: never packed,
// even when the output is written inside the folder being packed. None when the output's folder
// cannot be examined (writing there fails later with the reason).
std::vector<ReservedName> outputNames(const std::string& output, const std::string& tempPath) {
  const size_t slash = output.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : output.substr(0, slash);
  platform::NodeInfo info;
  if (!platform::getNodeInfo(dir.c_str(), true, &info)) return {};
  const auto base = [](const std::string& p) { return p.substr(p.rfind('/') + 1); };
  return {ReservedName{info.device, info.inode, base(output)},
          ReservedName{info.device, info.inode, base(tempPath)}};
}

}  // namespace

uint64_t markerOffsetAfterStub(const uint8_t* stub, size_t nBytes) {
  // The stub's own search, run over stub + marker.
  std::vector<uint8_t> all(stub, stub + nBytes);
  all.resize(nBytes + kPayloadMarkerBytes);
  payloadMarkerBytes(all.data() + nBytes);
  MemoryDataSource source;
  source.setSourceData(all.data(), uint32_t(all.size()));
  PayloadReader reader;
  reader.attach(&source);
  if (!reader.findMarker()) return all.size();
  return reader.payloadStart();
}

bool normaliseSetupName(const std::string& setup, std::string* name) {
  std::string n = setup;
  while (n.rfind("./", 0) == 0) n.erase(0, 2);
  if (n.empty() || n[0] == '/' || n.back() == '/') return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = n.find('/', start);
    const std::string part =
        n.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  *name = n;
  return true;
}

Packager::Packager()
    : open_([](const std::string& path) {
        return platform::createFile(path.c_str(), platform::kAccessRead, platform::kShareRead,
                                    platform::Disposition::kOpenExisting, 0);
      }) {}

bool Packager::create(const CreateSettings& s, CreateSummary* summary, LogBase* log) {
  *summary = CreateSummary();
  const std::string tempPath = s.output + kTempSuffix;
  TreeWalkOptions walk = s.walk;
  for (ReservedName& r : outputNames(s.output, tempPath)) walk.reserved.push_back(std::move(r));
  TreeWalker walker(walk);
  std::vector<TreeEntry> entries;
  if (!walker.walk(s.folder, &entries, log)) return false;
  summary->skippedLinks = walker.skippedLinks();
  if (!outputMayBeReplaced(walker, s.output, log)) return false;

  if (!s.setup.empty()) {
    std::string name;
    bool found = false;
    if (normaliseSetupName(s.setup, &name)) {
      for (const TreeEntry& e : entries) {
        found = found || (!e.isDirectory && !e.isLink && e.name == name);
      }
    }
    if (!found) {
      logError(log, "The setup program must be a file inside the folder, named relative to it");
      logData(log, "setup", s.setup.c_str());
      logData(log, "folder", s.folder.c_str());
      return false;
    }
  }

  std::vector<uint8_t> stub;
  if (!readFile(s.stub, UINT64_MAX, &stub)) {
    return failOs(log, "Failed to read the stub (give one with --stub PATH)", s.stub);
  }
  if (!holdsStubSignature(stub.data(), stub.size())) {
    return fail(log, "The stub is not a Quorvex stub program (it has no stub signature)", "stub",
                s.stub);
  }
  if (markerOffsetAfterStub(stub.data(), stub.size()) != stub.size()) {
    return fail(log,
                "The stub holds a payload marker of its own (is it a self-extractor already?)",
                "stub", s.stub);
  }

  // Armed before the temporary file is created; after the rename it names nothing any more.
  const InterruptCleanup cleanup(tempPath.c_str());
  const bool ok = writeAll(s, entries, tempPath, stub, summary, log);
  if (!ok) {
    platform::deleteFile(tempPath.c_str());
    return false;
  }
  if (!platform::renamePath(tempPath.c_str(), s.output.c_str())) {
    failOs(log, "Failed to move the finished file into place", s.output);
    platform::deleteFile(tempPath.c_str());
    return false;
  }
  return true;
}

bool Packager::outputMayBeReplaced(const TreeWalker& walker, const std::string& output,
                                   LogBase* log) {
  // The output's name was met in the tree: a file of it exists. Replacing an earlier
  // self-extractor is packing again; replacing anything else would destroy a source file.
  platform::NodeInfo info;
  if (!platform::getNodeInfo(output.c_str(), true, &info)) return true;
  for (const std::string& path : walker.reservedMet()) {
    platform::NodeInfo met;
    if (!platform::getNodeInfo(path.c_str(), true, &met) || met.device != info.device ||
        met.inode != info.inode) {
      continue;
    }
    std::vector<uint8_t> start;
    if (info.kind != platform::NodeKind::kRegular || !readFile(output, kStubSearchBytes, &start) ||
        !holdsStubSignature(start.data(), start.size())) {
      return fail(log,
                  "The output would replace a file of the folder being packed (choose another "
                  "name or a place outside the folder)",
                  "output", output);
    }
  }
  return true;
}

bool Packager::writeAll(const CreateSettings& s, const std::vector<TreeEntry>& entries,
                        const std::string& tempPath, const std::vector<uint8_t>& stub,
                        CreateSummary* summary, LogBase* log) {
  summary->stubBytes = stub.size();
  uint64_t totalBytes = 0;
  for (const TreeEntry& e : entries) totalBytes += e.size;

  {
    PayloadWriter writer;
    if (!writer.openFile(tempPath.c_str(), false, log)) return false;
    if (!s.password.empty()) writer.setPassword(s.password.c_str(), s.keyBits);
    if (!writer.writeRaw(stub.data(), stub.size(), log)) return false;
    // The integrity record covers the payload from its marker on, as it goes out.
    writer.startCrc();
    if (!writer.writeStart(s.arguments, log)) return false;

    ChunkPipeline::Settings ps;
    ps.level = s.level;
    ps.threads = s.threads;
    ps.password = s.password;
    ps.keyBits = s.keyBits;
    ChunkPipeline pipeline(&writer, ps);
    uint64_t doneBytes = 0;
    pipeline.setWrittenCallback([&](uint64_t n) {
      doneBytes += n;
      if (progress_) progress_(doneBytes, totalBytes);
    });

    for (const TreeEntry& e : entries) {
      if (e.isDirectory) {
        ++summary->numDirectories;
        const bool queued = pipeline.queueAction(
            [e](PayloadWriter& w, LogBase* l) {
              return w.addDirectory(e.name, e.writeTime, e.attributes, l);
            },
            log);
        if (!queued) return false;
        continue;
      }
      if (e.isLink) {
        ++summary->numLinks;
        if (!pipeline.queueAction(
                [e](PayloadWriter& w, LogBase* l) {
                  return w.addLink(e.name, e.linkTarget, e.writeTime, e.attributes, l);
                },
                log)) {
          return false;
        }
        continue;
      }
      ++summary->numFiles;
      platform::FileHandle h = open_(e.path);
      if (h == platform::kInvalidHandle) return failOs(log, "Failed to open file for reading", e.path);
      HandleCloser closer{h};
      if (!pipeline.queueAction(
              [e](PayloadWriter& w, LogBase* l) {
                return w.writeEntryHeader(kEntryTypeFile, e.name, e.writeTime, e.attributes, l);
              },
              log)) {
        return false;
      }
      // Read the file in pieces until its end, whatever size it had when listed. A piece is
      // allocated for the bytes the listing promised plus one (a short read then shows the
      // end): most files are far smaller than a piece, and a whole piece's worth of fresh
      // memory for each would cost more than reading them.
      // Once the file proves longer than listed, whole pieces again.
      uint64_t listedLeft = e.size;
      bool grew = false;
      for (;;) {
        const size_t room =
            grew ? s.chunkBytes : size_t(std::min<uint64_t>(s.chunkBytes, listedLeft + 1));
        std::vector<uint8_t> piece(room);
        size_t have = 0;
        while (have < room) {
          uint32_t got = 0;
          if (!platform::readFile(h, piece.data() + have, uint32_t(room - have), &got)) {
            return failOs(log, "Failed to read file", e.path);
          }
          if (got == 0) break;
          have += got;
        }
        if (have == 0) break;
        piece.resize(have);
        summary->contentBytes += have;
        grew = grew || have > listedLeft;
        listedLeft -= std::min<uint64_t>(listedLeft, have);
        const bool last = have < room;
        if (!pipeline.queuePiece(std::move(piece), log)) return false;
        if (last) break;
      }
      if (!pipeline.queueAction(
              [](PayloadWriter& w, LogBase* l) { return w.writeChunkEnd(l); }, log)) {
        return false;
      }
    }
    if (!pipeline.queueAction([](PayloadWriter& w, LogBase* l) { return w.writeEndRecord(l); },
                              log) ||
        !pipeline.finish(log)) {
      return false;
    }
    summary->payloadBytes = writer.bytesWritten() - stub.size();
    IntegrityRecord record;
    record.payloadBytes = summary->payloadBytes;
    record.payloadCrc = writer.crc();
    uint8_t bytes[kIntegrityRecordBytes];
    encodeIntegrityRecord(record, bytes);
    if (!writer.writeRaw(bytes, sizeof bytes, log) || !writer.closeFile(log)) return false;
    summary->outputBytes = writer.bytesWritten();
  }
  const uint32_t executable =
      platform::kAttrArchive | (kExecutableMode << platform::kUnixModeShift);
  if (!platform::setFileAttributes(tempPath.c_str(), executable)) {
    return failOs(log, "Failed to make the output executable", tempPath);
  }
  return true;
}

}  // namespace qx
