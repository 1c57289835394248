/*
 * Checks the path of a joined network from a helper's output to the service queue, and the slots
 * that hold one dialog process each. A table pins how find_join_result cuts the id out of text;
 * the next tests drive run_join_prompt and start_join with scripted runners in place of a real
 * prompt, then look at the running flag, the queued posts and the pending joins. The last test
 * walks a slot through open, check and terminate with a fake child, so no process is launched.
 */
#include "app/dialog_processes.h"

#include <chrono>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

namespace kestrane {
namespace {

struct JoinCase {
  // Becomes the last part of the GoogleTest name, so it must be unique in the table and made of
  // letters, digits or underscores.
  const char* name;
  std::string output;
  // Empty when the output must yield no id.
  std::optional<std::string> id;
};

class FindJoinResultTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(FindJoinResultTest, Finds) { EXPECT_EQ(find_join_result(GetParam().output), GetParam().id); }

// The id is the 16 bytes after the marker, counted in bytes and not in characters. In
// MultiByteEndingOnBoundary 13 ASCII bytes and one three-byte character make exactly 16, so the
// cut is valid UTF-8 and is kept; 15 bytes before the end of the text give no id.
INSTANTIATE_TEST_SUITE_P(
    Table, FindJoinResultTest,
    ::testing::Values(
        JoinCase{"Plain", "!!!JOIN0123456789abcdef\n", "0123456789abcdef"},
        JoinCase{"TextBeforeMarker", "noise\r\nmore!!!JOIN0123456789abcdef\n", "0123456789abcdef"},
        JoinCase{"FirstOfTwoLines", "!!!JOINaaaaaaaaaaaaaaaa\n!!!JOINbbbbbbbbbbbbbbbb\n",
                 "aaaaaaaaaaaaaaaa"},
        JoinCase{"NoLineEndNeeded", "!!!JOIN0123456789abcdef", "0123456789abcdef"},
        JoinCase{"FifteenCharactersAtTheEnd", "!!!JOIN0123456789abcde", std::nullopt},
        JoinCase{"NoMarker", "JOIN0123456789abcdef\n", std::nullopt},
        JoinCase{"Empty", "", std::nullopt},
        // 15 ASCII bytes and the first byte of a three-byte character: the 16-byte cut
        // falls inside the character.
        JoinCase{"CutInsideCharacter", "!!!JOIN012345678901234\xE5\x8A\xA0\n", std::nullopt},
        JoinCase{"MultiByteEndingOnBoundary", "!!!JOIN0123456789012\xE5\x8A\xA0\n",
                 "0123456789012\xE5\x8A\xA0"},
        JoinCase{"InvalidBytesBeforeMarkerReplaced", "\xFF!!!JOIN0123456789abcdef",
                 "0123456789abcdef"}),
    [](const auto& info) { return std::string(info.param.name); });

class NoTransport : public HttpTransport {
 public:
  // The count lives outside the transport, because make_transport builds a new object on each
  // call.
  int* requests;
  explicit NoTransport(int* r) : requests(r) {}
  std::optional<HttpResponse> request(std::string_view, const std::string&, const std::string&,
                                      const std::string*) override {
    ++*requests;
    return HttpResponse{200, "{}"};
  }
};

// Declared before app, requests outlives the client whose transports point at it.
struct State {
  int requests = 0;
  AppState app;
  State() {
    ServiceEnvironment deps;
    // Captures this, so a State must stay where it was constructed; a copy or a move would leave
    // the transports counting in the old object.
    deps.make_transport = [this] { return std::make_unique<NoTransport>(&requests); };
    deps.load_credentials = [](const CredentialQuery&) { return CredentialOutcome{Credentials{"tok", 9993}}; };
    deps.load_saved_networks = [] { return Json::object(); };
    deps.store_saved_networks = [](const Json&) {};
    app = make_app_state(create_service_client({"status"}, std::move(deps)),
                         std::make_shared<std::atomic<bool>>(false));
  }
  // Returns a copy taken inside with, which the tests can read after the call has ended.
  std::deque<PendingPost> posts() {
    return app.client->with([](ServiceClient& c) { return c.pending_posts(); });
  }
};

TEST(RunJoinPrompt, QueuesTheJoinAndShowsItPending) {
  State s;
  // The test calls run_join_prompt directly, so it sets the flag itself; otherwise the check that
  // it is cleared would prove nothing.
  s.app.join_running->store(true);
  run_join_prompt(s.app.join_running, s.app.client, s.app.pending_joins, [] {
    return JoinPromptRun{JoinPromptRun::Outcome::Finished, "!!!JOIN0123456789abcdef\n"};
  });
  EXPECT_FALSE(s.app.join_running->load());
  const auto posts = s.posts();
  // Stops the test here when nothing was queued, since posts[0] on an empty deque is undefined.
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].path, "network/0123456789abcdef");
  EXPECT_EQ(posts[0].body, "{}");
  EXPECT_EQ(s.app.pending_joins->with([](auto& p) { return p; }),
            std::vector<std::string>{"0123456789abcdef"});
  // The deadline is already reached, so the call does not block and reports a signal given
  // earlier.
  EXPECT_TRUE(s.app.client->refresh.wait_until(std::chrono::steady_clock::now()).writes)
      << "the refresh thread is woken to send the join";
}

