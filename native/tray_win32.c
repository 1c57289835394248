#include "native/tray.h"
#include "native/tray_internal_win32.h"
#include "native/tray_shell_state.h"
#include "native/tray_text.h"

#include <windows.h>
#include <windowsx.h>
#include <shellapi.h>
#include <shobjidl.h>
#include <wtsapi32.h>
#include <stdlib.h>

#define TRAY_CLASS_NAME L"com.quorvane.quorvane.Velacore"
#define TRAY_CALLBACK_MESSAGE (WM_USER + 1)
#define TRAY_WAKE_MESSAGE (WM_USER + 2)
#define TRAY_FIRST_COMMAND 1000
#define TRAY_SEPARATOR_ID 1
/* A balloon the shell has not reported shown within this time never will be (quiet hours, a
 * shell that drops it); once shown, it is the shell's to end. */
#define TRAY_BALLOON_SHOW_WAIT_MS 10000

static HWND g_window; /* written with Interlocked*: tray_wake reads it from other threads */
static HMENU g_menu;
static WNDCLASSEXW g_class;
/* The one record of the icon: every call about it is made with it (or a copy for one call). */
static NOTIFYICONDATAW g_icon_data;
/* What the shell is told and when: the tray thread's alone. */
static TrayShellState g_shell;
static DWORD g_tray_thread;
/* Calls to the shell waiting for its answer. Meanwhile the window gets the messages other
 * threads and processes send, and an image replaced then is still being handed: it is
 * destroyed once no call is out. */
static int g_calls_out;
static HICON* g_retired_icons;
static int g_retired_count;
static int g_retired_size;
static UINT g_add_timer_ms;    /* TRAY_ADD_TIMER runs with this period; 0 when it does not */
static unsigned g_show_wait;   /* the balloon TRAY_BALLOON_TIMER waits for, 0 for none */
static UINT g_taskbar_created;
static int g_menu_open;
static int g_right_button_up; /* a right click's WM_CONTEXTMENU is still to come */
static int g_menu_escaped;    /* the last key the open menu saw was Esc */
static TrayShellNotify g_shell_notify;
static void (*g_theme_change)(void*);
static void* g_theme_context;
static void (*g_end_session)(void*);
static void* g_end_session_context;
static void (*g_query_end_session)(void*);
static void* g_query_end_session_context;
static void (*g_resume)(void*);
static void* g_resume_context;
static wchar_t* g_icon_path; /* kept to load the icon again at another DPI */
static int g_icon_theme_colours;
static TrayIconDpi g_icon_dpi;

BOOL tray_shell_notify(DWORD message, NOTIFYICONDATAW* data) {
  if (g_shell_notify != NULL) return g_shell_notify(message, data) != 0;
  return Shell_NotifyIconW(message, data);
}

HWND tray_window(void) {
  return (HWND)InterlockedCompareExchangePointer((PVOID volatile*)&g_window, NULL, NULL);
}

const NOTIFYICONDATAW* tray_icon_record(void) { return &g_icon_data; }

TrayShellState* tray_shell(void) { return &g_shell; }

/* The timers follow the rules: the add is retried while the shell does not hold the icon (at
 * logon the shell may not take icons yet; TaskbarCreated adds it at once), and a handed
 * balloon gets its show wait, restarted for each new one. */
static void follow_timers(HWND window) {
  const UINT add_ms = tray_shell_wants_add_timer(&g_shell) ? tray_shell_add_retry_ms(&g_shell) : 0;
  if (add_ms != g_add_timer_ms) {
    if (add_ms != 0) {
      SetTimer(window, TRAY_ADD_TIMER, add_ms, NULL);
    } else {
      KillTimer(window, TRAY_ADD_TIMER);
    }
    g_add_timer_ms = add_ms;
  }
  const unsigned balloon = tray_shell_balloon_awaiting_show(&g_shell);
  if (balloon != g_show_wait) {
    if (balloon != 0) {
      SetTimer(window, TRAY_BALLOON_TIMER, TRAY_BALLOON_SHOW_WAIT_MS, NULL);
    } else {
      KillTimer(window, TRAY_BALLOON_TIMER);
    }
    g_show_wait = balloon;
  }
}

