/*
 * Implements the sinks. The base methods ignore their arguments and answer true. The recorder
 * appends one entry per call, turning null texts into empty strings, and its lookups scan the
 * entries in call order.
 */
#include "text/log_base.h"

namespace qx {

bool LogBase::logError(const char*) { return true; }
bool LogBase::logInfo(const char*) { return true; }
bool LogBase::logData(const char*, const char*) { return true; }

// The null test is needed because a std::string cannot be built from a null pointer.
bool LogRecorder::logError(const char* text) {
  entries_.push_back({"error", text ? text : "", ""});
  return true;
}

bool LogRecorder::logInfo(const char* text) {
  entries_.push_back({"info", text ? text : "", ""});
  return true;
}

bool LogRecorder::logData(const char* name, const char* value) {
  entries_.push_back({"data", name ? name : "", value ? value : ""});
  return true;
}

std::vector<std::string> LogRecorder::sentences() const {
  std::vector<std::string> out;
  for (const auto& e : entries_) {
    if (e.kind != "data") out.push_back(e.text);
  }
  return out;
}

bool LogRecorder::hasError(const std::string& text) const {
  for (const auto& e : entries_) {
    if (e.kind == "error" && e.text == text) return true;
  }
  return false;
}

// The first matching item wins. A name that is absent and a value that is empty both give "".
std::string LogRecorder::dataValue(const std::string& name) const {
  for (const auto& e : entries_) {
    if (e.kind == "data" && e.text == name) return e.value;
  }
  return "";
}

std::string LogRecorder::dump() const {
  std::string out;
  for (const auto& e : entries_) {
    out += e.kind + ": " + e.text;
    if (e.kind == "data") out += "=" + e.value;
    out += "\n";
  }
  return out;
}

}  // namespace qx
