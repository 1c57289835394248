#include "dialogs/join_prompt.h"

#include <gtest/gtest.h>

namespace kestrane {
namespace {

struct FilterCase {
  const char* name;
  std::string input;
  std::string expected;
};

class FilterNetworkId : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterNetworkId, KeepsOnlyWhatCanBeAnId) {
  const std::string filtered = filter_network_id(GetParam().input);
  EXPECT_EQ(filtered, GetParam().expected);
  EXPECT_EQ(filter_network_id(filtered), filtered) << "filtering twice changes nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Table, FilterNetworkId,
    ::testing::Values(
        FilterCase{"Empty", "", ""},
        FilterCase{"UpperCaseHexIsLowered", "0123456789ABCDEF", "0123456789abcdef"},
        FilterCase{"SeparatorsDropped", "0123 4567-89ab:cdef", "0123456789abcdef"},
        FilterCase{"LongInputKeepsFirstSixteen", "0123456789abcdef0123", "0123456789abcdef"},
        FilterCase{"LettersPastFDropped", "8056c2e21cGHIJKLMNOPQRSTUVWXYZghxyz000001",
                   "8056c2e21c000001"},
        FilterCase{"FifteenDigitsStayShort", "0123456789abcde", "0123456789abcde"},
        FilterCase{"SurroundingWhiteSpace", " \t8056c2e21c000001\r\n", "8056c2e21c000001"},
        // Full-width digits and letters, Kelvin sign (lower case "k"), dotted capital I
        // (lower case "i" + combining dot), Greek and CJK: none of them lower-cases into
        // 0-9a-f, so each vanishes without taking the digits beside it.
        FilterCase{"NonAsciiDropped",
                   "\xEF\xBC\x91\xEF\xBC\xA1" "a\xE2\x84\xAA" "b\xC4\xB0" "c\xCE\x91" "d\xE4\xB8\xAD" "e",
                   "abcde"},
        FilterCase{"InvalidUtf8BytesDropped", "\xFF\xC3" "1\x80" "2", "12"}),
    [](const auto& info) { return info.param.name; });

TEST(JoinResultLine, IsMarkerIdAndLineFeed) {
  EXPECT_EQ(join_result_line("0123456789abcdef"), "!!!JOIN0123456789abcdef\n");
}

}  // namespace
}  // namespace kestrane