BOOL tray_call_shell(DWORD message, NOTIFYICONDATAW* data) {
  ++g_calls_out;
  const BOOL accepted = tray_shell_notify(message, data);
  --g_calls_out;
  if (g_calls_out == 0) {
    for (int i = 0; i < g_retired_count; ++i) DestroyIcon(g_retired_icons[i]);
    g_retired_count = 0;
  }
  return accepted;
}

/* An image the icon record no longer names: destroyed now, or once no call is out. One that
 * cannot be kept for later is left to the process's end rather than destroyed in use. */
static void retire_icon(HICON icon) {
  if (icon == NULL) return;
  if (g_calls_out == 0) {
    DestroyIcon(icon);
    return;
  }
  if (g_retired_count == g_retired_size) {
    const int size = g_retired_size > 0 ? 2 * g_retired_size : 4;
    HICON* grown = (HICON*)realloc(g_retired_icons, (size_t)size * sizeof *grown);
    if (grown == NULL) return;
    g_retired_icons = grown;
    g_retired_size = size;
  }
  g_retired_icons[g_retired_count++] = icon;
}

static BOOL make_call(TrayShellCall call) {
  switch (call) {
    case TRAY_CALL_ADD:
      return tray_call_shell(NIM_ADD, &g_icon_data);
    case TRAY_CALL_FIND:
    case TRAY_CALL_MODIFY:
      return tray_call_shell(NIM_MODIFY, &g_icon_data);
    case TRAY_CALL_SET_VERSION: {
      /* Version 4 gives the keyboard's NIN_KEYSELECT and WM_CONTEXTMENU with the point to
       * open at; an older shell keeps sending plain mouse messages. */
      NOTIFYICONDATAW version = g_icon_data;
      version.uVersion = NOTIFYICON_VERSION_4;
      return tray_call_shell(NIM_SETVERSION, &version);
    }
    case TRAY_CALL_BALLOON:
      return tray_hand_balloon(tray_shell_next_notice(&g_shell));
    case TRAY_CALL_DELETE:
      return tray_call_shell(NIM_DELETE, &g_icon_data);
    case TRAY_CALL_NONE:
      break;
  }
  return FALSE;
}

void tray_talk_to_shell(HWND window) {
  /* A call waits on the shell, and the messages sent meanwhile come back into this window
   * procedure and here: a close then makes NIM_DELETE at once, while the window still names
   * the icon (WM_ENDSESSION may end the process before the outer call returns); anything
   * else the rules leave until the call out is answered, when this loop asks them again. */
  for (TrayShellTicket ticket = tray_shell_begin(&g_shell); ticket.call != TRAY_CALL_NONE;
       ticket = tray_shell_begin(&g_shell)) {
    tray_shell_answer(&g_shell, ticket, make_call(ticket.call));
  }
  follow_timers(window);
}

static int is_separator(const TrayChar16* text) { return text[0] == L'-' && text[1] == 0; }

static int append_item(HMENU menu, MENUITEMINFOW* item) {
  return InsertMenuItemW(menu, (UINT)GetMenuItemCount(menu), TRUE, item);
}

/* Children are numbered before their parent, so one counter is threaded through the whole
 * recursive build; separators take a number too. */
