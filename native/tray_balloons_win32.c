#include "native/tray_internal_win32.h"
#include "native/tray_text.h"

#include <stdlib.h>

/* Balloons wait their turn: the shell keeps one balloon per icon, so a second NIM_MODIFY
 * with NIF_INFO replaces the first, shown or not, and its messages do not say which balloon
 * they are about. The rules (tray_shell_state.h) hand one over at a time, and the next only
 * when the shell reports that one gone; this file gives them the texts and the reports, and
 * tray_win32.c makes the calls they ask for. */

int tray_balloon_queue(TrayShellState* shell, const char* utf8_message, void* click_context) {
  if (utf8_message == NULL) return -1;
  wchar_t* message = tray_utf8_to_wide(utf8_message);
  if (message == NULL) return -1;
  const TrayNotice notice = {message, click_context};
  if (tray_shell_queue(shell, notice) != 0) {
    free(message);
    return -1;
  }
  return 0;
}

void tray_balloon_record(const NOTIFYICONDATAW* icon, const TrayNotice* notice,
                         NOTIFYICONDATAW* balloon) {
  *balloon = *icon;
  balloon->uFlags = NIF_INFO;
  balloon->szInfoTitle[0] = 0;
  tray_copy_truncated(balloon->szInfo, sizeof balloon->szInfo / sizeof balloon->szInfo[0],
                      (const wchar_t*)notice->message);
  balloon->dwInfoFlags = NIIF_NOSOUND;
}

/* A click is credited to the handed balloon whether or not the shell said it was shown (not
 * every shell does); a report with no balloon handed is stale. */
void* tray_balloon_event(TrayShellState* shell, UINT event) {
  if (event == NIN_BALLOONSHOW) {
    tray_shell_balloon_shown(shell);
    return NULL;
  }
  return tray_shell_balloon_gone(shell, event == NIN_BALLOONUSERCLICK);
}
