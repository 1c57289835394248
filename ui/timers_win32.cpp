// Timers, the end-of-session question and the handler scope that keeps a tick from
// running inside another handler.

#include <windows.h>

#include <map>
#include <vector>

#include "ui/control_win32.h"
#include "ui/runtime_win32.h"

namespace kestrane::ui::detail {
namespace {

struct Timer {
  int (*f)(void*);
  void* data;
  bool due = false;  // fell due while a handler ran; runs once that handler has returned
};

struct Timers {
  std::map<UINT_PTR, Timer> timers;
  UINT_PTR next_timer_id = 1;
  int (*should_quit)(void*) = nullptr;
  void* should_quit_data = nullptr;
  int handlers_running = 0;
};

Timers& timers() {
  static Timers t;
  return t;
}

void run_timer(UINT_PTR id) {
  Timers& t = timers();
  auto it = t.timers.find(id);
  if (it == t.timers.end()) return;
  const Timer timer = it->second;
  // Copied out: the handler may start or end timers while it runs.
  HandlerScope scope;
  if (!timer.f(timer.data)) {
    KillTimer(utility_window(), id);
    t.timers.erase(id);
  }
}

}  // namespace

void on_timer_message(UINT_PTR id) {
  Timers& t = timers();
  auto it = t.timers.find(id);
  if (it == t.timers.end()) return;
  // A message box or the open-file dialog inside a handler runs a message loop of its
  // own, which dispatches our ticks too: the dialog would change underneath it.
  if (t.handlers_running > 0) {
    it->second.due = true;
    return;
  }
  run_timer(id);
}

LRESULT answer_end_session() {
  Timers& t = timers();
  HandlerScope scope;
  if (t.should_quit && t.should_quit(t.should_quit_data)) {
    uiQuit();
    return TRUE;
  }
  return FALSE;
}

void stop_timers() {
  Timers& t = timers();
  for (const auto& [id, timer] : t.timers) KillTimer(utility_window(), id);
  t.timers.clear();
  t.should_quit = nullptr;
}

HandlerScope::HandlerScope() { ++timers().handlers_running; }

// Ticks that fell due meanwhile run once each, in the order the timers were started,
// each again as a handler of its own.
HandlerScope::~HandlerScope() {
  Timers& t = timers();
  if (--t.handlers_running > 0) return;
  std::vector<UINT_PTR> due;
  for (auto& [id, timer] : t.timers) {
    if (timer.due) due.push_back(id);
  }
  for (const UINT_PTR id : due) {
    auto it = t.timers.find(id);
    if (it == t.timers.end() || !it->second.due) continue;
    it->second.due = false;
    run_timer(id);
  }
}

}  // namespace kestrane::ui::detail

using namespace kestrane::ui::detail;

void uiTimer(int milliseconds, int (*f)(void* data), void* data) {
  Timers& t = timers();
  if (!f || !utility_window()) return;
  const UINT_PTR id = t.next_timer_id++;
  if (SetTimer(utility_window(), id, static_cast<UINT>(milliseconds < 0 ? 0 : milliseconds),
               nullptr)) {
    t.timers[id] = Timer{f, data};
  }
}

void uiOnShouldQuit(int (*f)(void* data), void* data) {
  Timers& t = timers();
  t.should_quit = f;
  t.should_quit_data = data;
}
