// The rules of what the tray tells the shell, driven through every sequence of events up to a
// length, with the shell accepting or refusing each call, against the invariants their header
// states. The walk keeps its own account of what the shell was told and answered; it does not
// restate the rules' bookkeeping.
//
// Its world answers as the real one does: a call waits on the shell, and meanwhile the window
// gets the messages other threads and processes send (a new shell's TaskbarCreated, a DPI
// change, the installer's WM_CLOSE or the end of the session, a command that raises a notice),
// so an answer may come after them, from a shell that has since gone.

#include "native/tray_shell_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {
enum class Event {
  Queue,
  Shown,
  TimedOut,
  Clicked,
  TaskbarCreated,
  AddTimer,
  ShowWaitOver,
  IconChanged,
  Close,
  Count
};
const char* const kEventNames[] = {"queue",     "shown",           "timed out",
                                   "clicked",   "taskbar created", "add timer",
                                   "wait over", "icon changed",    "close"};
// What may come while a call is out: sent messages, dispatched inside Shell_NotifyIconW.
const Event kWhileOut[] = {Event::Queue, Event::TaskbarCreated, Event::IconChanged, Event::Close};

constexpr unsigned kFirstRetryMs = 3000;  // the shortest and longest add retry periods
constexpr unsigned kLongestRetryMs = 60000;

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
  bool version_4 = false;  // the icon the shell holds took NOTIFYICON_VERSION_4
  int shell = 0;           // counts the shells: TaskbarCreated announces a new one
  int changes = 0;         // counts the changes of the image or tip
  int balloons_refused = 0;  // in a row by this shell, since it last took a balloon or a new icon
  unsigned last_retry = 0;   // the add retry period after the last of them
  bool closed = false;
  bool deleted = false;  // NIM_DELETE went out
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

// A call made and not answered yet, with what the world was when it was made.
struct Out {
  TrayShellTicket ticket;
  int shell;
  int changes;
  int notice;  // the balloon it hands
};