TEST(RunJoinPrompt, CancelFailureAndMissingPath) {
  State s;
  // Finished with empty output stands for a cancelled prompt. Like Failed, it clears the flag and
  // queues nothing.
  for (auto outcome : {JoinPromptRun::Outcome::Finished, JoinPromptRun::Outcome::Failed}) {
    s.app.join_running->store(true);
    run_join_prompt(s.app.join_running, s.app.client, s.app.pending_joins,
                    [&] { return JoinPromptRun{outcome, ""}; });
    EXPECT_FALSE(s.app.join_running->load());
  }
  s.app.join_running->store(true);
  run_join_prompt(s.app.join_running, s.app.client, s.app.pending_joins,
                  [] { return JoinPromptRun{JoinPromptRun::Outcome::NoProgramPath, ""}; });
  // Unlike the two outcomes above, a missing program path leaves the flag set.
  EXPECT_TRUE(s.app.join_running->load());
  EXPECT_TRUE(s.posts().empty());
}

TEST(RunJoinPrompt, AHelperThreadThatCannotStartIsAFailedStart) {
  State s;
  s.app.join_running->store(true);
  run_join_prompt(s.app.join_running, s.app.client, s.app.pending_joins, []() -> JoinPromptRun {
    // The error std::thread reports when the system cannot start a thread. It must not escape
    // run_join_prompt, and the flag must still be cleared.
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  EXPECT_FALSE(s.app.join_running->load());
  EXPECT_TRUE(s.posts().empty());
}

TEST(StartJoin, OnePromptAtATime) {
  State s;
  std::atomic<int> runs{0};
  std::atomic<bool> release{false};
  // Blocks until release is set, which happens after both start_join calls. The test would hang if
  // start_join ran the prompt on the calling thread.
  const JoinPromptRunner runner = [&] {
    ++runs;
    while (!release.load()) std::this_thread::yield();
    return JoinPromptRun{JoinPromptRun::Outcome::Finished, ""};
  };
  int brought_to_front = 0;
  const auto bring_to_front = [&] { ++brought_to_front; };
  start_join(s.app, runner, bring_to_front);
  EXPECT_EQ(brought_to_front, 0);
  start_join(s.app, runner, bring_to_front);
  EXPECT_EQ(brought_to_front, 1) << "the open prompt comes forward instead";
  // The runner refers to this test's locals, so the loop below waits for the flag to fall before
  // they go out of scope.
  release.store(true);
  while (s.app.join_running->load()) std::this_thread::yield();
  EXPECT_EQ(runs.load(), 1);
}

struct FakeChild : ChildProcess {
  std::optional<bool> ended = false;
  // Owned by the test, so the exit codes can still be read after the slot has destroyed the child.
  std::vector<uint32_t>* terminated;
  int brought_to_front = 0;
  explicit FakeChild(std::vector<uint32_t>* t) : terminated(t) {}
  std::optional<bool> has_ended() override { return ended; }
  void terminate(uint32_t code) override { terminated->push_back(code); }
  void bring_to_front() override { ++brought_to_front; }
};

TEST(DialogSlots, OneChildPerSlotUntilItEnds) {
  DialogSlot slot;
  std::vector<uint32_t> terminated;
  std::vector<std::vector<std::string>> launches;
  // Points at a child the slot owns, so it is valid only until the slot drops that child; the next
  // launch sets it again.
  FakeChild* last = nullptr;
  const DialogLauncher launch = [&](const std::vector<std::string>& args) {
    launches.push_back(args);
    auto child = std::make_unique<FakeChild>(&terminated);
    last = child.get();
    return child;
  };
  open_dialog(slot, {"about", "1.2.3"}, launch);
  EXPECT_EQ(last->brought_to_front, 0);
  open_dialog(slot, {"about", "1.2.3"}, launch);
  EXPECT_EQ(launches.size(), 1u);
  EXPECT_EQ(last->brought_to_front, 1) << "the open one comes forward instead";

  check_slot(slot);  // still running
  last->ended = std::nullopt;
  check_slot(slot);  // the system could not tell: kept
  // The arguments differ from the first call, yet nothing is launched: the occupied slot decides,
  // not what is asked for.
  open_dialog(slot, {"about"}, launch);
  EXPECT_EQ(launches.size(), 1u);

  last->ended = true;
  check_slot(slot);
  open_dialog(slot, {"about"}, launch);
  EXPECT_EQ(launches.size(), 2u);

  // Closed with no pass of the tray's loop since: the entry still opens a new one.
  last->ended = true;
  open_dialog(slot, {"about"}, launch);
  EXPECT_EQ(launches.size(), 3u);

  terminate_slot(slot);
  // Only the third child is terminated, with code 1; the two that had already ended add no entry.
  EXPECT_EQ(terminated, std::vector<uint32_t>{1});
  terminate_slot(slot);  // empty now
  EXPECT_EQ(terminated.size(), 1u);

  // A launch that fails leaves the slot empty, so the entry can be chosen again.
  DialogSlot other;
  open_dialog(other, {"moon"}, [](const std::vector<std::string>&) { return nullptr; });
  EXPECT_FALSE(other.with([](std::unique_ptr<ChildProcess>& c) { return bool(c); }));
}

}  // namespace
}  // namespace kestrane
