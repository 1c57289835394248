/* The native notification-area layer: one icon, its hidden window, the popup menu built
 * from fixed-layout entry arrays and the message pump of the tray thread.
 * One tray per process; everything except tray_wake, tray_remove_icon and
 * tray_show_running_menu runs on the thread that called tray_init. */
#ifndef KESTRANE_NATIVE_TRAY_H
#define KESTRANE_NATIVE_TRAY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One UTF-16 code unit of a menu label. C++ sees char16_t, so the bridge (which is also
 * built on Linux, where wchar_t is 32 bits) hands std::u16string buffers over without a
 * cast; C sees uint_least16_t, which is what C11 defines char16_t to be and which C++
 * guarantees char16_t matches in size, signedness and alignment. On Windows both are the
 * same 16-bit unit as WCHAR, so the layer passes labels straight to the W-APIs. */
#ifdef __cplusplus
typedef char16_t TrayChar16;
#else
typedef uint_least16_t TrayChar16;
#endif

typedef struct NativeMenuEntry NativeMenuEntry;

/* Field order is fixed: the bridge builds arrays of these and the popup menu keeps the
 * address of each entry as its item data. An array ends at the first entry whose text is
 * null; the text "-" makes a separator. */
struct NativeMenuEntry {
  const char* narrow_text;      /* not read by this layer */
  const TrayChar16* text;       /* NUL-terminated label */
  int32_t disabled;             /* non-zero: greyed, cannot be chosen */
  int32_t checked;              /* non-zero: check mark */
  void (*callback)(const NativeMenuEntry* entry); /* may be null */
  void* context;                /* for the callback; never read by this layer */
  const NativeMenuEntry* submenu; /* opens this array when not null */
};

typedef struct NativeTray {
  const char* icon;             /* UTF-8 path of an .ico file */
  const NativeMenuEntry* menu;  /* top-level array */
} NativeTray;

/* What the tray calls back, all on the tray thread; any of them may be null. */
typedef struct TrayHooks {
  void* context; /* handed to every hook but balloon_click */
  /* The Windows colour theme changed: light or dark taskbar, high contrast on or off, or the
   * system colours. */
  void (*theme_change)(void* context);
  /* Inside WM_QUERYENDSESSION, before it is answered yes. */
  void (*query_end_session)(void* context);
  /* Inside WM_ENDSESSION when the session is ending. Windows may end the process as soon as
   * the window procedure returns, so the hook does the tray's last work and ends the process
   * itself. WM_QUERYENDSESSION is always answered yes. */
  void (*end_session)(void* context);
  /* The machine resumed from sleep or hibernation (PBT_APMRESUMEAUTOMATIC) or the user
   * unlocked the session (WTS_SESSION_UNLOCK): what the tray shows may be out of date. When
   * set, tray_init registers the window for session notices. */
  void (*resume)(void* context);
  /* A click on a balloon (or its toast) raised by tray_notify_clickable with a context, with
   * that context. */
  void (*balloon_click)(void* click_context);
} TrayHooks;

/* 0 on success, -1 when the window class or the hidden window cannot be created (a tray
 * exists already in this process, for one). The hooks are copied; null means none. */
int tray_init(const NativeTray* tray, const TrayHooks* hooks);

/* Replaces the popup menu by one built from tray->menu and reloads the icon. The arrays
 * must stay valid and unchanged until the next tray_set_menu or tray_shutdown. */
void tray_set_menu(const NativeTray* tray);

/* Waits for one message of the calling thread and dispatches it. Returns -1 for the quit
 * message or when the wait itself fails, 0 otherwise. The layer sets no timer of its own
 * beyond the icon's and the balloons', so an idle tray thread sleeps here. */
int tray_pump(void);

/* Removes the icon and releases the menu, the window and its class. */
void tray_shutdown(void);

/* Shows the UTF-8 message as the icon's balloon (a toast on Windows 10/11), at once or, when
 * one is with the shell, after the balloons raised before it (and once the icon is there; a
 * balloon the shell refused waits for the icon to be added again, first in line).
 * Returns 0 when shown or waiting, -1 when there is no tray, the text is not UTF-8 or too
 * many are waiting; a caller that must be heard tries again later. */
int tray_notify(const char* utf8_message);

/* For in-process tests: how many balloons wait for the one showing to go. */
int tray_waiting_balloons(void);

/* Sets the icon's tooltip to the UTF-8 text (cut to the 127 UTF-16 units the shell shows,
 * never inside a surrogate pair); null clears it. The hidden window carries the same text
 * as its title, so automation outside the process can read the tray's status. */
void tray_set_tip(const char* utf8_tip);

/* As tray_notify; a click on this balloon (or its toast) calls the balloon_click hook with
 * click_context, on the tray thread. A null context makes the click do nothing. */
int tray_notify_clickable(const char* utf8_message, void* click_context);

/* Non-zero: the icon file is a mask for a high-contrast theme, drawn in the theme's own
 * colours: its reddish pixels in COLOR_HIGHLIGHT, all others in COLOR_WINDOWTEXT, each
 * keeping the file's transparency. Zero: the file's own colours. Takes effect when the icon
 * is next loaded (tray_set_menu). */
void tray_draw_icon_in_theme_colours(int enabled);

/* For in-process tests: the DPI the icon is loaded for. The icon is loaded at the small-icon
 * size of that DPI (16 px at 96, 20 at 120, 40 at 240), again after a DPI or display change
 * and before the icon is added again to a restarted taskbar. Null restores the DPI of the
 * tray's window, that of its monitor. */
typedef unsigned (*TrayIconDpi)(void);
void tray_set_icon_dpi(TrayIconDpi icon_dpi);

/* Every call the layer makes to Shell_NotifyIconW goes through this function: it gets the
 * NIM_ message and the NOTIFYICONDATAW and returns non-zero on success. Null restores
 * Shell_NotifyIconW itself. For in-process tests, which see the calls. */
typedef int (*TrayShellNotify)(unsigned long message, void* data);
void tray_set_shell_notify(TrayShellNotify shell_notify);

/* Any thread: removes the icon from the notification area, for a process that is about to
 * end without tray_shutdown (a fatal error, the end of the session). On the tray thread it is
 * the last thing the shell is told. The window going (WM_CLOSE, as the installer sends it)
 * removes the icon too, before the window is gone. */
void tray_remove_icon(void);

/* Any thread: makes a tray_pump that is waiting on the tray thread return at once. */
void tray_wake(void);

/* Any process: asks the running tray of this session to open its menu at the cursor, as if
 * its icon had been clicked, and lets it take the foreground for that. Returns 1 when a tray
 * window was found, 0 otherwise. */
int tray_show_running_menu(void);

/* For in-process tests: the current popup menu (an HMENU), null when there is none. */
void* tray_current_menu(void);

#ifdef __cplusplus
}
#endif

#endif
