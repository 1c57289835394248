// The rules of what the tray tells the shell, driven through every sequence of events up to a
// length, with the shell accepting or refusing each call, against the invariants their header
// states. The walk keeps its own account of what the shell was told and answered; it does not
// restate the rules' bookkeeping.

#include "native/tray_shell_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

enum Event {
  kQueue,
  kShown,
  kTimedOut,
  kClicked,
  kTaskbarCreated,
  kAddTimer,
  kShowWaitOver,
  kIconChanged,
  kClose,
  kEventCount
};
const char* const kEventNames[] = {"queue",     "shown",           "timed out",
                                   "clicked",   "taskbar created", "add timer",
                                   "wait over", "icon changed",    "close"};

// Notices are numbered 1, 2, ... in the order queued; the number is both the message and the
// click context.
void* as_pointer(int id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id)); }
int as_id(const void* p) { return static_cast<int>(reinterpret_cast<intptr_t>(p)); }

constexpr int kMaxNotices = 40;

// What the walk knows from outside: the calls made and answered, the events sent.
struct Account {
  bool icon_taken = false;        // the shell accepted NIM_ADD (or the probe) since it last lost it
  bool add_just_refused = false;  // the last call was a refused NIM_ADD
  bool version_owed = false;      // taken anew, NIM_SETVERSION not yet made
  bool change_owed = false;       // the image or tip changed while taken, not yet told
  bool add_owed = false;          // a new shell announced itself: NIM_ADD at once
  bool closed = false;
  bool deleted = false;
  int queued = 0;  // notices 1..queued were accepted by tray_shell_queue
  int out = 0;     // the notice with the shell (taken, not reported gone or lost)
  bool out_shown = false;
  bool taken[kMaxNotices + 1] = {};  // the shell took it at least once
  // and its turn is over: reported gone, shown before the shell lost the icon, or never
  // reported shown within the wait
  bool done[kMaxNotices + 1] = {};
  int first_taken_last = 0;  // the highest notice the shell has taken
};

// Messages the rules gave back, in order; the walk truncates it on the way back up.
std::vector<int> g_released;
std::string g_path;  // the events of the sequence being checked, for failure messages

void record_release(void* message) {
  const int id = as_id(message);
  for (int r : g_released) ASSERT_NE(r, id) << g_path << ": notice " << id << " given back twice";
  g_released.push_back(id);
}

bool released(int id) {
  for (int r : g_released) {
    if (r == id) return true;
  }
  return false;
}

struct Node {
  TrayShellState s;
  Account a;
};

void lose_icon(Account& a) {
  if (a.out != 0 && a.out_shown) a.done[a.out] = true;
  a.icon_taken = false;
  a.version_owed = false;
  a.change_owed = false;
  a.out = 0;
}

// The call the rules decide now, checked against what the shell has been told.
void check_call(const Node& n, TrayShellCall call) {
  const Account& a = n.a;
  EXPECT_EQ(tray_shell_next(&n.s), call) << "asking twice gives the same answer";
  if (a.deleted) {
    ADD_FAILURE() << "a call after NIM_DELETE: " << call;
    return;
  }
  if (a.closed) {
    EXPECT_EQ(call, TRAY_CALL_DELETE) << "after close only NIM_DELETE";
    return;
  }
  switch (call) {
    case TRAY_CALL_ADD: EXPECT_FALSE(a.icon_taken) << "NIM_ADD for an icon the shell holds"; break;
    case TRAY_CALL_FIND:
      EXPECT_TRUE(a.add_just_refused) << "a probing NIM_MODIFY not right after a refused add";
      break;
    case TRAY_CALL_SET_VERSION:
    case TRAY_CALL_MODIFY:
      EXPECT_TRUE(a.icon_taken) << "call " << call << " before the shell took the icon";
      break;
    case TRAY_CALL_BALLOON: {
      EXPECT_TRUE(a.icon_taken) << "a balloon before the shell took the icon";
      EXPECT_EQ(a.out, 0) << "a second balloon while one is with the shell";
      const TrayNotice* notice = tray_shell_next_notice(&n.s);
      ASSERT_NE(notice, nullptr);
      // The oldest notice that has not left, and is not with the shell.
      int oldest = 0;
      for (int id = 1; id <= a.queued && oldest == 0; ++id) {
        if (!released(id) && id != a.out) oldest = id;
      }
      EXPECT_EQ(as_id(notice->message), oldest) << "balloons out of order, or one skipped";
      EXPECT_EQ(as_id(notice->click_context), as_id(notice->message));
      break;
    }
    case TRAY_CALL_DELETE: ADD_FAILURE() << "NIM_DELETE before close"; break;
    case TRAY_CALL_NONE: break;
  }
}

