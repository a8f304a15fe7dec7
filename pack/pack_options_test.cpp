/*
 * Runs parsePackArguments on whole command lines: a full create line checked field by field and
 * for payload-argument order, a table of malformed lines that must each fail with a message, the
 * chunk-size bounds, and the handling of --help and of operands.
 */
#include "pack/pack_options.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace qx {
namespace {

// Splits at every single space, so two spaces in a row give an empty argument and an empty line
// gives one empty argument; the test lines use single spaces only.
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= line.size()) {
    const size_t sp = line.find(' ', start);
    out.push_back(line.substr(start, sp == std::string::npos ? std::string::npos : sp - start));
    if (sp == std::string::npos) break;
    start = sp + 1;
  }
  return out;
}

TEST(PackOptions, CreateMapsOptionsToPayloadArgumentsInFixedOrder) {
  PackOptions o;
  std::string error;
  // Given out of order, with "=" and separate values mixed; --arg entries come last.
  ASSERT_TRUE(parsePackArguments(
      split("create --arg x=1=2 --unzip-to-temp --setup=./s.sh -o out.run --title T "
            "--caption=C --setup-params -q --unzip-dir %TEMP%/a --default-dir D --no-interface "
            "--finish-notifier --level 9 --chunk-size 64K --key-bits 128 --password pw dir"),
      &o, &error))
      << error;
  EXPECT_EQ(o.command, PackCommand::kCreate);
  EXPECT_EQ(o.operand, "dir");
  EXPECT_EQ(o.output, "out.run");
  EXPECT_EQ(o.level, 9);
  // "64K" is scaled by 1024 to 65536.
  EXPECT_EQ(o.chunkBytes, 64u * 1024);
  EXPECT_EQ(o.keyBits, 128u);
  EXPECT_EQ(o.passwordSource, PasswordSource::kArgument);
  EXPECT_EQ(o.setup, "./s.sh");
  // The order follows the option table, not the command line: --unzip-to-temp comes first on the
  // line but lands after finishNotifier, "-q" is the value of --setup-params rather than the quiet
  // flag, and x with value "1=2" from --arg comes last.
  const std::vector<PayloadArgument> expected = {
      {"appTitle", "T"},          {"appCaption", "C"},        {"setupFilename", "./s.sh"},
      {"setupParams", "-q"},      {"unzipDir", "%TEMP%/a"},   {"defaultDir", "D"},
      {"noInterface", "true"},    {"finishNotifier", "true"}, {"unzipToTemp", "true"},
      {"x", "1=2"}};
  EXPECT_EQ(o.arguments, expected);
}

TEST(PackOptions, RejectsMalformedCommandLines) {
  struct Case {
    const char* name;
    const char* line;
  };
  const Case cases[] = {
      {"unknown command", "pack dir"},
      {"create without -o", "create dir"},
      {"create without folder", "create -o out"},
      {"two operands", "create -o out a b"},
      {"value missing at end", "create dir -o"},
      {"level out of range", "create -o out --level 10 dir"},
      {"empty exclude pattern", "create -o out --exclude ./ dir"},
      {"a setting by its option and by --arg", "create -o out --title Y --arg appTitle=X dir"},
      {"level not a number", "create -o out --level fast dir"},
      {"chunk size 0", "create -o out --chunk-size 0 dir"},
      {"chunk size above the padded limit", "create -o out --chunk-size 2048560 dir"},
      {"chunk size with junk", "create -o out --chunk-size 1X dir"},
      {"key bits 512", "create -o out --key-bits 512 dir"},
      {"arg without name", "create -o out --arg =v dir"},
      {"arg without =", "create -o out --arg name dir"},
      {"flag given a value", "create -o out --no-interface=yes dir"},
      {"two password sources", "create -o out --password a --password-stdin dir"},
      {"empty password", "create -o out --password= dir"},
      {"create option on list", "list --title T f.run"},
      {"extract without -d", "extract f.run"},
      {"-d on test", "test -d x f.run"},
      {"unknown option", "test --frobnicate f.run"},
  };
  // Each case only has to fail with some non-empty message; the wording is not compared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackOptions o;
    std::string error;
    EXPECT_FALSE(parsePackArguments(split(c.line), &o, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(PackOptions, ChunkSizeAcceptsTheLargestPieceThatFitsAfterPadding) {
  PackOptions o;
  std::string error;
  // 2048559 is accepted and equals kMaxPieceBytes, while the rejected case above is one byte more.
  // The same PackOptions is reused because each parse resets it.
  ASSERT_TRUE(parsePackArguments(split("create -o out --chunk-size 2048559 dir"), &o, &error));
  EXPECT_EQ(o.chunkBytes, PayloadWriter::kMaxPieceBytes);
  ASSERT_TRUE(parsePackArguments(split("create -o out --chunk-size 1M dir"), &o, &error));
  EXPECT_EQ(o.chunkBytes, 1u << 20);
}

TEST(PackOptions, HelpWinsAnywhereAndOtherCommandsTakeTheirOptions) {
  PackOptions o;
  std::string error;
  // --help after other options still gives kHelp, because the scan for it runs before the command
  // and the options are read.
  ASSERT_TRUE(parsePackArguments(split("create -o out --help"), &o, &error));
  EXPECT_EQ(o.command, PackCommand::kHelp);
  ASSERT_TRUE(parsePackArguments(split("extract f.run -d out --password-file pw.txt"), &o, &error));
  EXPECT_EQ(o.command, PackCommand::kExtract);
  EXPECT_EQ(o.destination, "out");
  EXPECT_EQ(o.passwordSource, PasswordSource::kFile);
  EXPECT_EQ(o.passwordFile, "pw.txt");
  // After "--", a name that starts with '-' is taken as the operand instead of as an option.
  ASSERT_TRUE(parsePackArguments(split("list -- -odd-name.run"), &o, &error));
  EXPECT_EQ(o.operand, "-odd-name.run");
}

}  // namespace
}  // namespace qx
