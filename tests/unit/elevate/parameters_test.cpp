/*
 * Checks the exact parameter string that build_parameters makes from a list of arguments, and how
 * an ElevatedRun reports success or a reason for failure. In the table each argument brings its
 * own leading space, so an empty list gives an empty string. Backslashes are doubled just in the
 * arguments that get quotes.
 */
#include "elevate/elevated.h"

#include <gtest/gtest.h>

namespace kestrane {
namespace {

struct ParamCase {
  // Becomes the suffix of the generated test name, so it must be unique and hold no spaces or
  // punctuation.
  const char* name;
  std::vector<std::string> args;
  std::string expected;
};

class BuildParametersTest : public ::testing::TestWithParam<ParamCase> {};

TEST_P(BuildParametersTest, Builds) {
  EXPECT_EQ(build_parameters(GetParam().args), GetParam().expected);
}

// In TrailingBackslashWithSpace the last backslash is doubled too; left single, it would escape
// the closing quote.
INSTANTIATE_TEST_SUITE_P(
    Table, BuildParametersTest,
    ::testing::Values(
        ParamCase{"NoArguments", {}, ""},
        ParamCase{"EmptyArgument", {""}, " \"\""},
        ParamCase{"PlainPathKeepsSingleBackslashes", {"copy_authtoken", "C:\\Users\\ana"},
                  " copy_authtoken C:\\Users\\ana"},
        ParamCase{"SpaceQuotesAndDoublesBackslashes", {"C:\\Users\\Ana Li"},
                  " \"C:\\\\Users\\\\Ana Li\""},
        ParamCase{"TabQuotes", {"a\tb"}, " \"a\tb\""},
        ParamCase{"InnerQuoteEscaped", {"say \"hi\""}, " \"say \\\"hi\\\"\""},
        ParamCase{"QuoteAloneIsQuoted", {"\""}, " \"\\\"\""},
        ParamCase{"TrailingBackslashWithSpace", {"C:\\a b\\"}, " \"C:\\\\a b\\\\\""},
        ParamCase{"OrbitArguments", {"-q", "orbit", "0123abcdef", "0123abcdef"},
                  " -q orbit 0123abcdef 0123abcdef"},
        ParamCase{"InvalidUtf8Replaced", {"a\xFF"}, " a\xEF\xBF\xBD"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ElevatedRun, FailureReasonIsTheWriteErrorOrThePrefixedCode) {
  EXPECT_TRUE((ElevatedRun{0, ""}).succeeded());
  EXPECT_FALSE((ElevatedRun{-1, ""}).succeeded());
  // Without an exit code the write error is the whole reason, and the prefix "x" below is dropped.
  EXPECT_FALSE((ElevatedRun{std::nullopt, "Access is denied."}).succeeded());
  EXPECT_EQ((ElevatedRun{-1, ""}).failure_reason("命令行返回错误码 "), "命令行返回错误码 -1");
  EXPECT_EQ((ElevatedRun{2, ""}).failure_reason("执行返回错误码 "), "执行返回错误码 2");
  EXPECT_EQ((ElevatedRun{std::nullopt, "Access is denied."}).failure_reason("x"),
            "Access is denied.");
}

}  // namespace
}  // namespace kestrane