void answer(Node& n, TrayShellCall call, bool accepted) {
  Account& a = n.a;
  int handed = 0;
  if (call == TRAY_CALL_BALLOON) handed = as_id(tray_shell_next_notice(&n.s)->message);
  tray_shell_answer(&n.s, call, accepted ? 1 : 0);
  const bool was_add = call == TRAY_CALL_ADD;
  if (was_add) a.add_owed = false;
  switch (call) {
    case TRAY_CALL_ADD:
    case TRAY_CALL_FIND:
      if (accepted) {
        a.icon_taken = true;
        a.version_owed = true;
        a.change_owed = false;
      }
      break;
    case TRAY_CALL_SET_VERSION: a.version_owed = false; break;
    case TRAY_CALL_MODIFY:
      if (accepted) {
        a.change_owed = false;
      } else {
        lose_icon(a);
      }
      break;
    case TRAY_CALL_BALLOON:
      if (accepted) {
        a.out = handed;
        a.out_shown = false;
        if (!a.taken[handed]) {
          EXPECT_GT(handed, a.first_taken_last) << g_path << ": taken out of order";
          a.first_taken_last = handed;
        }
        a.taken[handed] = true;
      } else {
        lose_icon(a);
      }
      break;
    case TRAY_CALL_DELETE: a.deleted = true; break;
    case TRAY_CALL_NONE: break;
  }
  a.add_just_refused = was_add && !accepted;
}

void send(Node& n, Event e) {
  Account& a = n.a;
  switch (e) {
    case kQueue: {
      const int id = a.queued + 1;
      const int result = tray_shell_queue(&n.s, TrayNotice{as_pointer(id), as_pointer(id)});
      EXPECT_EQ(result, a.closed ? -1 : 0) << g_path;
      if (result == 0) a.queued = id;
      break;
    }
    case kShown:
      tray_shell_balloon_shown(&n.s);
      if (a.out != 0) a.out_shown = true;
      break;
    case kTimedOut:
    case kClicked: {
      void* context = tray_shell_balloon_gone(&n.s, e == kClicked);
      EXPECT_EQ(as_id(context), e == kClicked ? a.out : 0)
          << g_path << ": a click credited to another balloon";
      a.done[a.out] = true;
      a.out = 0;
      break;
    }
    case kTaskbarCreated:
      tray_shell_taskbar_created(&n.s);
      if (!a.closed) {
        lose_icon(a);
        a.add_owed = true;
      }
      break;
    case kAddTimer: tray_shell_add_timer(&n.s); break;
    case kShowWaitOver:
      tray_shell_balloon_wait_over(&n.s);
      if (a.out != 0 && !a.out_shown) {
        a.done[a.out] = true;
        a.out = 0;
      }
      break;
    case kIconChanged:
      tray_shell_icon_changed(&n.s);
      if (a.icon_taken) a.change_owed = true;
      break;
    case kClose:
      tray_shell_close(&n.s);
      a.closed = true;
      break;
    case kEventCount: break;
  }
  a.add_just_refused = false;
}

// Between events: nothing left unsaid, and a notice leaves only once the shell has taken it.
void check_quiet(const Node& n) {
  const Account& a = n.a;
  if (!a.closed) {
    EXPECT_EQ(tray_shell_icon_held(&n.s) != 0, a.icon_taken);
    EXPECT_EQ(tray_shell_wants_add_timer(&n.s) != 0, !a.icon_taken)
        << "an icon the shell does not hold is not tried again";
    EXPECT_FALSE(a.add_owed) << "no NIM_ADD at once for a new shell";
    if (a.icon_taken) {
      EXPECT_FALSE(a.version_owed) << "NIM_SETVERSION not made after the add";
      EXPECT_FALSE(a.change_owed) << "a change of the icon not told to the shell";
    }
  } else {
    EXPECT_TRUE(a.deleted) << "closed without NIM_DELETE";
    EXPECT_FALSE(tray_shell_wants_add_timer(&n.s));
  }
  EXPECT_EQ(tray_shell_balloon_awaiting_show(&n.s) != 0, a.out != 0 && !a.out_shown)
      << "the show wait runs for the handed balloon only";
  for (int r : g_released)
    EXPECT_TRUE(a.done[r]) << "notice " << r << " left before its turn was over";
  int holding = 0;
  for (int id = 1; id <= a.queued; ++id) holding += !released(id) && id != a.out;
  EXPECT_EQ(tray_shell_waiting(&n.s), holding)
      << "a notice neither waiting, with the shell nor gone";
}

