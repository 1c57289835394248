/* What the files of the native tray share: the window and the one icon record that
 * tray_win32.c owns, the rules of what the shell is told (tray_shell_state.h) and the calls
 * that tell it, and the balloons of tray_balloons_win32.c that the window procedure drives. */
#ifndef KESTRANE_NATIVE_TRAY_INTERNAL_WIN32_H
#define KESTRANE_NATIVE_TRAY_INTERNAL_WIN32_H

#include <windows.h>
#include <shellapi.h>

#include "native/tray_shell_state.h"

/* Timers of the tray window. */
#define TRAY_BALLOON_TIMER 1
#define TRAY_ADD_TIMER 2

/* The tray window, or null before tray_init and once it is being destroyed; any thread may
 * ask. */
HWND tray_window(void);
/* The icon as the shell is told of it. Tray thread only. */
const NOTIFYICONDATAW* tray_icon_record(void);
/* The rules of what the shell is told. Tray thread only. */
TrayShellState* tray_shell(void);
/* Makes the calls the rules ask for after an event, with the icon record, and runs the
 * timers they need. Tray thread only. */
void tray_talk_to_shell(HWND window);
/* Shell_NotifyIconW, or the replacement a test set. */
BOOL tray_shell_notify(DWORD message, NOTIFYICONDATAW* data);
/* The same from the tray thread, counted as a call out while it waits: the image it hands
 * is not destroyed until it returns. */
BOOL tray_call_shell(DWORD message, NOTIFYICONDATAW* data);

/* NIM_MODIFY with NIF_INFO: the notice's text on the icon; the shell's answer. */
BOOL tray_hand_balloon(const TrayNotice* notice);
/* The shell's NIN_BALLOON* event about the balloon it was handed. */
void tray_balloons_on_event(HWND window, UINT event);

/* The icon file's own image of `size` pixels (not a scaled one), or null. With
 * theme_colours the file holds a high-contrast mask, which is drawn in the theme's colours. */
HICON tray_load_icon_image(const wchar_t* path, int size, int theme_colours);

#endif