static HMENU build_menu(const NativeMenuEntry* entries, UINT* counter) {
  HMENU menu = CreatePopupMenu();
  if (menu == NULL || entries == NULL) return menu;
  for (const NativeMenuEntry* entry = entries; entry->text != NULL; ++entry) {
    MENUITEMINFOW item;
    ZeroMemory(&item, sizeof item);
    item.cbSize = sizeof item;
    if (is_separator(entry->text)) {
      item.fMask = MIIM_FTYPE | MIIM_ID;
      item.fType = MFT_SEPARATOR;
      item.wID = TRAY_SEPARATOR_ID;
      append_item(menu, &item);
      ++*counter;
      continue;
    }
    HMENU submenu = entry->submenu != NULL ? build_menu(entry->submenu, counter) : NULL;
    item.fMask = MIIM_FTYPE | MIIM_STRING | MIIM_STATE | MIIM_ID | MIIM_DATA;
    item.fType = MFT_STRING;
    item.dwTypeData = (LPWSTR)entry->text;
    item.fState = (entry->disabled ? MFS_DISABLED | MFS_GRAYED : 0u) |
                  (entry->checked ? MFS_CHECKED : 0u);
    item.wID = *counter;
    item.dwItemData = (ULONG_PTR)entry;
    if (submenu != NULL) {
      item.fMask |= MIIM_SUBMENU;
      item.hSubMenu = submenu;
    }
    /* On success the parent owns the submenu and DestroyMenu of the parent frees it. */
    if (!append_item(menu, &item) && submenu != NULL) DestroyMenu(submenu);
    ++*counter;
  }
  return menu;
}

/* The notification area shows the small-icon size of the taskbar's DPI: 16 px at 100 %,
 * 20 at 125 %, 24 at 150 %, 32 at 200 %, 40 at 250 %. The hidden window sits on the primary
 * monitor, the taskbar's, and a per-monitor-aware process sees that monitor's DPI there. */
static int icon_size(void) {
  UINT dpi = g_icon_dpi != NULL ? g_icon_dpi() : 0;
  HWND window = tray_window();
  if (dpi == 0 && window != NULL) dpi = GetDpiForWindow(window);
  if (dpi == 0) dpi = USER_DEFAULT_SCREEN_DPI;
  int size = GetSystemMetricsForDpi(SM_CXSMICON, dpi);
  return size > 0 ? size : GetSystemMetrics(SM_CXSMICON);
}

/* Loads the icon file again at the current size and colours into the icon record; the
 * caller tells the shell. The file's own image of that size is taken, not a scaled one. */
static void reload_icon(void) {
  HICON icon = tray_load_icon_image(g_icon_path, icon_size(), g_icon_theme_colours);
  retire_icon(g_icon_data.hIcon);
  g_icon_data.hIcon = icon;
}

static void report_theme_change(void) {
  if (g_theme_change != NULL) g_theme_change(g_theme_context);
}

/* Scaling, displays and colours: the icon follows the DPI at once; a theme change is
 * reported, so the program picks the icon for the new theme. The messages then take their
 * usual course. */
static void follow_display_and_theme(HWND window, UINT message, WPARAM wparam,
                                     LPARAM lparam) {
  if (message == WM_DPICHANGED || message == WM_DISPLAYCHANGE) {
    reload_icon();
    tray_shell_icon_changed(&g_shell);
    tray_talk_to_shell(window);
  } else if (message == WM_SYSCOLORCHANGE) {
    report_theme_change();
  } else if (message == WM_SETTINGCHANGE) {
    /* "ImmersiveColorSet": light or dark; SPI_SETHIGHCONTRAST: high contrast on or off. */
    if (wparam == SPI_SETHIGHCONTRAST ||
        (lparam != 0 && lstrcmpW((LPCWSTR)lparam, L"ImmersiveColorSet") == 0)) {
      report_theme_change();
    }
  } else if (g_taskbar_created != 0 && message == g_taskbar_created) {
    /* The scaling may have changed while the taskbar was away. */
    reload_icon();
  }
}

/* Watches the keys of the open menu: Esc on the top level ends it, Esc in a submenu only
 * closes that submenu and a click elsewhere ends it too, so the last key or click decides. */
