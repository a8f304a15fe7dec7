// Byte consumers at the end of the deflate decoder and the codec stages. DataSink is the
// interface; FileDataSink forwards to an Output (a file or a DataBuffer); MemoryDataSink keeps
// the bytes and the size of each write in memory; NullDataSink counts and discards;
// RingDataSink holds what it takes in a StreamingBuffer ring until its owner passes it on (the
// codec stages are ring sinks, so that one stage can feed the next).
#pragma once

#include <cstdint>
#include <vector>

namespace qx {

class Output;
class ProgressMonitor;

class DataSink {
 public:
  DataSink() = default;
  // Forgets the monitor.
  virtual ~DataSink() = default;
  DataSink(const DataSink&) = delete;
  DataSink& operator=(const DataSink&) = delete;

  // Consumes n bytes at p. The base sink takes nothing and answers false.
  virtual bool writeBytes(const uint8_t* p, uint32_t n);
  // Bytes accepted so far (wraps at 2^32).
  virtual uint32_t totalWritten();
  // Bytes held back inside the sink (not yet passed on). The base answers 0.
  virtual uint32_t bufferedCount();
  // How many bytes the sink can take now, in *room. False (and *room untouched) when it cannot
  // say; the deflate decoder then stops. The base answers false.
  virtual bool roomAvailable(uint32_t* room);

  // Set by the producer when no more input will come.
  void markFinished() { finished_ = true; }
  bool isFinished() const { return finished_; }
  // Attaches an optional progress monitor (not owned; must outlive its use, may be null).
  void setMonitor(ProgressMonitor* monitor) { monitor_ = monitor; }

 protected:
  uint32_t written_ = 0;
  bool finished_ = false;
  ProgressMonitor* monitor_ = nullptr;
};

// Passes every write on to an Output. The first write the output does not take in full sets
// writeFailed and detaches the output, so every later write fails too.
class FileDataSink : public DataSink {
 public:
  FileDataSink() = default;
  ~FileDataSink() override = default;

  // Attaches the output (not owned; must outlive the sink's use, may be null).
  void setOutput(Output* out) { output_ = out; }

  // No output attached or p null with n > 0: false. n = 0: true without touching the output.
  // Otherwise writes the n bytes through the output; if it takes all of them, reports them to
  // the monitor (its abort answer is ignored), counts them and answers true; else sets
  // writeFailed, detaches the output and answers false.
  bool writeBytes(const uint8_t* p, uint32_t n) override;
  // Always true with *room = kUnlimitedRoom: an output takes what it is given or fails.
  bool roomAvailable(uint32_t* room) override;
  // True once a write was refused.
  bool writeFailed() const { return writeFailed_; }

  static constexpr uint32_t kUnlimitedRoom = 999999999u;

 private:
  Output* output_ = nullptr;
  bool writeFailed_ = false;
};

// Keeps everything written in memory, with the size of each write: for memory-to-memory
// inflation and for tests. Room is unlimited unless limited with setRoom; a write beyond a
// limit set with failAfter is refused (nothing kept).
class MemoryDataSink : public DataSink {
 public:
  MemoryDataSink() = default;
  ~MemoryDataSink() override = default;

  // Appends n bytes (n = 0 is a write too and is recorded). p null with n > 0: false.
  bool writeBytes(const uint8_t* p, uint32_t n) override;
  // *room = the room set with setRoom (unlimited by default); false after refuseRoom().
  bool roomAvailable(uint32_t* room) override;

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // The size of every write, in order.
  const std::vector<uint32_t>& pieces() const { return pieces_; }
  void setRoom(uint32_t room) { room_ = room; }
  void refuseRoom() { roomKnown_ = false; }
  // Writes after the first `numWrites` are refused.
  void failAfter(uint32_t numWrites) { failAfter_ = numWrites; }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<uint32_t> pieces_;
  uint32_t room_ = FileDataSink::kUnlimitedRoom;
  bool roomKnown_ = true;
  uint32_t failAfter_ = UINT32_MAX;
};

// Counts what it is given and keeps nothing. Room is unlimited.
class NullDataSink : public DataSink {
 public:
  bool writeBytes(const uint8_t* p, uint32_t n) override;
  bool roomAvailable(uint32_t* room) override;
};

// A ring buffer of bytes: what goes in at the write position comes out, in order, at the read
// position; both wrap at the end of the storage.
class StreamingBuffer {
 public:
  // No storage: capacity, free and used are 0.
  StreamingBuffer() = default;
  virtual ~StreamingBuffer();
  StreamingBuffer(const StreamingBuffer&) = delete;
  StreamingBuffer& operator=(const StreamingBuffer&) = delete;

  // Releases the storage; for n > 0 allocates n bytes: capacity = free = n, nothing held.
  void allocateRing(uint32_t n);
  // Takes min(n, free) bytes from p and answers that count. Into an empty ring the bytes go to
  // the start of the storage; otherwise after the held ones, wrapping once.
  uint32_t putBytes(const uint8_t* p, uint32_t n);
  // The held bytes in order as up to two regions: from the read position towards the end of the
  // storage, then (when more are held) from its start. Answers the number of regions (0 to 2);
  // the unused region is (null, 0). The bytes may be changed in place before they are consumed.
  int heldRegions(uint8_t** p1, uint32_t* n1, uint8_t** p2, uint32_t* n2);
  // Removes min(n, used) bytes at the read position.
  void consumeBytes(uint32_t n);

  uint32_t capacity() const { return capacity_; }
  uint32_t freeBytes() const { return free_; }
  uint32_t used() const { return used_; }

 private:
  uint8_t* data_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t free_ = 0;
  uint32_t writePos_ = 0;
  uint32_t used_ = 0;
  uint32_t readPos_ = 0;
};

// A sink that keeps what it takes in its ring, for its owner to pass on. It has no ring storage
// until the owner allocates it (ring().allocateRing).
class RingDataSink : public DataSink {
 public:
  RingDataSink() = default;
  ~RingDataSink() override = default;

  // Puts the bytes into the ring, counts the number accepted, tells the monitor of them (its
  // abort answer is ignored) and answers whether all were accepted.
  bool writeBytes(const uint8_t* p, uint32_t n) override;
  // The bytes the ring holds.
  uint32_t bufferedCount() override;
  // *room = the ring's free bytes; true when there is some.
  bool roomAvailable(uint32_t* room) override;

  StreamingBuffer& ring() { return ring_; }

 private:
  StreamingBuffer ring_;
};

}  // namespace qx
