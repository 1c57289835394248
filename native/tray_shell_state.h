/* What the tray tells the shell about its one icon, decided apart from the calls that tell it:
 * whether the shell holds the icon, which balloon is with it, the balloons waiting their
 * turn, and the end. Portable C with no Win32 inside, so a test can drive it through every
 * sequence of events; tray_win32.c makes the calls it decides, with the one icon record.
 *
 * Use: after each event, take the call to make with tray_shell_begin, make it, report the
 * shell's answer with tray_shell_answer and the ticket, and take again until it says
 * TRAY_CALL_NONE. A call waits on the shell, and meanwhile the window gets the messages other
 * threads and processes send: the events below may come while a call is out, the caller then
 * takes calls in them too, and the answer comes after them.
 *
 * Invariants (tests/unit/native walks every sequence of events up to a length against them):
 * - NIM_MODIFY of the icon or of a balloon, and NIM_SETVERSION, only while the shell holds
 *   the icon: after NIM_ADD (or the one NIM_MODIFY that probes for the icon right after a
 *   refused NIM_ADD) succeeded, and before the shell lost it again. A new shell
 *   (TaskbarCreated) holds nothing; a shell that refuses a NIM_MODIFY no longer holds it.
 * - While the shell does not hold the icon and the tray is not closing, the add is tried
 *   again: at once on TaskbarCreated, else on the retry timer (tray_shell_wants_add_timer).
 * - One balloon with the shell at a time, the oldest waiting one, handed in the order they
 *   were queued. A notice leaves only once the shell took it and reported it gone (timed
 *   out, hidden, clicked), once it was shown and the shell then lost the icon, or once the
 *   shell took it and never reported it shown within the wait; a refused one, or one taken
 *   but not yet shown by a shell that then lost the icon, waits first in line again. A click
 *   is credited to the balloon with the shell, and to no other.
 * - One call out at a time, but for NIM_DELETE: a close while a call is out makes it at once,
 *   while the window still exists to name the icon.
 * - An answer counts for the call it names only, and only for the shell it was made to: one
 *   that comes after TaskbarCreated (a new shell) or after the close tells nothing. A call
 *   carries the icon record as it was when made: a change while it was out is told after.
 * - After tray_shell_close the one call left is NIM_DELETE, made whether or not the shell
 *   was thought to hold the icon; after it nothing more, whatever happens, and from the close
 *   on the icon does not count as held (no NIM_SETFOCUS either).
 * - NOTIFYICON_VERSION_4 counts from its accepted NIM_SETVERSION until the shell surely holds
 *   a new icon: TaskbarCreated or an accepted NIM_ADD. A refused NIM_MODIFY or balloon
 *   does not show that the shell dropped the icon (the probe that follows often finds it),
 *   and its messages keep the version's form meanwhile.
 * - A shell that keeps the icon but refuses balloons is asked again less and less often: the
 *   add retry period doubles with each balloon it refuses in a row, from
 *   TRAY_SHELL_FIRST_RETRY_MS up to TRAY_SHELL_LONGEST_RETRY_MS; an accepted balloon, a new
 *   icon or a new shell start it over. */
#ifndef KESTRANE_NATIVE_TRAY_SHELL_STATE_H
#define KESTRANE_NATIVE_TRAY_SHELL_STATE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Notices that may wait; one more is kept for a handed balloon that comes back. */
#define TRAY_NOTICES_WAITING 32

/* A balloon to show. The message is the caller's; it is given back through the release
 * function once the notice has left (see the invariants), or at tray_shell_end. */
typedef struct {
  void* message;
  void* click_context;
} TrayNotice;

typedef enum {
  TRAY_CALL_NONE,        /* nothing to tell the shell now */
  TRAY_CALL_ADD,         /* NIM_ADD with the icon record */
  TRAY_CALL_FIND,        /* NIM_MODIFY with the icon record: NIM_ADD also fails for an icon
                          * the shell still holds (TaskbarCreated comes on some display
                          * changes too), which this finds */
  TRAY_CALL_SET_VERSION, /* NIM_SETVERSION with NOTIFYICON_VERSION_4 */
  TRAY_CALL_MODIFY,      /* NIM_MODIFY with the icon record, whose image or tip changed */
  TRAY_CALL_BALLOON,     /* NIM_MODIFY with NIF_INFO: the notice tray_shell_next_notice gives */
  TRAY_CALL_DELETE       /* NIM_DELETE */
} TrayShellCall;

