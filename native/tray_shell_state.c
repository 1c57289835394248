#include "native/tray_shell_state.h"

#include <string.h>

static void release(TrayShellState* s, TrayNotice notice) {
  if (s->release != NULL && notice.message != NULL) s->release(notice.message);
}

static void finish_handed(TrayShellState* s) {
  if (s->handed) release(s, s->with_shell);
  s->handed = 0;
  s->shown = 0;
  s->with_shell.message = NULL;
  s->with_shell.click_context = NULL;
}

/* The shell no longer holds the icon, nor a balloon of it. One it had not shown yet never
 * reached the user: it waits first in line again (the queue keeps a slot for it). */
static void lose_icon(TrayShellState* s, int add_now) {
  s->held = 0;
  s->version_due = 0;
  s->modify_due = 0;
  s->find_due = 0;
  s->add_due = add_now;
  if (s->handed && !s->shown) {
    memmove(s->queue + 1, s->queue, (size_t)s->waiting * sizeof s->queue[0]);
    s->queue[0] = s->with_shell;
    ++s->waiting;
    s->handed = 0;
    s->with_shell.message = NULL;
    s->with_shell.click_context = NULL;
  }
  finish_handed(s);
}

void tray_shell_start(TrayShellState* s, void (*release_message)(void* message)) {
  memset(s, 0, sizeof *s);
  s->release = release_message;
  s->add_due = 1;
}

void tray_shell_end(TrayShellState* s) {
  finish_handed(s);
  for (int i = 0; i < s->waiting; ++i) release(s, s->queue[i]);
  s->waiting = 0;
}

TrayShellCall tray_shell_next(const TrayShellState* s) {
  if (s->closed) return s->deleted ? TRAY_CALL_NONE : TRAY_CALL_DELETE;
  if (s->out != 0) return TRAY_CALL_NONE;
  if (!s->held) {
    if (s->find_due) return TRAY_CALL_FIND;
    return s->add_due ? TRAY_CALL_ADD : TRAY_CALL_NONE;
  }
  if (s->version_due) return TRAY_CALL_SET_VERSION;
  if (s->modify_due) return TRAY_CALL_MODIFY;
  if (!s->handed && s->waiting > 0) return TRAY_CALL_BALLOON;
  return TRAY_CALL_NONE;
}

const TrayNotice* tray_shell_next_notice(const TrayShellState* s) {
  return s->waiting > 0 ? &s->queue[0] : NULL;
}

TrayShellTicket tray_shell_begin(TrayShellState* s) {
  TrayShellTicket ticket = {tray_shell_next(s), 0};
  if (ticket.call == TRAY_CALL_NONE) return ticket;
  if (++s->calls == 0) ++s->calls;
  ticket.number = s->calls;
  if (ticket.call == TRAY_CALL_DELETE) {
    /* Nothing reaches the shell after it, whatever its answer. */
    s->deleted = 1;
    return ticket;
  }
  s->out = ticket.number;
  s->out_call = ticket.call;
  s->out_shell = s->shell;
  s->out_changes = s->changes;
  return ticket;
}

/* `found`: the shell held the icon all along, with the version it had; else the icon is new. */
static void take_icon(TrayShellState* s, int found) {
  s->held = 1;
  s->add_due = 0;
  s->find_due = 0;
  s->version_due = 1;
  /* The call carried the record as it was when made. */
  s->modify_due = s->changes != s->out_changes;
  if (!found) {
    s->version_4 = 0;
    s->balloons_refused = 0;
  }
}

void tray_shell_answer(TrayShellState* s, TrayShellTicket ticket, int accepted) {
  if (ticket.number == 0 || ticket.number != s->out) return;
  s->out = 0;
  /* The shell it went to has gone since, or the icon is on its way out. */
  if (s->out_shell != s->shell || s->closed) return;
  switch (s->out_call) {
    case TRAY_CALL_ADD:
      if (accepted) {
        take_icon(s, 0);
      } else {
        s->add_due = 0;
        s->find_due = 1;
      }
      return;
    case TRAY_CALL_FIND:
      if (accepted) {
        take_icon(s, 1);
      } else {
        s->find_due = 0; /* the retry timer tries again */
      }
      return;
    case TRAY_CALL_SET_VERSION:
      s->version_due = 0;
      s->version_4 = accepted != 0;
      return;
    case TRAY_CALL_MODIFY:
      if (accepted) {
        s->modify_due = s->changes != s->out_changes;
      } else {
        lose_icon(s, 0);
      }
      return;
    case TRAY_CALL_BALLOON:
      if (!accepted) {
        /* Not at once: a shell that keeps the icon but refuses balloons would otherwise be
         * asked again and again in one go. */
        lose_icon(s, 0);
        if (s->balloons_refused < 32) ++s->balloons_refused;
        return;
      }
      s->balloons_refused = 0;
      s->with_shell = s->queue[0];
      --s->waiting;
      memmove(s->queue, s->queue + 1, (size_t)s->waiting * sizeof s->queue[0]);
      s->queue[s->waiting].message = NULL;
      s->queue[s->waiting].click_context = NULL;
      s->handed = 1;
      s->shown = 0;
      ++s->serial;
      if (s->serial == 0) s->serial = 1;
      return;
    case TRAY_CALL_DELETE:
    case TRAY_CALL_NONE: return;
  }
}

void tray_shell_icon_changed(TrayShellState* s) {
  ++s->changes;
  if (s->held) s->modify_due = 1;
}

void tray_shell_taskbar_created(TrayShellState* s) {
  ++s->shell;
  if (s->closed) return;
  lose_icon(s, 1);
  s->version_4 = 0;
  s->balloons_refused = 0;
}

void tray_shell_add_timer(TrayShellState* s) {
  if (!s->held && !s->closed) s->add_due = 1;
}

int tray_shell_queue(TrayShellState* s, TrayNotice notice) {
  if (s->closed || s->waiting >= TRAY_NOTICES_WAITING) return -1;
  s->queue[s->waiting++] = notice;
  return 0;
}

void tray_shell_balloon_shown(TrayShellState* s) {
  if (s->handed) s->shown = 1;
}

void* tray_shell_balloon_gone(TrayShellState* s, int clicked) {
  if (!s->handed) return NULL;
  void* context = clicked ? s->with_shell.click_context : NULL;
  finish_handed(s);
  return context;
}

void tray_shell_balloon_wait_over(TrayShellState* s) {
  if (s->handed && !s->shown) finish_handed(s);
}

void tray_shell_close(TrayShellState* s) {
  s->closed = 1;
  s->held = 0;
}

int tray_shell_icon_held(const TrayShellState* s) { return s->held; }

int tray_shell_version_4(const TrayShellState* s) { return s->version_4; }

int tray_shell_waiting(const TrayShellState* s) { return s->waiting; }

int tray_shell_wants_add_timer(const TrayShellState* s) { return !s->held && !s->closed; }

unsigned tray_shell_add_retry_ms(const TrayShellState* s) {
  unsigned period = TRAY_SHELL_FIRST_RETRY_MS;
  for (int i = 1; i < s->balloons_refused && period < TRAY_SHELL_LONGEST_RETRY_MS; ++i)
    period *= 2;
  return period < TRAY_SHELL_LONGEST_RETRY_MS ? period : TRAY_SHELL_LONGEST_RETRY_MS;
}

unsigned tray_shell_balloon_awaiting_show(const TrayShellState* s) {
  return s->handed && !s->shown ? s->serial : 0;
}