static LRESULT CALLBACK menu_input_filter(int code, WPARAM wparam, LPARAM lparam) {
  if (code == MSGF_MENU) {
    const MSG* msg = (const MSG*)lparam;
    if (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) {
      g_menu_escaped = msg->wParam == VK_ESCAPE;
    } else if (msg->message == WM_LBUTTONDOWN || msg->message == WM_RBUTTONDOWN ||
               msg->message == WM_NCLBUTTONDOWN || msg->message == WM_NCRBUTTONDOWN) {
      g_menu_escaped = 0;
    }
  }
  return CallNextHookEx(NULL, code, wparam, lparam);
}

/* Pops the menu up at `anchor`: the cursor for a click, the icon for a keyboard open. The
 * foreground switch and the WM_NULL afterwards are what make the menu close when the user
 * clicks elsewhere, and make it open again on the next click. A menu opened from the
 * keyboard and left with Esc gives the focus back to the icon, where the user was. */
static void show_popup(HWND window, POINT anchor, int from_keyboard) {
  /* Enter on the icon reaches us twice on some Windows versions; the second must not open a
   * menu inside the first one's loop. */
  if (g_menu_open) return;
  g_menu_open = 1;
  g_menu_escaped = 0;
  HHOOK filter = from_keyboard ? SetWindowsHookExW(WH_MSGFILTER, menu_input_filter, NULL,
                                                   GetCurrentThreadId())
                               : NULL;
  SetForegroundWindow(window);
  BOOL chosen = TrackPopupMenu(g_menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                               anchor.x, anchor.y, 0, window, NULL);
  if (filter != NULL) UnhookWindowsHookEx(filter);
  PostMessageW(window, WM_NULL, 0, 0);
  g_menu_open = 0;
  if (from_keyboard && chosen == 0 && g_menu_escaped && tray_shell_icon_held(&g_shell)) {
    NOTIFYICONDATAW focus = g_icon_data;
    tray_call_shell(NIM_SETFOCUS, &focus);
  }
  SendMessageW(window, WM_COMMAND, (WPARAM)((UINT)chosen & 0xFFFFu), 0);
}

static void show_popup_at_cursor(HWND window) {
  POINT cursor = {0, 0};
  GetCursorPos(&cursor);
  show_popup(window, cursor, 0);
}

static void run_command(WPARAM command) {
  MENUITEMINFOW item;
  ZeroMemory(&item, sizeof item);
  item.cbSize = sizeof item;
  item.fMask = MIIM_DATA;
  if (g_menu == NULL || !GetMenuItemInfoW(g_menu, (UINT)command, FALSE, &item)) return;
  const NativeMenuEntry* entry = (const NativeMenuEntry*)item.dwItemData;
  if (entry != NULL && entry->callback != NULL) entry->callback(entry);
}

/* With version 4 the event is LOWORD(lParam) (HIWORD is the icon id) and wParam holds the
 * point the shell anchors the menu at: the cursor for a click, the icon for a keyboard
 * open. Without it lParam is the mouse message itself. */
static void on_icon_event(HWND window, WPARAM wparam, LPARAM lparam) {
  const UINT event = LOWORD(lparam);
  const POINT anchor = {GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)};
  switch (event) {
    case NIN_BALLOONSHOW:
    case NIN_BALLOONHIDE:
    case NIN_BALLOONTIMEOUT:
    case NIN_BALLOONUSERCLICK:
      tray_balloons_on_event(window, event);
      return;
    case NIN_SELECT:
      show_popup(window, anchor, 0);
      return;
    case NIN_KEYSELECT:
      show_popup(window, anchor, 1);
      return;
    case WM_CONTEXTMENU: {
      /* A right click ends in WM_RBUTTONUP, then WM_CONTEXTMENU; the context-menu key or
       * Shift+F10 sends WM_CONTEXTMENU alone. */
      const int from_keyboard = !g_right_button_up;
      g_right_button_up = 0;
      show_popup(window, anchor, from_keyboard);
      return;
    }
    case WM_RBUTTONUP:
      if (tray_shell_version_4(&g_shell)) {
        g_right_button_up = 1;
        return;
      }
      show_popup_at_cursor(window);
      return;
    case WM_LBUTTONUP:
      /* Version 4 follows a left click with NIN_SELECT, which opens the menu. */
      if (!tray_shell_version_4(&g_shell)) show_popup_at_cursor(window);
      return;
    default:
      return;
  }
}