/* The add retry period: at first, and the longest after balloons refused in a row. */
#define TRAY_SHELL_FIRST_RETRY_MS 3000u
#define TRAY_SHELL_LONGEST_RETRY_MS 60000u

/* A call made: its answer names it. Number 0 is no call. */
typedef struct {
  TrayShellCall call;
  unsigned number;
} TrayShellTicket;

typedef struct {
  void (*release)(void* message);
  int held;        /* the shell holds the icon */
  int add_due;     /* not held: NIM_ADD now, not only on the retry timer */
  int find_due;    /* NIM_ADD was refused just now */
  int version_due; /* held anew: NIM_SETVERSION to send */
  int version_4;   /* the shell took NOTIFYICON_VERSION_4 */
  int modify_due;  /* held, and the image or tip changed since the shell was told */
  int closed;      /* the tray is ending */
  int deleted;     /* and NIM_DELETE went out */
  unsigned shell;       /* counts the shells: TaskbarCreated announces a new one */
  unsigned changes;     /* counts the changes of the image or tip */
  unsigned calls;       /* numbers the calls made */
  unsigned out;         /* the number of the call out (NIM_DELETE aside), 0 for none */
  TrayShellCall out_call;
  unsigned out_shell;   /* the shell it went to */
  unsigned out_changes; /* the changes it carried */
  int balloons_refused; /* in a row, by this shell and icon */
  int handed;      /* a balloon is with the shell */
  int shown;       /* and the shell reported it shown */
  unsigned serial; /* counts the balloons handed */
  TrayNotice with_shell;
  int waiting;
  TrayNotice queue[TRAY_NOTICES_WAITING + 1]; /* oldest first */
} TrayShellState;

/* A tray that is starting: the icon is to be added. `release` gives back a notice's message. */
void tray_shell_start(TrayShellState* s, void (*release)(void* message));
/* Gives back every message still held; the state is empty afterwards. */
void tray_shell_end(TrayShellState* s);

/* The call to make now (TRAY_CALL_NONE while another is out, NIM_DELETE aside), and for
 * TRAY_CALL_BALLOON the notice it carries. */
TrayShellCall tray_shell_next(const TrayShellState* s);
const TrayNotice* tray_shell_next_notice(const TrayShellState* s);
/* Takes the call tray_shell_next gives: it is out from now until its answer. */
TrayShellTicket tray_shell_begin(TrayShellState* s);
/* The shell's answer to the call of `ticket`: non-zero when it accepted it. It ends the call;
 * what it says counts only while the shell it went to is the current one and the tray is not
 * closing. */
void tray_shell_answer(TrayShellState* s, TrayShellTicket ticket, int accepted);

/* Events. */
void tray_shell_icon_changed(TrayShellState* s);    /* new image or tip in the icon record */
void tray_shell_taskbar_created(TrayShellState* s); /* a new shell: it holds nothing of ours */
void tray_shell_add_timer(TrayShellState* s);       /* the retry timer: try the add again */
/* 0 when queued, -1 when TRAY_NOTICES_WAITING wait already or the tray is closing (the
 * message stays the caller's then). */
int tray_shell_queue(TrayShellState* s, TrayNotice notice);
void tray_shell_balloon_shown(TrayShellState* s);
/* The balloon with the shell timed out, was hidden or (clicked) was clicked: the click
 * context of that balloon for a click, else null. A report with no balloon handed is stale. */
void* tray_shell_balloon_gone(TrayShellState* s, int clicked);
/* The wait for the shell to show the handed balloon is over: if it still has not, it never
 * will (quiet hours, a shell that drops it), and the next one gets its turn. */
void tray_shell_balloon_wait_over(TrayShellState* s);
void tray_shell_close(TrayShellState* s);

/* Questions. */
int tray_shell_icon_held(const TrayShellState* s);
int tray_shell_version_4(const TrayShellState* s);
int tray_shell_waiting(const TrayShellState* s);
/* Whether the add retry timer should run, and its period. */
int tray_shell_wants_add_timer(const TrayShellState* s);
unsigned tray_shell_add_retry_ms(const TrayShellState* s);
/* The number of the handed balloon the shell has not reported shown, which the show wait
 * runs for; 0 when there is none. */
unsigned tray_shell_balloon_awaiting_show(const TrayShellState* s);

#ifdef __cplusplus
}
#endif

#endif