// From here, a shell that takes everything and lets each balloon go: every notice goes out,
// in order, and nothing is owed; then the end gives back each message exactly once.
void check_recovers(Node n) {
  const size_t released_before = g_released.size();
  for (int step = 0; step < 200; ++step) {
    const TrayShellCall call = tray_shell_next(&n.s);
    if (call != TRAY_CALL_NONE) {
      check_call(n, call);
      answer(n, call, true);
    } else if (tray_shell_wants_add_timer(&n.s)) {
      send(n, kAddTimer);
    } else if (n.a.out != 0) {
      send(n, kTimedOut);
    } else {
      break;
    }
  }
  EXPECT_EQ(tray_shell_next(&n.s), TRAY_CALL_NONE);
  if (!n.a.closed) {
    EXPECT_TRUE(tray_shell_icon_held(&n.s));
    EXPECT_EQ(tray_shell_waiting(&n.s), 0);
    for (int id = 1; id <= n.a.queued; ++id) EXPECT_TRUE(n.a.taken[id]) << "notice " << id;
  }
  tray_shell_end(&n.s);
  for (int id = 1; id <= n.a.queued; ++id) EXPECT_TRUE(released(id)) << "notice " << id << " kept";
  g_released.resize(released_before);
  if (::testing::Test::HasFailure()) ADD_FAILURE() << "then a willing shell";
}

// Depth-first over every sequence of `left` more steps: an answer to the pending call (taken
// or refused) when there is one, else any event.
// The first sequence that breaks an invariant is named, once (a trace on every step would
// cost more than the walk), and the walk stops there.
bool g_named = false;
bool stopped() {
  if (!::testing::Test::HasFailure()) return false;
  if (!g_named) ADD_FAILURE() << "after:" << g_path;
  g_named = true;
  return true;
}

void walk(const Node& n, int left) {
  if (stopped()) return;
  const TrayShellCall call = tray_shell_next(&n.s);
  if (call == TRAY_CALL_NONE) {
    check_quiet(n);
    check_recovers(n);
  }
  if (stopped()) return;
  if (left == 0) return;
  const size_t path_length = g_path.size();
  const size_t released_before = g_released.size();
  if (call != TRAY_CALL_NONE) {
    check_call(n, call);
    if (stopped()) return;
    for (const bool accepted : {true, false}) {
      Node next = n;
      g_path += accepted ? " +" : " -";
      answer(next, call, accepted);
      walk(next, left - 1);
      g_path.resize(path_length);
      g_released.resize(released_before);
    }
    return;
  }
  for (int e = 0; e < kEventCount; ++e) {
    Node next = n;
    g_path += std::string(" ") + kEventNames[e] + ",";
    send(next, static_cast<Event>(e));
    walk(next, left - 1);
    g_path.resize(path_length);
    g_released.resize(released_before);
  }
}

// "+"/"-" in a failure's path: the shell took or refused the call made at that point.
TEST(TrayShellRules, HoldForEverySequenceOfEvents) {
  Node start;
  tray_shell_start(&start.s, &record_release);
  g_released.clear();
  g_path = "start";
  walk(start, 9);
}

// More notices than may wait: the one too many is refused and the others kept; one handed
// but not shown when the shell goes comes back first, even into a full queue.
TEST(TrayShellRules, AFullQueueRefusesTheNextAndKeepsTheRest) {
  Node n;
  tray_shell_start(&n.s, &record_release);
  g_released.clear();
  g_path = "full queue";
  auto settle = [&n] {
    for (TrayShellCall call = tray_shell_next(&n.s); call != TRAY_CALL_NONE;
         call = tray_shell_next(&n.s)) {
      check_call(n, call);
      answer(n, call, true);
    }
  };
  send(n, kQueue);
  settle();
  ASSERT_EQ(n.a.out, 1);
  for (int i = 0; i < TRAY_NOTICES_WAITING; ++i) send(n, kQueue);
  settle();
  EXPECT_EQ(tray_shell_waiting(&n.s), TRAY_NOTICES_WAITING);
  EXPECT_EQ(tray_shell_queue(&n.s, TrayNotice{as_pointer(99), nullptr}), -1);
  send(n, kTaskbarCreated);
  EXPECT_EQ(tray_shell_waiting(&n.s), TRAY_NOTICES_WAITING + 1);
  check_recovers(n);
}

}  // namespace
