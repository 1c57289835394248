/* What the files of the native tray share. Calls run one way: tray_win32.c owns the tray
 * record (the window, the icon record, the rules of what the shell is told) and calls the
 * helpers below, which only work on what they are handed and never call back into it. */
#ifndef KESTRANE_NATIVE_TRAY_INTERNAL_WIN32_H
#define KESTRANE_NATIVE_TRAY_INTERNAL_WIN32_H

#include <windows.h>
#include <shellapi.h>

#include "native/tray_shell_state.h"

/* Balloons (tray_balloons_win32.c). */

/* Queues the UTF-8 message with the rules: 0 when it waits, -1 when the text is null or not
 * UTF-8 or the rules refuse it. */
int tray_balloon_queue(TrayShellState* shell, const char* utf8_message, void* click_context);
/* The NIM_MODIFY record with NIF_INFO that puts the notice's text on `icon`. */
void tray_balloon_record(const NOTIFYICONDATAW* icon, const TrayNotice* notice,
                         NOTIFYICONDATAW* balloon);
/* Tells the rules the shell's NIN_BALLOON* event about the balloon it was handed; returns
 * the click context of a balloon the user clicked, null otherwise. */
void* tray_balloon_event(TrayShellState* shell, UINT event);

/* The icon file's own image of `size` pixels (not a scaled one), or null. With
 * theme_colours the file holds a high-contrast mask, which is drawn in the theme's colours. */
HICON tray_load_icon_image(const wchar_t* path, int size, int theme_colours);

#endif