struct Node {
  TrayShellState s;
  Account a;
  Out out[2];  // innermost last: only NIM_DELETE goes out while another call is
  int outs = 0;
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
  if (n.outs > 0) {
    EXPECT_EQ(call, TRAY_CALL_DELETE) << "a call while another is out";
  }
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
      EXPECT_FALSE(a.version_owed) << "a balloon before NIM_SETVERSION";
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

// Makes the call due now (checked by check_call first): it is out until answered.
void begin(Node& n) {
  Account& a = n.a;
  ASSERT_LT(n.outs, 2) << "a third call out";
  Out& o = n.out[n.outs++];
  o.shell = a.shell;
  o.changes = a.changes;
  o.notice = 0;
  const TrayNotice* notice = tray_shell_next_notice(&n.s);
  if (tray_shell_next(&n.s) == TRAY_CALL_BALLOON) o.notice = as_id(notice->message);
  o.ticket = tray_shell_begin(&n.s);
  if (o.ticket.call == TRAY_CALL_DELETE) a.deleted = true;
}

unsigned retry_ms(const TrayShellState& s) { return tray_shell_add_retry_ms(&s); }

// The shell answers the innermost call out.
void answer(Node& n, bool accepted) {
  Account& a = n.a;
  const Out o = n.out[--n.outs];
  const TrayShellCall call = o.ticket.call;
  const int handed = o.notice;
  tray_shell_answer(&n.s, o.ticket, accepted ? 1 : 0);
  // An answer from a shell that has gone since, or to a call made before the close, tells
  // nothing about the icon now.
  const bool current = o.shell == a.shell && !a.closed;
  a.add_just_refused = current && call == TRAY_CALL_ADD && !accepted;
  if (!current) return;
  if (call == TRAY_CALL_ADD) a.add_owed = false;
  switch (call) {
    case TRAY_CALL_ADD:
    case TRAY_CALL_FIND:
      if (accepted) {
        a.icon_taken = true;
        a.version_owed = true;
        // The call carried the record as it was when made.
        a.change_owed = a.changes != o.changes;
        // A new icon starts at version 0; a found one kept its own.
        if (call == TRAY_CALL_ADD) {
          a.version_4 = false;
          a.balloons_refused = 0;
          a.last_retry = 0;
        }
      }
      break;
    case TRAY_CALL_SET_VERSION:
      a.version_owed = false;
      a.version_4 = accepted;
      break;
    case TRAY_CALL_MODIFY:
      if (accepted) {
        if (a.changes == o.changes) a.change_owed = false;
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
        a.balloons_refused = 0;
        a.last_retry = 0;
      } else {
        lose_icon(a);
        ++a.balloons_refused;
        // Asked again less and less often, up to a limit.
        const unsigned retry = retry_ms(n.s);
        EXPECT_TRUE(retry > a.last_retry || retry == kLongestRetryMs)
            << g_path << ": a refused balloon asked again as often as before: " << retry;
        EXPECT_LE(retry, kLongestRetryMs) << g_path;
        a.last_retry = retry;
      }
      break;
    case TRAY_CALL_DELETE:
    case TRAY_CALL_NONE: break;
  }
}

void send(Node& n, Event e) {
  Account& a = n.a;
  switch (e) {
    case Event::Queue: {
      const int id = a.queued + 1;
      const int result = tray_shell_queue(&n.s, TrayNotice{as_pointer(id), as_pointer(id)});
      EXPECT_EQ(result, a.closed ? -1 : 0) << g_path;
      if (result == 0) a.queued = id;
      break;
    }
    case Event::Shown:
      tray_shell_balloon_shown(&n.s);
      if (a.out != 0) a.out_shown = true;
      break;
    case Event::TimedOut:
    case Event::Clicked: {
      void* context = tray_shell_balloon_gone(&n.s, e == Event::Clicked);
      EXPECT_EQ(as_id(context), e == Event::Clicked ? a.out : 0)
          << g_path << ": a click credited to another balloon";
      a.done[a.out] = true;
      a.out = 0;
      break;
    }
    case Event::TaskbarCreated:
      tray_shell_taskbar_created(&n.s);
      ++a.shell;
      if (!a.closed) {
        lose_icon(a);
        a.add_owed = true;
        a.version_4 = false;
        a.balloons_refused = 0;
        a.last_retry = 0;
      }
      break;
    case Event::AddTimer: tray_shell_add_timer(&n.s); break;
    case Event::ShowWaitOver:
      tray_shell_balloon_wait_over(&n.s);
      if (a.out != 0 && !a.out_shown) {
        a.done[a.out] = true;
        a.out = 0;
      }
      break;
    case Event::IconChanged:
      tray_shell_icon_changed(&n.s);
      ++a.changes;
      if (a.icon_taken) a.change_owed = true;
      break;
    case Event::Close:
      tray_shell_close(&n.s);
      a.closed = true;
      break;
    case Event::Count: break;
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
    // The shell's messages are read as the version of the icon it holds: a refusal does not
    // show that it lost it.
    EXPECT_EQ(tray_shell_version_4(&n.s) != 0, a.version_4) << "the icon's version";
    if (!a.icon_taken) {
      const unsigned retry = retry_ms(n.s);
      EXPECT_GE(retry, kFirstRetryMs);
      EXPECT_LE(retry, kLongestRetryMs);
      if (a.balloons_refused == 0) {
        EXPECT_EQ(retry, kFirstRetryMs) << "no balloon refused";
      }
    }
  } else {
    EXPECT_TRUE(a.deleted) << "closed without NIM_DELETE";
    EXPECT_FALSE(tray_shell_wants_add_timer(&n.s));
    EXPECT_FALSE(tray_shell_icon_held(&n.s)) << "an icon counted as held after NIM_DELETE";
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
      begin(n);
      answer(n, true);
    } else if (tray_shell_wants_add_timer(&n.s)) {
      send(n, Event::AddTimer);
    } else if (n.a.out != 0) {
      send(n, Event::TimedOut);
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

// Depth-first over every sequence of `left` more steps. The tray makes a due call at once,
// as it does while another is out (only NIM_DELETE may be due then: the window is about to
// go); with a call out, the next step is its answer (taken or refused) or a message sent
// meanwhile; else any event.
// The first sequence that breaks an invariant is named, once (a trace on every step would
// cost more than the walk), and the walk stops there.
bool g_named = false;
bool stopped() {
  if (!::testing::Test::HasFailure()) return false;
  if (!g_named) ADD_FAILURE() << "after:" << g_path;
  g_named = true;
  return true;
}

// `n` is the caller's copy, changed here.
void walk(Node& n, int left) {
  if (stopped()) return;
  for (TrayShellCall call = tray_shell_next(&n.s); call != TRAY_CALL_NONE;
       call = tray_shell_next(&n.s)) {
    check_call(n, call);
    if (stopped()) return;
    g_path += call == TRAY_CALL_DELETE && n.outs > 0 ? " (delete)" : "";
    begin(n);
  }
  if (n.outs == 0) {
    check_quiet(n);
    check_recovers(n);
  } else if (n.a.closed) {
    EXPECT_TRUE(n.a.deleted) << "the window goes before NIM_DELETE";
  }
  if (stopped()) return;
  if (left == 0) return;
  const size_t path_length = g_path.size();
  const size_t released_before = g_released.size();
  auto step = [&](const char* before, const char* name, const char* after, auto&& move) {
    Node next = n;
    g_path.append(before).append(name).append(after);
    move(next);
    walk(next, left - 1);
    g_path.resize(path_length);
    g_released.resize(released_before);
  };
  if (n.outs > 0) {
    for (const bool accepted : {true, false})
      step(" ", accepted ? "+" : "-", "", [&](Node& next) { answer(next, accepted); });
    for (const Event e : kWhileOut)
      step(" [", kEventNames[static_cast<int>(e)], "],", [&](Node& next) { send(next, e); });
    return;
  }
  for (int e = 0; e < static_cast<int>(Event::Count); ++e)
    step(" ", kEventNames[e], ",",
         [&](Node& next) { send(next, static_cast<Event>(e)); });
}

// Every sequence of up to this many steps is walked; one fewer under the sanitizers, where the
// code runs many times slower (the fewest steps that show a fault found so far is 9: balloons
// refused twice in a row; AShellThatRefusesBalloonsIsAskedLessAndLessOften covers it there).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kMaxSteps = 8;
#else
constexpr int kMaxSteps = 9;
#endif

// "+"/"-" in a failure's path: the shell took or refused the innermost call out at that
// point; "[event]" came while a call was out. The depths are walked in turn, so a failure
// named is a shortest one.
TEST(TrayShellRules, HoldForEverySequenceOfEvents) {
  for (int depth = 1; depth <= kMaxSteps && !::testing::Test::HasFailure(); ++depth) {
    Node start;
    tray_shell_start(&start.s, &record_release);
    g_released.clear();
    g_path = "start";
    g_path.reserve(1024);
    walk(start, depth);
  }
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
      begin(n);
      answer(n, true);
    }
  };
  send(n, Event::Queue);
  settle();
  ASSERT_EQ(n.a.out, 1);
  for (int i = 0; i < TRAY_NOTICES_WAITING; ++i) send(n, Event::Queue);
  settle();
  EXPECT_EQ(tray_shell_waiting(&n.s), TRAY_NOTICES_WAITING);
  EXPECT_EQ(tray_shell_queue(&n.s, TrayNotice{as_pointer(99), nullptr}), -1);
  send(n, Event::TaskbarCreated);
  EXPECT_EQ(tray_shell_waiting(&n.s), TRAY_NOTICES_WAITING + 1);
  check_recovers(n);
}

// A shell that keeps the icon but refuses every balloon: each round the retry timer finds the
// icon (NIM_ADD refused, the probe taken), sets the version and hands the balloon again, and
// the rounds come further and further apart, up to a minute. A taken balloon starts over.
TEST(TrayShellRules, AShellThatRefusesBalloonsIsAskedLessAndLessOften) {
  Node n;
  tray_shell_start(&n.s, &record_release);
  g_released.clear();
  g_path = "refusing shell";
  bool has_icon = false;  // the shell's own view
  auto round = [&n, &has_icon](bool balloon_taken) {
    for (TrayShellCall call = tray_shell_next(&n.s); call != TRAY_CALL_NONE;
         call = tray_shell_next(&n.s)) {
      check_call(n, call);
      begin(n);
      const bool accepted = call == TRAY_CALL_BALLOON ? balloon_taken
                            : call == TRAY_CALL_ADD   ? !has_icon
                                                      : has_icon;
      answer(n, accepted);
      has_icon = true;
    }
  };
  round(false);  // the first add is taken
  send(n, Event::Queue);
  std::vector<unsigned> periods;
  for (int i = 0; i < 8; ++i) {
    round(false);
    ASSERT_TRUE(tray_shell_wants_add_timer(&n.s));
    periods.push_back(tray_shell_add_retry_ms(&n.s));
    send(n, Event::AddTimer);
  }
  EXPECT_EQ(periods, (std::vector<unsigned>{3000, 6000, 12000, 24000, 48000, 60000, 60000, 60000}));
  round(true);
  EXPECT_EQ(n.a.out, 1) << "the balloon goes out at last";
  send(n, Event::TimedOut);
  send(n, Event::Queue);
  round(false);
  EXPECT_EQ(tray_shell_add_retry_ms(&n.s), 3000u) << "a taken balloon starts over";
  tray_shell_end(&n.s);
}

}  // namespace
