// The library's diagnostic sink. Operations that can fail take an optional LogBase* last and
// describe a failure as one fixed English sentence followed by named data items. LogBase itself
// discards everything; LogNull is the explicit do-nothing sink; LogRecorder keeps what it is
// told, for tests and for tools that show the library's reasons.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qx {

class LogBase {
 public:
  virtual ~LogBase() = default;

  // Records an error sentence. Always true.
  virtual bool logError(const char* text);
  // Records an informational sentence (a failure the operation tolerates). Always true.
  virtual bool logInfo(const char* text);
  // Records a named data item belonging to the last sentence. Always true.
  virtual bool logData(const char* name, const char* value);
};

// The sink an operation substitutes for a null log so that it can log unconditionally.
class LogNull : public LogBase {
 public:
  ~LogNull() override = default;
};

// Helpers that accept a null log, so call sites need no test of their own.
inline void logError(LogBase* log, const char* text) {
  if (log) log->logError(text);
}
inline void logInfo(LogBase* log, const char* text) {
  if (log) log->logInfo(text);
}
inline void logData(LogBase* log, const char* name, const char* value) {
  if (log) log->logData(name, value);
}

// Keeps every call in order. Each entry is one of "error", "info" or "data" with its texts.
class LogRecorder : public LogBase {
 public:
  struct Entry {
    std::string kind;   // "error", "info" or "data"
    std::string text;   // the sentence, or the data item's name
    std::string value;  // the data item's value; empty for sentences
  };

  bool logError(const char* text) override;
  bool logInfo(const char* text) override;
  bool logData(const char* name, const char* value) override;

  const std::vector<Entry>& entries() const { return entries_; }
  // The sentences (errors and infos) in order.
  std::vector<std::string> sentences() const;
  // True when some error sentence equals `text`.
  bool hasError(const std::string& text) const;
  // The value of the first data item named `name`, or empty.
  std::string dataValue(const std::string& name) const;
  // One line per entry ("error: ...", "info: ...", "data: name=value"), for messages.
  std::string dump() const;
  void clear() { entries_.clear(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace qx
