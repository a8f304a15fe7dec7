// Byte consumers at the end of the deflate decoder and the codec stages. DataSink is the
// interface; FileDataSink forwards to an Output (a file or a DataBuffer); MemoryDataSink keeps
// the bytes and the size of each write in memory; NullDataSink counts and discards.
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

}  // namespace qx
