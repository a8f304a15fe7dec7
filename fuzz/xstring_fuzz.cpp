// Fuzz target: XString operations. The input is a program of operations on one XString under
// one ANSI code page (layout in fuzz/xstring_program.h).
//
// Properties checked after every step:
//  - Every form can be read, and getNumChars agrees with the form it measures.
//  - A text set from UTF-8 and read as UTF-16 gives what the converter gives directly.
//  - isAnsiOk answers the same twice in a row.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/xstring_program.h"
#include "platform/codepage.h"
#include "text/data_buffer.h"
#include "text/encoding_convert.h"
#include "text/xstring.h"

namespace {

using qx::XString;

using namespace qx::fuzz;  // the program's operations

// Reads the program's input step by step.
class Program {
 public:
  Program(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool done() const { return p_ >= end_; }
  uint8_t byte() { return done() ? 0 : *p_++; }
  // A length byte, then up to that many bytes (fewer when the input ends).
  std::string text() {
    size_t n = byte();
    n = std::min(n, static_cast<size_t>(end_ - p_));
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// Text as a C string: ends at its first NUL, as the setters read it.
std::string cString(const std::string& s) { return std::string(s.c_str()); }

// Text as UTF-16 units (two bytes each, the last odd byte dropped), ending at the first 0 unit.
std::u16string wide(const std::string& s) {
  std::u16string w;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    const char16_t u = static_cast<char16_t>(static_cast<uint8_t>(s[i]) |
                                             (static_cast<uint8_t>(s[i + 1]) << 8));
    if (u == 0) break;
    w.push_back(u);
  }
  return w;
}

std::u16string utf16Of(const std::string& utf8) {
  qx::DataBuffer out;
  qx::EncodingConvert().convert(qx::EncodingConvert::kCodePageUtf8,
                                qx::EncodingConvert::kCodePageUtf16Le, utf8.data(),
                                static_cast<int>(utf8.size()), out);
  return std::u16string(reinterpret_cast<const char16_t*>(out.getData()), out.getSize() / 2);
}

void checkForms(XString& x) {
  const bool ansiValid = x.peekAnsi() != nullptr;
  const int numChars = x.getNumChars();
  if (ansiValid) {
    check(numChars == static_cast<int>(std::strlen(x.peekAnsi())),
          "getNumChars of an ANSI text is its length in bytes");
  } else {
    check(numChars == static_cast<int>(std::char_traits<char16_t>::length(x.getUtf16())),
          "getNumChars is the number of UTF-16 units");
  }
  const bool ok = x.isAnsiOk();
  check(x.isAnsiOk() == ok, "isAnsiOk answers the same twice");
  check(x.getAnsi() != nullptr && x.getUtf8() != nullptr && x.getUtf16() != nullptr,
        "every form can be read");
}

void step(Program& program, XString& x) {
  switch (program.byte() % kNumXStringOps) {
    case kSetAnsi:
      x.setFromAnsi(program.text().c_str());
      break;
    case kSetUtf8: {
      const std::string s = cString(program.text());
      x.setFromUtf8(s.c_str());
      check(std::u16string(x.getUtf16()) == utf16Of(s),
            "UTF-16 of a UTF-8 text is the converter's");
      break;
    }
    case kSetWide:
      x.setFromWide(wide(program.text()).c_str());
      break;
    case kClear:
      x.clear();
      check(x.getNumChars() == 0 && *x.getUtf8() == '\0', "a cleared text is empty");
      break;
    case kGetAnsi:
      x.getAnsi();
      break;
    case kGetUtf8:
      x.getUtf8();
      break;
    case kGetUtf16:
      x.getUtf16();
      break;
    case kIsAnsiOk:
      x.isAnsiOk();
      break;
    case kNumChars:
      x.getNumChars();
      break;
    case kAppendAnsi:
      x.appendAnsi(program.text().c_str());
      break;
    case kAppendUtf8:
      x.appendUtf8(program.text().c_str());
      break;
    case kAppendWide:
      x.appendWide(wide(program.text()).c_str());
      break;
    case kAppendXString: {
      XString other;
      other.setFromUtf8(program.text().c_str());
      if (program.byte() & 1) other.getAnsi();
      x.appendXString(other);
      break;
    }
    case kReplaceChar: {
      const char from = static_cast<char>(program.byte());
      const char to = static_cast<char>(program.byte());
      if (to == '\0') break;  // a NUL inside the text would make its C-string form shorter
      x.replaceChar(from, to);
      break;
    }
    case kCopy: {
      XString copy(x);
      check(std::u16string(copy.getUtf16()) == std::u16string(x.getUtf16()),
            "a copy holds the same text");
      x = copy;
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Program program(data, size);
  qx::platform::setAnsiCodePageOverride(
      kXStringAnsiCodePages[program.byte() % std::size(kXStringAnsiCodePages)]);
  XString x;
  while (!program.done()) {
    step(program, x);
    XString probe(x);  // the checks make every form valid; the program goes on with x as it is
    checkForms(probe);
  }
  return 0;
}
