#include "native/tray.h"
#include "native/tray_internal_win32.h"
#include "native/tray_text.h"

#include <stdlib.h>

/* Balloons wait their turn: the shell keeps one balloon per icon, so a second NIM_MODIFY
 * with NIF_INFO replaces the first, shown or not, and its messages do not say which balloon
 * they are about. So one is handed over at a time, and the next only when the shell reports
 * that one gone (timed out, hidden or clicked). A balloon the shell has not reported shown
 * within TRAY_BALLOON_SHOW_WAIT_MS never will be (quiet hours, a shell that drops it); once
 * shown, it is the shell's to end. */
#define TRAY_BALLOON_SHOW_WAIT_MS 10000
#define TRAY_BALLOON_QUEUE 32

/* Waiting balloons, oldest first; each carries the context its click is reported with. */
typedef struct {
  wchar_t* message;
  void* click_context;
} TrayBalloon;
static TrayBalloon g_balloons[TRAY_BALLOON_QUEUE];
static int g_balloon_count;
static int g_balloon_handed;         /* one balloon is with the shell */
static int g_balloon_shown;          /* and the shell said it shows it */
static void* g_handed_click_context; /* of that balloon */
static void (*g_balloon_click)(void*);

/* The shell refusing a balloon lets the next try. */
void tray_balloons_hand_next(HWND window) {
  KillTimer(window, TRAY_BALLOON_TIMER);
  g_balloon_handed = 0;
  g_balloon_shown = 0;
  g_handed_click_context = NULL;
  while (tray_icon_held() && g_balloon_count > 0 && !g_balloon_handed) {
    const TrayBalloon next = g_balloons[0];
    MoveMemory(g_balloons, g_balloons + 1, (size_t)(g_balloon_count - 1) * sizeof g_balloons[0]);
    --g_balloon_count;
    g_balloons[g_balloon_count].message = NULL;
    g_balloons[g_balloon_count].click_context = NULL;
    NOTIFYICONDATAW balloon = *tray_icon_record();
    balloon.uFlags = NIF_INFO;
    balloon.szInfoTitle[0] = 0;
    tray_copy_truncated(balloon.szInfo, sizeof balloon.szInfo / sizeof balloon.szInfo[0],
                        next.message);
    balloon.dwInfoFlags = NIIF_NOSOUND;
    free(next.message);
    g_balloon_handed = tray_shell_notify(NIM_MODIFY, &balloon) ? 1 : 0;
    g_handed_click_context = g_balloon_handed ? next.click_context : NULL;
  }
  if (g_balloon_handed) SetTimer(window, TRAY_BALLOON_TIMER, TRAY_BALLOON_SHOW_WAIT_MS, NULL);
}

/* A click is credited to the handed balloon whether or not the shell said it was shown (not
 * every shell does); a report with no balloon handed is stale. */
void tray_balloons_on_event(HWND window, UINT event) {
  if (!g_balloon_handed) return;
  if (event == NIN_BALLOONSHOW) {
    g_balloon_shown = 1;
    KillTimer(window, TRAY_BALLOON_TIMER);
    return;
  }
  void* clicked = event == NIN_BALLOONUSERCLICK ? g_handed_click_context : NULL;
  tray_balloons_hand_next(window);
  if (clicked != NULL && g_balloon_click != NULL) g_balloon_click(clicked);
}

void tray_balloons_on_timer(HWND window) {
  /* KillTimer leaves a WM_TIMER already queued: one that was due before the shell reported
   * the balloon shown must not end it. */
  if (!g_balloon_shown) tray_balloons_hand_next(window);
}

int tray_balloon_with_shell(void) { return g_balloon_handed; }

void tray_balloons_shell_restarted(void) {
  g_balloon_handed = 0;
  g_balloon_shown = 0;
}

void tray_balloons_forget(void) {
  for (int i = 0; i < g_balloon_count; ++i) free(g_balloons[i].message);
  ZeroMemory(g_balloons, sizeof g_balloons);
  g_balloon_count = 0;
  g_balloon_handed = 0;
  g_balloon_shown = 0;
  g_handed_click_context = NULL;
}

int tray_notify(const char* utf8_message) { return tray_notify_clickable(utf8_message, NULL); }

int tray_notify_clickable(const char* utf8_message, void* click_context) {
  HWND window = tray_window();
  if (window == NULL || utf8_message == NULL) return -1;
  if (g_balloon_count == TRAY_BALLOON_QUEUE) return -1;
  wchar_t* message = tray_utf8_to_wide(utf8_message);
  if (message == NULL) return -1;
  g_balloons[g_balloon_count].message = message;
  g_balloons[g_balloon_count].click_context = click_context;
  ++g_balloon_count;
  if (!g_balloon_handed) tray_balloons_hand_next(window);
  return 0;
}

int tray_waiting_balloons(void) { return g_balloon_count; }

void tray_on_balloon_click(void (*callback)(void* click_context)) { g_balloon_click = callback; }