static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                         LPARAM lparam) {
  follow_display_and_theme(window, message, wparam, lparam);
  switch (message) {
    case TRAY_CALLBACK_MESSAGE:
      on_icon_event(window, wparam, lparam);
      return 0;
    case WM_COMMAND:
      if (wparam < TRAY_FIRST_COMMAND) break;
      run_command(wparam);
      return 0;
    case TRAY_WAKE_MESSAGE:
      return 0;
    case WM_TIMER:
      if (wparam == TRAY_BALLOON_TIMER) {
        /* KillTimer leaves a WM_TIMER already queued: one that was due before the shell
         * reported the balloon shown does not end it (the rules ignore it then). */
        tray_shell_balloon_wait_over(&g_shell);
        tray_talk_to_shell(window);
        return 0;
      }
      if (wparam == TRAY_ADD_TIMER) {
        tray_shell_add_timer(&g_shell);
        tray_talk_to_shell(window);
        return 0;
      }
      break;
    case WM_QUERYENDSESSION:
      /* Nothing here is worth keeping a session alive for. The owner starts its last work
       * now: a process may be ended after this answer without WM_ENDSESSION. */
      if (g_query_end_session != NULL) g_query_end_session(g_query_end_session_context);
      return TRUE;
    case WM_ENDSESSION:
      /* Windows may end the process as soon as this returns, so the tray's owner does its
       * last work (sends what is queued, removes the icon) and ends the process in here. */
      if (wparam && g_end_session != NULL) g_end_session(g_end_session_context);
      return 0;
    case WM_POWERBROADCAST:
      if (wparam == PBT_APMRESUMEAUTOMATIC && g_resume != NULL) g_resume(g_resume_context);
      return TRUE;
    case WM_WTSSESSION_CHANGE:
      if (wparam == WTS_SESSION_UNLOCK && g_resume != NULL) g_resume(g_resume_context);
      return 0;
    case WM_CLOSE:
      /* How the installer and the uninstaller end a running tray. */
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      /* However the window goes, its icon goes first: NIM_DELETE names the icon by its
       * window, and a window that is gone leaves the shell showing a dead icon until the
       * mouse passes over it. */
      tray_shell_close(&g_shell);
      tray_talk_to_shell(window);
      /* Later wakes and balloons must not aim at a window that is gone. */
      InterlockedCompareExchangePointer((PVOID volatile*)&g_window, NULL, window);
      PostQuitMessage(0);
      return 0;
    default:
      /* Explorer (re)started: its new notification area knows nothing of our icon, nor of
       * a balloon it was showing. */
      if (g_taskbar_created != 0 && message == g_taskbar_created) {
        tray_shell_taskbar_created(&g_shell);
        tray_talk_to_shell(window);
        return 0;
      }
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

/* An elevated tray would otherwise never hear from a non-elevated Explorer or from a
 * second launch of the program: UIPI drops their messages. */
static void allow_shell_messages(HWND window) {
  ChangeWindowMessageFilterEx(window, g_taskbar_created, MSGFLT_ALLOW, NULL);
  ChangeWindowMessageFilterEx(window, TRAY_CALLBACK_MESSAGE, MSGFLT_ALLOW, NULL);
}

int tray_init(const NativeTray* tray) {
  SetCurrentProcessExplicitAppUserModelID(TRAY_CLASS_NAME);

  ZeroMemory(&g_class, sizeof g_class);
  g_class.cbSize = sizeof g_class;
  g_class.lpfnWndProc = window_procedure;
  g_class.hInstance = GetModuleHandleW(NULL);
  g_class.lpszClassName = TRAY_CLASS_NAME;
  if (RegisterClassExW(&g_class) == 0) return -1;

  HWND window = CreateWindowExW(0, TRAY_CLASS_NAME, NULL, 0, 0, 0, 0, 0, NULL, NULL, NULL,
                                NULL);
  if (window == NULL) {
    UnregisterClassW(TRAY_CLASS_NAME, GetModuleHandleW(NULL));
    return -1;
  }
  UpdateWindow(window);
  InterlockedExchangePointer((PVOID volatile*)&g_window, window);
  g_taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  allow_shell_messages(window);

  ZeroMemory(&g_icon_data, sizeof g_icon_data);
  g_icon_data.cbSize = sizeof g_icon_data;
  g_icon_data.hWnd = window;
  g_icon_data.uID = 0;
  /* Version 4 shows no tooltip without NIF_SHOWTIP. */
  g_icon_data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_SHOWTIP;
  g_icon_data.uCallbackMessage = TRAY_CALLBACK_MESSAGE;
  tray_shell_start(&g_shell, free);
  g_tray_thread = GetCurrentThreadId();
  g_add_timer_ms = 0;
  g_show_wait = 0;

  /* Adds the icon, with the image it loads. */
  tray_set_menu(tray);
  return 0;
}

void tray_set_menu(const NativeTray* tray) {
  HMENU previous = g_menu;
  UINT counter = TRAY_FIRST_COMMAND;
  g_menu = build_menu(tray->menu, &counter);

  free(g_icon_path);
  g_icon_path = tray->icon != NULL ? tray_utf8_to_wide(tray->icon) : NULL;
  reload_icon();
  tray_shell_icon_changed(&g_shell);
  HWND window = tray_window();
  if (window != NULL) tray_talk_to_shell(window);

  if (previous != NULL) DestroyMenu(previous);
}

int tray_pump(void) {
  MSG message;
  /* -1 is a failed wait, not a message; looping on it would spin forever. */
  BOOL result = GetMessageW(&message, NULL, 0, 0);
  if (result == 0 || result == -1) return -1;
  TranslateMessage(&message);
  DispatchMessageW(&message);
  return 0;
}

void tray_shutdown(void) {
  tray_remove_icon();
  tray_shell_end(&g_shell);
  retire_icon(g_icon_data.hIcon);
  g_icon_data.hIcon = NULL;
  if (g_calls_out == 0) {
    free(g_retired_icons);
    g_retired_icons = NULL;
    g_retired_size = 0;
  }
  free(g_icon_path);
  g_icon_path = NULL;
  if (g_menu != NULL) {
    DestroyMenu(g_menu);
    g_menu = NULL;
  }
  /* The class cannot be unregistered while its window exists, so the window goes too. */
  HWND window = (HWND)InterlockedExchangePointer((PVOID volatile*)&g_window, NULL);
  if (window != NULL) DestroyWindow(window);
  PostQuitMessage(0);
  UnregisterClassW(TRAY_CLASS_NAME, GetModuleHandleW(NULL));
}

void tray_set_tip(const char* utf8_tip) {
  wchar_t* tip = utf8_tip != NULL ? tray_utf8_to_wide(utf8_tip) : NULL;
  tray_copy_truncated(g_icon_data.szTip, sizeof g_icon_data.szTip / sizeof g_icon_data.szTip[0],
                      tip != NULL ? tip : L"");
  free(tip);
  /* Kept in the flags, so the icon added again after an Explorer restart has it too. */
  g_icon_data.uFlags |= NIF_TIP;
  HWND window = tray_window();
  if (window == NULL) return;
  SetWindowTextW(window, g_icon_data.szTip);
  tray_shell_icon_changed(&g_shell);
  tray_talk_to_shell(window);
}

void tray_on_theme_change(void (*callback)(void* context), void* context) {
  g_theme_change = callback;
  g_theme_context = context;
}

void tray_set_shell_notify(TrayShellNotify replacement) { g_shell_notify = replacement; }

void tray_draw_icon_in_theme_colours(int enabled) { g_icon_theme_colours = enabled != 0; }

void tray_set_icon_dpi(TrayIconDpi icon_dpi) { g_icon_dpi = icon_dpi; }

void tray_wake(void) {
  HWND window = tray_window();
  if (window != NULL) PostMessageW(window, TRAY_WAKE_MESSAGE, 0, 0);
}

int tray_show_running_menu(void) {
  HWND window = FindWindowW(TRAY_CLASS_NAME, NULL);
  if (window == NULL) return 0;
  /* The user just started this process, so it may hand the foreground on; without that the
   * running tray's SetForegroundWindow is refused and its menu does not close when the user
   * clicks elsewhere. */
  DWORD tray_process = 0;
  GetWindowThreadProcessId(window, &tray_process);
  if (tray_process != 0) AllowSetForegroundWindow(tray_process);
  POINT cursor = {0, 0};
  GetCursorPos(&cursor);
  PostMessageW(window, TRAY_CALLBACK_MESSAGE, MAKEWPARAM(cursor.x, cursor.y),
               MAKELPARAM(NIN_SELECT, 0));
  return 1;
}

void tray_remove_icon(void) {
  /* A window that is gone took its icon with it (WM_DESTROY). */
  HWND window = tray_window();
  if (window == NULL) return;
  if (GetCurrentThreadId() == g_tray_thread) {
    tray_shell_close(&g_shell);
    tray_talk_to_shell(window);
    return;
  }
  /* Another thread is ending the process, and the tray thread may be blocked, even waiting
   * for this one, so the icon is removed from here. It is named by the record's identity,
   * set once by tray_init and the same while the tray exists; nothing of the record that the
   * tray thread changes is read. */
  NOTIFYICONDATAW icon;
  ZeroMemory(&icon, sizeof icon);
  icon.cbSize = sizeof icon;
  icon.hWnd = g_icon_data.hWnd;
  icon.uID = g_icon_data.uID;
  tray_shell_notify(NIM_DELETE, &icon);
}

void tray_on_end_session(void (*callback)(void* context), void* context) {
  g_end_session = callback;
  g_end_session_context = context;
}

void tray_on_query_end_session(void (*callback)(void* context), void* context) {
  g_query_end_session = callback;
  g_query_end_session_context = context;
}

/* wtsapi32 is not one of the system's known DLLs, so it is not imported (a DLL of that name
 * beside the program would be loaded in its place): it is loaded by name from the system
 * folder, once, and stays loaded for the process.
 * A failed registration is not retried. It fails when the session services are not up yet
 * early at logon, when the tray starts; without it an unlock reaches the tray only through
 * its next poll, at most one poll interval (2.5 s) later, which is what the tray did before
 * asking for unlock notices at all. Resume from sleep comes as WM_POWERBROADCAST, which needs
 * no registration. A retry would need a timer of its own waking an idle tray for a shortcut. */
static void register_session_notification(HWND window) {
  typedef BOOL(WINAPI * RegisterFunction)(HWND, DWORD);
  HMODULE wtsapi = LoadLibraryExW(L"wtsapi32.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (wtsapi == NULL) return;
  RegisterFunction register_window = (RegisterFunction)(void (*)(void))GetProcAddress(
      wtsapi, "WTSRegisterSessionNotification");
  if (register_window != NULL) register_window(window, NOTIFY_FOR_THIS_SESSION);
}

void tray_on_resume(void (*callback)(void* context), void* context) {
  g_resume = callback;
  g_resume_context = context;
  HWND window = tray_window();
  /* Unlock notices come only to a window that asked for them; the window ends with the
   * process, which ends the registration too. */
  if (window != NULL && callback != NULL) register_session_notification(window);
}

void* tray_current_menu(void) { return g_menu; }
