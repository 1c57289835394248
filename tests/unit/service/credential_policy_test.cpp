// The credential rules one event at a time; credential_rules_test.cpp walks every sequence.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/credential_policy.h"

namespace kestrane {
namespace {

SearchReport read_port(std::optional<uint16_t> port, bool elevated = false) {
  SearchReport report;
  report.port_file = port;
  report.elevated = elevated;
  return report;
}

TEST(ClassifyAnswer, OnlyFourHundredOneAndThreeRefuse) {
  EXPECT_EQ(classify_answer(200), AnswerClass::Accepted);
  for (const int status : {401, 403}) EXPECT_EQ(classify_answer(status), AnswerClass::Refused);
  for (const int status : {204, 302, 400, 404, 500, 503}) {
    EXPECT_EQ(classify_answer(status), AnswerClass::Other) << status;
  }
}

// Which events allow a copy after the start's copy has been used.
TEST(CredentialPolicy, ACopyIsAllowedOnlyByANewReason) {
  struct Case {
    const char* name;
    std::vector<SearchReport> searches_after_start;
    std::vector<std::pair<std::string, AnswerClass>> answers;
    bool allowed;
  };
  const Case cases[] = {
      {"nothing new", {read_port(9993)}, {}, false},
      {"the port file appeared", {read_port(std::nullopt), read_port(9993)}, {}, true},
      {"the port file changed", {read_port(9994)}, {}, true},
      {"the port file went away", {read_port(std::nullopt)}, {}, false},
      {"a token refused", {}, {{"a", AnswerClass::Refused}}, true},
      {"another answer", {}, {{"a", AnswerClass::Other}}, false},
      {"refused, then accepted", {}, {{"a", AnswerClass::Refused}, {"b", AnswerClass::Accepted}},
       false},
      {"a copy ran for the change", {read_port(9994), read_port(9994, true)}, {}, false},
      {"a copy ran in the search that saw the change", {read_port(9994, true)}, {}, false},
  };
  for (const Case& c : cases) {
    CredentialPolicy policy;
    EXPECT_TRUE(policy.next_query().allow_elevation) << c.name;  // the start's copy
    policy.on_search(read_port(9993, true));
    for (const SearchReport& report : c.searches_after_start) policy.on_search(report);
    for (const auto& [token, answer] : c.answers) policy.on_answer(token, answer);
    EXPECT_EQ(policy.next_query().allow_elevation, c.allowed) << c.name;
  }
}

TEST(CredentialPolicy, EachRefusedTokenGetsOneCopyAndAllArePassedOver) {
  CredentialPolicy policy;
  policy.on_search(read_port(9993));
  policy.on_answer("a", AnswerClass::Refused);
  policy.on_answer("b", AnswerClass::Refused);
  CredentialQuery query = policy.next_query();
  EXPECT_EQ(query.passed_over, (std::set<std::string>{"a", "b"}));
  EXPECT_TRUE(query.allow_elevation);
  policy.on_search(read_port(9993, true));  // the copy ran for both
  policy.on_answer("a", AnswerClass::Refused);
  EXPECT_FALSE(policy.next_query().allow_elevation);
  policy.on_answer("c", AnswerClass::Refused);
  EXPECT_TRUE(policy.next_query().allow_elevation);

  // An accepted token clears what is passed over, not what was copied for.
  policy.on_search(read_port(9993, true));
  policy.on_answer("c", AnswerClass::Accepted);
  EXPECT_TRUE(policy.next_query().passed_over.empty());
  policy.on_answer("a", AnswerClass::Refused);
  EXPECT_FALSE(policy.next_query().allow_elevation);
}

TEST(CredentialPolicy, WithoutPromptsNothingAllowsACopy) {
  CredentialPolicy policy;
  policy.forbid_prompts();
  EXPECT_FALSE(policy.next_query().allow_elevation);
  policy.on_search(read_port(9993));
  policy.on_search(read_port(9994));
  policy.on_answer("a", AnswerClass::Refused);
  EXPECT_FALSE(policy.next_query().allow_elevation);
  EXPECT_EQ(policy.next_query().passed_over, (std::set<std::string>{"a"}));
}

}  // namespace
}  // namespace kestrane
