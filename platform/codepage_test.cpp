/*
 * Checks the POSIX code page mapping at three levels: character set names, locale names, and
 * ansiCodePage reading LC_ALL, LC_CTYPE and LANG, together with the test override. The environment
 * cases rely on ScopedEnv restoring each variable after every case.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace qx::platform {
namespace {

TEST(AnsiCodePage, CharsetNames) {
  struct Case {
    const char* charset;
    uint32_t codePage;
  };
  // Only ISO-8859 1..9, 13 and 15 have tables, so -10, -16 and "ISO-8859-1x" give 65001;
  // "iso88591" and "ISO_8859-9" show that case, "-" and "_" are ignored; CP932 and KOI8-R have no
  // table.
  const Case cases[] = {
      {"ISO-8859-1", 28591},  {"iso88591", 28591},    {"ISO_8859-9", 28599},
      {"ISO-8859-13", 28603}, {"iso8859-15", 28605},  {"ISO-8859-10", 65001},
      {"ISO-8859-16", 65001}, {"CP1250", 1250},        {"windows-1258", 1258},
      {"cp1259", 65001},      {"CP437", 437},          {"IBM850", 850},
      {"ibm-866", 866},       {"CP869", 869},          {"CP932", 65001},
      {"UTF-8", 65001},       {"utf8", 65001},         {"KOI8-R", 65001},
      {"ANSI_X3.4-1968", 65001}, {"", 65001},          {"ISO-8859-1x", 65001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    EXPECT_EQ(codePageFromCharset(c.charset), c.codePage);
  }
  EXPECT_EQ(codePageFromCharset(nullptr), kCodePageUtf8);
}

TEST(AnsiCodePage, LocaleNames) {
  struct Case {
    const char* locale;
    uint32_t codePage;
  };
  const Case cases[] = {
      {"de_DE.ISO-8859-15@euro", 28605}, {"pl_PL.ISO-8859-2", 28592}, {"ru_RU.CP1251", 1251},
      {"en_US.UTF-8", 65001},            {"en_US", 65001},            {"C", 65001},
      {"POSIX", 65001},                  {"C.UTF-8", 65001},          {"", 65001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(codePageFromLocale(c.locale), c.codePage);
  }
}

// Sets or unsets one environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // old_ stays empty when the variable was unset, so the destructor can tell unsetting apart
    // from restoring an empty value.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AnsiCodePage, EnvironmentPrecedenceAndOverride) {
  struct Case {
    const char* name;
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    uint32_t codePage;
  };
  const Case cases[] = {
      {"LC_ALL wins", "fr_FR.ISO-8859-1", "ru_RU.CP1251", "el_GR.ISO-8859-7", 28591},
      {"then LC_CTYPE", nullptr, "ru_RU.CP1251", "el_GR.ISO-8859-7", 1251},
      {"empty counts as unset", "", "", "el_GR.ISO-8859-7", 28597},
      {"then LANG", nullptr, nullptr, "tr_TR.ISO-8859-9", 28599},
      {"nothing set", nullptr, nullptr, nullptr, 65001},
      {"UTF-8 locale", nullptr, "en_US.UTF-8", "fr_FR.ISO-8859-1", 65001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All three variables are set per case and restored at the end of the iteration; "empty counts
    // as unset" passes two empty values to reach LANG's ISO-8859-7, giving 28590 + 7 = 28597.
    ScopedEnv all("LC_ALL", c.lcAll), ctype("LC_CTYPE", c.lcCtype), lang("LANG", c.lang);
    EXPECT_EQ(ansiCodePage(), c.codePage);
    // 1252 wins over the environment; 0 removes it, and the locale's answer returns.
    setAnsiCodePageOverride(1252);
    EXPECT_EQ(ansiCodePage(), 1252u);
    setAnsiCodePageOverride(0);
    EXPECT_EQ(ansiCodePage(), c.codePage);
  }
}

}  // namespace
}  // namespace qx::platform
