/* How other code finds the tray's hidden window and speaks to it: its class name, which is
 * also the program's AppUserModelID (notifications, the Start-menu shortcut), and the
 * messages the window takes besides the system's. For the tray itself, tests and drivers;
 * the message IDs expand where <windows.h> is included. */
#ifndef KESTRANE_NATIVE_TRAY_WINDOW_H
#define KESTRANE_NATIVE_TRAY_WINDOW_H

#define TRAY_WINDOW_CLASS L"com.quorvane.quorvane.Velacore"
#define TRAY_APP_ID TRAY_WINDOW_CLASS

/* The icon's events from the shell: with version 4, LOWORD(lParam) is the event and wParam
 * the point to anchor the menu at. */
#define TRAY_CALLBACK_MESSAGE (WM_USER + 1)
/* Does nothing but make the tray's pump return (tray_wake). */
#define TRAY_WAKE_MESSAGE (WM_USER + 2)

#endif
