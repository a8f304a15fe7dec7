#include "pack/chunk_pipeline.h"

#include <algorithm>

#include "crypto/rijndael.h"
#include "crypto/secure_memory.h"
#include "pack/deflate_chunk_compressor.h"
#include "payload/chunk_maker.h"
#include "payload/payload_key.h"

namespace qx {
namespace {

// Pieces queued per worker: enough that a worker never waits for the writer, few enough that
// memory stays at a few pieces per core.
constexpr size_t kPiecesPerWorker = 3;

}  // namespace

ChunkPipeline::ChunkPipeline(PayloadWriter* writer, const Settings& settings)
    : writer_(writer), settings_(settings) {
  const uint32_t n = std::max<uint32_t>(1, settings_.threads);
  maxInFlight_ = kPiecesPerWorker * n;
  workers_.reserve(n);
  for (uint32_t i = 0; i < n; ++i) workers_.emplace_back([this] { workerLoop(); });
}

ChunkPipeline::~ChunkPipeline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    todo_.clear();
  }
  workAvailable_.notify_all();
  for (std::thread& t : workers_) t.join();
  secureWipe(settings_.password.data(), settings_.password.size());
}

void ChunkPipeline::workerLoop() {
  // Each worker keys its own cipher and owns its compressor: Rijndael2 keeps its key schedule
  // in the object.
  std::unique_ptr<Rijndael2> cipher;
  if (!settings_.password.empty()) {
    cipher = std::make_unique<Rijndael2>();
    keyPayloadCipher(settings_.password.c_str(), settings_.keyBits, cipher.get());
  }
  DeflateChunkCompressor compressor(settings_.level);
  ChunkMaker maker(settings_.level > 0 ? &compressor : nullptr, cipher.get());
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      workAvailable_.wait(lock, [this] { return stopping_ || !todo_.empty(); });
      if (stopping_) return;
      job = std::move(todo_.front());
      todo_.pop_front();
    }
    job->made = maker.makeChunk(job->piece.data(), job->piece.size(), &job->chunk, nullptr);
    std::vector<uint8_t>().swap(job->piece);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job->done = true;
    }
    jobDone_.notify_all();
  }
}

bool ChunkPipeline::queueAction(Action action, LogBase* log) {
  if (failed_) return false;
  items_.push_back(Item{std::move(action), nullptr});
  return drain(maxInFlight_, log);
}

bool ChunkPipeline::queuePiece(std::vector<uint8_t>&& piece, LogBase* log) {
  if (failed_) return false;
  if (piece.empty() || piece.size() > PayloadWriter::kMaxPieceBytes) {
    logError(log, "Piece size out of range");
    logData(log, "nBytes", std::to_string(piece.size()).c_str());
    failed_ = true;
    return false;
  }
  auto job = std::make_shared<Job>();
  job->pieceBytes = piece.size();
  job->piece = std::move(piece);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    todo_.push_back(job);
  }
  workAvailable_.notify_one();
  items_.push_back(Item{nullptr, std::move(job)});
  ++inFlight_;
  // Leave room for the next piece: at most maxInFlight_ - 1 stay queued.
  return drain(maxInFlight_ - 1, log);
}

bool ChunkPipeline::finish(LogBase* log) { return drain(0, log) && !failed_; }

bool ChunkPipeline::drain(size_t keepInFlight, LogBase* log) {
  while (!items_.empty() && !failed_) {
    Item& front = items_.front();
    if (front.job) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!front.job->done) {
        if (inFlight_ <= keepInFlight) return true;  // nothing ready; room is left
        jobDone_.wait(lock, [&] { return front.job->done; });
      }
    }
    if (!writeItem(front, log)) failed_ = true;
    if (front.job) --inFlight_;
    items_.pop_front();
  }
  return !failed_;
}

bool ChunkPipeline::writeItem(Item& item, LogBase* log) {
  if (item.action) return item.action(*writer_, log);
  Job& job = *item.job;
  // The chunk is finished here, so the writer must not compress or encrypt it again: header
  // and bytes go out as they are.
  if (!job.made) {
    logError(log, "Chunk is too large");
    return false;
  }
  if (!writer_->writeRaw(job.chunk.data(), job.chunk.size(), log)) return false;
  if (written_) written_(job.pieceBytes);
  return true;
}

}  // namespace qx
