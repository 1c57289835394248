/* What the files of the native tray share: the window and the icon record that
 * tray_win32.c owns, the shell call every icon change goes through, and the balloon queue
 * of tray_balloons_win32.c that the window procedure drives. */
#ifndef KESTRANE_NATIVE_TRAY_INTERNAL_WIN32_H
#define KESTRANE_NATIVE_TRAY_INTERNAL_WIN32_H

#include <windows.h>
#include <shellapi.h>

/* Timers of the tray window. */
#define TRAY_BALLOON_TIMER 1
#define TRAY_ADD_TIMER 2

/* The tray window, or null before tray_init and after it is gone; any thread may ask. */
HWND tray_window(void);
/* The icon as the shell is told of it, and whether the shell holds it. */
const NOTIFYICONDATAW* tray_icon_record(void);
int tray_icon_held(void);
/* Shell_NotifyIconW, or the replacement a test set. */
BOOL tray_shell_notify(DWORD message, NOTIFYICONDATAW* data);

/* The balloon queue. Hands the oldest waiting balloon to the shell if none is with it and
 * the icon is there. */
void tray_balloons_hand_next(HWND window);
/* The shell's NIN_BALLOON* event about the balloon it was handed. */
void tray_balloons_on_event(HWND window, UINT event);
/* TRAY_BALLOON_TIMER: a handed balloon the shell never showed gives way to the next. */
void tray_balloons_on_timer(HWND window);
/* Whether a balloon is with the shell now. */
int tray_balloon_with_shell(void);
/* A new shell holds no balloon: the queue hands the next one once the icon is back. */
void tray_balloons_shell_restarted(void);
/* Drops every waiting balloon. */
void tray_balloons_forget(void);

/* The icon file's own image of `size` pixels (not a scaled one), or null. With
 * theme_colours the file holds a high-contrast mask, which is drawn in the theme's colours. */
HICON tray_load_icon_image(const wchar_t* path, int size, int theme_colours);

#endif
