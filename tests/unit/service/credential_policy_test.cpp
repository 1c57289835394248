// The credential rules one event at a time; credential_rules_test.cpp walks every sequence.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/credential_policy.h"

namespace kestrane {
namespace {

using Clock = CredentialPolicy::Clock;
using namespace std::chrono_literals;
// A fixed instant that the tests pass in, alone or with an offset, so an hour's wait is checked
// without waiting.
const Clock::time_point kStart = Clock::time_point{} + 24h;

// Builds what one search reports back to the policy. An empty port stands for a port file that
// gave no port, and fell_back, as the cases below use it, for a search that found only refused
// tokens.
SearchReport read_port(std::optional<uint16_t> port, ElevatedCopy copy = ElevatedCopy::NotRun,
                       bool fell_back = false) {
  SearchReport report;
  report.port_file = port;
  report.copy = copy;
  report.fell_back = fell_back;
  return report;
}

// A policy with prompts switched on. Without allow_prompts() no event allows a copy, as the last
// test checks, so the expectations of an allowed copy depend on it.
CredentialPolicy tray_policy() {
  CredentialPolicy policy;
  policy.allow_prompts();
  return policy;
}

TEST(ClassifyAnswer, OnlyFourHundredOneAndThreeRefuse) {
  EXPECT_EQ(classify_answer(200), AnswerClass::Accepted);
  for (const int status : {401, 403}) EXPECT_EQ(classify_answer(status), AnswerClass::Refused);
  // 204 is a success status and still counts as Other, so it neither clears a refusal nor causes
  // one.
  for (const int status : {204, 302, 400, 404, 500, 503}) {
    EXPECT_EQ(classify_answer(status), AnswerClass::Other) << status;
  }
}

TEST(SettlePoll, AnAcceptanceOutweighsARefusalInTheSamePoll) {
  // The first argument says that some endpoint accepted the token, the second that some endpoint
  // refused it.
  EXPECT_EQ(settle_poll(true, true), AnswerClass::Accepted);
  EXPECT_EQ(settle_poll(true, false), AnswerClass::Accepted);
  EXPECT_EQ(settle_poll(false, true), AnswerClass::Refused);
  EXPECT_EQ(settle_poll(false, false), AnswerClass::Other);
}

// Which events allow a copy after the start's copy has been used.
TEST(CredentialPolicy, ACopyIsAllowedOnlyByANewReason) {
  struct Case {
    const char* name;
    // All searches of a case are fed in before its answers, so a row cannot interleave the two.
    std::vector<SearchReport> searches_after_start;
    std::vector<std::pair<std::string, AnswerClass>> answers;
    bool allowed;
  };
  // A missing port does not replace the last one read: after 9993, an empty read followed by 9993
  // is no change, while an empty read followed by 9994 is one.
  const Case cases[] = {
      {"nothing new", {read_port(9993)}, {}, false},
      {"the port file changed", {read_port(9994)}, {}, true},
      {"the port file went away", {read_port(std::nullopt)}, {}, false},
      {"the port file read empty while it was rewritten",
       {read_port(std::nullopt), read_port(9993)}, {}, false},
      {"the port file came back with another port", {read_port(std::nullopt), read_port(9994)},
       {}, true},
      {"a token refused", {}, {{"a", AnswerClass::Refused}}, true},
      {"another answer", {}, {{"a", AnswerClass::Other}}, false},
      {"refused, then accepted", {}, {{"a", AnswerClass::Refused}, {"b", AnswerClass::Accepted}},
       false},
      {"a copy ran for the change", {read_port(9994), read_port(9994, ElevatedCopy::Ran)}, {},
       false},
      {"a copy ran in the search that saw the change", {read_port(9994, ElevatedCopy::Ran)}, {},
       false},
      {"the prompt for the change was declined",
       {read_port(9994), read_port(9994, ElevatedCopy::NotStarted)}, {}, false},
  };
  for (const Case& c : cases) {
    CredentialPolicy policy = tray_policy();
    EXPECT_TRUE(policy.next_query(kStart).allow_elevation) << c.name;  // the start's copy
    // Uses up the start's copy and makes 9993 the known port, so each row measures only what
    // follows.
    policy.on_search(read_port(9993, ElevatedCopy::Ran), kStart);
    for (const SearchReport& report : c.searches_after_start) policy.on_search(report, kStart);
    for (const auto& [token, answer] : c.answers) policy.on_answer(token, answer);
    // Long after: no waiting copy either.
    EXPECT_EQ(policy.next_query(kStart + 1h).allow_elevation, c.allowed) << c.name;
  }
}

TEST(CredentialPolicy, EachRefusedTokenGetsOneCopyAndAllArePassedOver) {
  CredentialPolicy policy = tray_policy();
  policy.on_search(read_port(9993), kStart);
  policy.on_answer("a", AnswerClass::Refused);
  policy.on_answer("b", AnswerClass::Refused);
  CredentialQuery query = policy.next_query(kStart);
  // Refusals add up: the second one does not push the first out of the set.
  EXPECT_EQ(query.passed_over, (std::set<std::string>{"a", "b"}));
  EXPECT_TRUE(query.allow_elevation);
  policy.on_search(read_port(9993, ElevatedCopy::Ran), kStart);  // the copy ran for both
  // This token has already had its copy, so refusing it again is no new reason; "c" below has not.
  policy.on_answer("a", AnswerClass::Refused);
  EXPECT_FALSE(policy.next_query(kStart).allow_elevation);
  policy.on_answer("c", AnswerClass::Refused);
  EXPECT_TRUE(policy.next_query(kStart).allow_elevation);

  // An accepted token clears what is passed over, not what was copied for.
  policy.on_search(read_port(9993, ElevatedCopy::Ran), kStart);
  policy.on_answer("c", AnswerClass::Accepted);
  EXPECT_TRUE(policy.next_query(kStart).passed_over.empty());
  // If the acceptance had also wiped the record of copies, this refusal would look like a first
  // one and allow another prompt.
  policy.on_answer("a", AnswerClass::Refused);
  EXPECT_FALSE(policy.next_query(kStart).allow_elevation);
}

// A copy that ran and brought back only refused tokens: one more, a minute later at the
// earliest, and never a third; nothing of the kind after a declined prompt, after a copy
// that brought a usable token, or once a token is accepted.
TEST(CredentialPolicy, ACopyThatBroughtOnlyRefusedTokensMayRunOnceMoreAMinuteLater) {
  struct Case {
    const char* name;
    ElevatedCopy copy;
    bool fell_back;
    // Token "b" is accepted between the copy and the next refusal of "a", which cancels the second
    // copy.
    bool accepted_meanwhile;
    bool once_more;
  };
  const Case cases[] = {
      {"ran, brought only refused tokens", ElevatedCopy::Ran, true, false, true},
      {"declined", ElevatedCopy::NotStarted, true, false, false},
      {"ran, brought a usable token", ElevatedCopy::Ran, false, false, false},
      {"ran, then a token was accepted", ElevatedCopy::Ran, true, true, false},
  };
  for (const Case& c : cases) {
    CredentialPolicy policy = tray_policy();
    policy.on_search(read_port(9993), kStart);
    policy.on_answer("a", AnswerClass::Refused);
    ASSERT_TRUE(policy.next_query(kStart).allow_elevation) << c.name;
    policy.on_search(read_port(9993, c.copy, c.fell_back), kStart);
    if (c.accepted_meanwhile) policy.on_answer("b", AnswerClass::Accepted);
    // A repeated refusal allows nothing by itself, so a copy allowed below can come only from the
    // retry.
    policy.on_answer("a", AnswerClass::Refused);
    // The wait counts from the search that reported the copy, and its end is inclusive: 59 seconds
    // is too early, 60 is enough.
    EXPECT_FALSE(policy.next_query(kStart + 59s).allow_elevation) << c.name;
    EXPECT_EQ(policy.next_query(kStart + 60s).allow_elevation, c.once_more) << c.name;
    if (!c.once_more) continue;
    // The retry also brings only refused tokens. If it earned a retry of its own, that would be
    // due at 121 seconds and the query at one hour would allow it.
    policy.on_search(read_port(9993, ElevatedCopy::Ran, true), kStart + 61s);
    EXPECT_FALSE(policy.next_query(kStart + 1h).allow_elevation) << c.name << ": a third copy";
  }
}

TEST(CredentialPolicy, ByDefaultNothingAllowsACopy) {
  CredentialPolicy policy;
  EXPECT_FALSE(policy.next_query(kStart).allow_elevation);
  policy.on_search(read_port(9993), kStart);
  // A changed port and a first refusal each allow a copy once prompts are on; here neither does.
  policy.on_search(read_port(9994), kStart);
  policy.on_answer("a", AnswerClass::Refused);
  EXPECT_FALSE(policy.next_query(kStart).allow_elevation);
  // Refused tokens are still passed over without prompts, so the search can move on to another
  // token.
  EXPECT_EQ(policy.next_query(kStart).passed_over, (std::set<std::string>{"a"}));
}

}  // namespace
}  // namespace kestrane
