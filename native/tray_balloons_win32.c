#include "native/tray.h"
#include "native/tray_internal_win32.h"
#include "native/tray_text.h"

#include <stdlib.h>

/* Balloons wait their turn: the shell keeps one balloon per icon, so a second NIM_MODIFY
 * with NIF_INFO replaces the first, shown or not, and its messages do not say which balloon
 * they are about. The rules (tray_shell_state.h) hand one over at a time, and the next only
 * when the shell reports that one gone; this file gives them the texts and the reports. */

static void (*g_balloon_click)(void*);

BOOL tray_hand_balloon(const TrayNotice* notice) {
  NOTIFYICONDATAW balloon = *tray_icon_record();
  balloon.uFlags = NIF_INFO;
  balloon.szInfoTitle[0] = 0;
  tray_copy_truncated(balloon.szInfo, sizeof balloon.szInfo / sizeof balloon.szInfo[0],
                      (const wchar_t*)notice->message);
  balloon.dwInfoFlags = NIIF_NOSOUND;
  return tray_call_shell(NIM_MODIFY, &balloon);
}

/* A click is credited to the handed balloon whether or not the shell said it was shown (not
 * every shell does); a report with no balloon handed is stale. The next balloon goes out
 * before the click's work runs, which may raise one of its own. */
void tray_balloons_on_event(HWND window, UINT event) {
  TrayShellState* shell = tray_shell();
  void* clicked = NULL;
  if (event == NIN_BALLOONSHOW) {
    tray_shell_balloon_shown(shell);
  } else {
    clicked = tray_shell_balloon_gone(shell, event == NIN_BALLOONUSERCLICK);
  }
  tray_talk_to_shell(window);
  if (clicked != NULL && g_balloon_click != NULL) g_balloon_click(clicked);
}

int tray_notify(const char* utf8_message) { return tray_notify_clickable(utf8_message, NULL); }

int tray_notify_clickable(const char* utf8_message, void* click_context) {
  HWND window = tray_window();
  if (window == NULL || utf8_message == NULL) return -1;
  wchar_t* message = tray_utf8_to_wide(utf8_message);
  if (message == NULL) return -1;
  const TrayNotice notice = {message, click_context};
  if (tray_shell_queue(tray_shell(), notice) != 0) {
    free(message);
    return -1;
  }
  tray_talk_to_shell(window);
  return 0;
}

int tray_waiting_balloons(void) { return tray_shell_waiting(tray_shell()); }

void tray_on_balloon_click(void (*callback)(void* click_context)) { g_balloon_click = callback; }
