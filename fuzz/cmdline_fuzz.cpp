// Fuzz target: the stub's command line: the option walk of -unzipDir and -log over a whole text
// (split at blanks and tabs, as Windows hands it over) and over ready-made words, and the
// recognition of the stub's own options. Every "/" of the input is made "_", so that the log
// files it names are made in the target's own scratch folder, which is emptied after each input.
//
// Properties checked on every input:
//  - The text and its words split by hand (each blank or tab ends a word, consecutive ones give
//    empty words) set the same destination and open a log alike.
//  - The destination taken from -unzipDir holds no quote.
//  - The stub's own option is the same whether it comes as text or as the first word.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/own_options.h"
#include "app/settings.h"
#include "fuzz/fuzz_check.h"

namespace {

namespace fs = std::filesystem;
using qx::fuzz::check;

struct Parsed {
  std::string unzipDir;
  bool logOpen = false;
  qx::RunMode mode = qx::RunMode::kInteractive;
};

template <typename Parse>
Parsed parse(Parse&& walk) {
  qx::ScopedFrontEnd scope;
  walk();
  Parsed p;
  p.unzipDir = scope.get().settings.unzipDir.getString();
  p.logOpen = scope.get().log != nullptr;
  p.mode = qx::chooseRunMode();
  qx::closeLog();
  return p;
}

std::vector<std::string> splitAtBlanks(const std::string& text, bool keepEmpty) {
  std::vector<std::string> words(1);
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      words.emplace_back();
    } else {
      words.back() += c;
    }
  }
  if (!keepEmpty) std::erase(words, std::string());
  return words;
}

// The target's scratch folder, current while an input runs and emptied after it.
const fs::path& scratch() {
  static const fs::path dir = [] {
    std::string tmpl = fs::temp_directory_path().string() + "/qxfuzz_cmdline_XXXXXX";
    check(mkdtemp(tmpl.data()) != nullptr, "the scratch folder is made");
    return fs::path(tmpl);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& dir = scratch();
  // libFuzzer reads its corpus relative to the directory it started in.
  const fs::path home = fs::current_path();
  fs::current_path(dir);
  std::string text(reinterpret_cast<const char*>(data), size);
  for (char& c : text) {
    if (c == '/') c = '_';
    if (c == '\0') c = ' ';
  }
  const Parsed fromText = parse([&] { qx::parseCommandLine(text.c_str()); });
  const Parsed fromWords = parse([&] { qx::parseCommandTokens(splitAtBlanks(text, true)); });
  check(fromText.unzipDir == fromWords.unzipDir, "text and words set the same destination");
  check(fromText.logOpen == fromWords.logOpen, "text and words open a log alike");
  check(fromText.mode == fromWords.mode, "text and words choose the same run mode");
  check(fromText.unzipDir.find_first_of("\"'") == std::string::npos,
        "the destination holds no quote");

  qx::CommandArgs asText;
  asText.text = text.c_str();
  qx::CommandArgs asWords;
  asWords.tokens = splitAtBlanks(text, false);
  const qx::OwnOptions ownText = qx::parseOwnOptions(asText);
  const qx::OwnOptions ownWords = qx::parseOwnOptions(asWords);
  check(ownText.action == ownWords.action && ownText.noExec == ownWords.noExec &&
            ownText.passwordFile == ownWords.passwordFile &&
            ownText.passwordStdin == ownWords.passwordStdin &&
            ownText.numTokens == ownWords.numTokens,
        "our own options are the same as text and as words");

  fs::current_path(home);
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
  return 0;
}
