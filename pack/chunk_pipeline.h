// ChunkPipeline turns file pieces into finished chunks on worker threads and hands everything
// to a PayloadWriter in the order it was queued. Each piece becomes its chunk through a
// ChunkMaker (payload/chunk_maker.h), as the writer's own pieces do, so pieces are independent
// and can be done in any order; the writer still receives them in queue order, so the payload
// is the same byte for byte whatever the number of threads.
//
// Workers share nothing but the job queue (guarded by one mutex): each owns its compressor and
// its cipher. The writer is touched only by the thread that queues.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "payload/payload_writer.h"
#include "text/log_base.h"

namespace qx {

class ChunkPipeline {
 public:
  // A step that writes through the writer (an entry header, a chunk end, ...).
  using Action = std::function<bool(PayloadWriter&, LogBase*)>;
  // Called after each chunk is written, with the size of its piece.
  using WrittenCallback = std::function<void(uint64_t pieceBytes)>;

  struct Settings {
    int32_t level = 6;     // compression level 0-9; 0 stores every piece
    uint32_t threads = 1;  // worker threads, at least 1
    std::string password;  // empty: no encryption
    uint32_t keyBits = 256;
  };

  // Starts the workers. `writer` must outlive the pipeline.
  ChunkPipeline(PayloadWriter* writer, const Settings& settings);
  // Stops the workers; chunks still queued are dropped without being written. The password is
  // wiped.
  ~ChunkPipeline();
  ChunkPipeline(const ChunkPipeline&) = delete;
  ChunkPipeline& operator=(const ChunkPipeline&) = delete;

  void setWrittenCallback(WrittenCallback cb) { written_ = std::move(cb); }

  // Queues a writer step after everything queued so far. False when an earlier write failed
  // (nothing more is written after a failure).
  bool queueAction(Action action, LogBase* log);
  // Queues one piece of a file (1 to PayloadWriter::kMaxPieceBytes bytes) as the next chunk.
  // May wait for earlier chunks to be written, so that only a few pieces are held at once.
  // False when an earlier write failed or the piece is too large.
  bool queuePiece(std::vector<uint8_t>&& piece, LogBase* log);
  // Writes everything still queued. False when any write failed.
  bool finish(LogBase* log);

  // What one piece becomes; public for the workers' helper and tests.
  struct Job {
    std::vector<uint8_t> piece;  // input, freed once done
    std::vector<uint8_t> chunk;  // header and data as they go into the payload
    bool made = false;           // false: the chunk would be too large
    uint64_t pieceBytes = 0;
    bool done = false;  // guarded by the pipeline's mutex
  };

 private:
  struct Item {
    Action action;             // set for a writer step
    std::shared_ptr<Job> job;  // set for a chunk
  };

  void workerLoop();
  // Writes the oldest queued items; with `wait`, waits for chunks that are not done yet,
  // until at most `keepInFlight` chunks remain queued.
  bool drain(size_t keepInFlight, LogBase* log);
  bool writeItem(Item& item, LogBase* log);

  PayloadWriter* writer_;
  Settings settings_;
  WrittenCallback written_;
  bool failed_ = false;
  size_t maxInFlight_;
  size_t inFlight_ = 0;    // chunks in items_
  std::deque<Item> items_;  // queue order; only the queueing thread touches it

  std::mutex mutex_;
  std::condition_variable workAvailable_;
  std::condition_variable jobDone_;
  std::deque<std::shared_ptr<Job>> todo_;  // guarded by mutex_
  bool stopping_ = false;                  // guarded by mutex_
  std::vector<std::thread> workers_;
};

}  // namespace qx
