#include "native/tray.h"
#include "native/tray_internal_win32.h"
#include "native/tray_shell_state.h"
#include "native/tray_text.h"
#include "native/tray_window.h"

#include <windows.h>
#include <windowsx.h>
#include <shellapi.h>
#include <shobjidl.h>
#include <wtsapi32.h>
#include <stdlib.h>

/* Timers of the tray window. */
#define TRAY_BALLOON_TIMER 1
#define TRAY_ADD_TIMER 2
#define TRAY_FIRST_COMMAND 1000
#define TRAY_SEPARATOR_ID 1
/* A balloon the shell has not reported shown within this time never will be (quiet hours, a
 * shell that drops it); once shown, it is the shell's to end. */
#define TRAY_BALLOON_SHOW_WAIT_MS 10000

/* The tray: one per process. The window procedure reaches it through its window
 * (GWLP_USERDATA); the entry points that have no window at hand use the one instance. Every
 * field is the tray thread's (the thread that called tray_init) unless it says otherwise. */
typedef struct Tray {
  /* Any thread reads it (tray_wake, tray_remove_icon): written with Interlocked*; null
   * before tray_init and once the window is being destroyed. */
  HWND window;
  /* Written once by tray_init; any thread reads it (tray_remove_icon), which the program
   * makes possible only once tray_init has returned (the fatal-error cleanup). */
  DWORD thread;
  /* The one record of the icon: every call about it is made with it (or a copy for one
   * call). Its identity (hWnd, uID) is set by tray_init and read from any thread by
   * tray_remove_icon; the rest is the tray thread's. */
  NOTIFYICONDATAW icon;
  /* What the shell is told and when. */
  TrayShellState shell;
  HMENU menu;
  /* Calls to the shell waiting for its answer. Meanwhile the window gets the messages other
   * threads and processes send, and an image replaced then is still being handed: it is
   * destroyed once no call is out. */
  int calls_out;
  HICON* retired_icons;
  int retired_count;
  int retired_size;
  UINT add_timer_ms;  /* TRAY_ADD_TIMER runs with this period; 0 when it does not */
  unsigned show_wait; /* the balloon TRAY_BALLOON_TIMER waits for, 0 for none */
  UINT taskbar_created;
  int menu_open;
  int right_button_up; /* a right click's WM_CONTEXTMENU is still to come */
  int menu_escaped;    /* the last key the open menu saw was Esc */
  wchar_t* icon_path;  /* kept to load the icon again at another DPI */
  int icon_theme_colours;
  TrayHooks hooks;
  /* Test seams, set from the tray thread before or while the tray runs. tray_remove_icon
   * reads shell_notify from any thread. */
  TrayShellNotify shell_notify;
  TrayIconDpi icon_dpi;
} Tray;

static Tray g_tray;

static Tray* window_tray(HWND window) { return (Tray*)GetWindowLongPtrW(window, GWLP_USERDATA); }

static HWND published_window(Tray* tray) {
  return (HWND)InterlockedCompareExchangePointer((PVOID volatile*)&tray->window, NULL, NULL);
}

/* Shell_NotifyIconW, or the replacement a test set. */
static BOOL shell_notify(const Tray* tray, DWORD message, NOTIFYICONDATAW* data) {
  if (tray->shell_notify != NULL) return tray->shell_notify(message, data) != 0;
  return Shell_NotifyIconW(message, data);
}

/* Sets the window's timer `id` to `period_ms` when `on`, else kills it. */
static void set_or_kill_timer(HWND window, UINT_PTR id, int on, UINT period_ms) {
  if (on) {
    SetTimer(window, id, period_ms, NULL);
  } else {
    KillTimer(window, id);
  }
}

/* The timers follow the rules: the add is retried while the shell does not hold the icon (at
 * logon the shell may not take icons yet; TaskbarCreated adds it at once), and a handed
 * balloon gets its show wait, restarted for each new one. */
static void follow_timers(Tray* tray, HWND window) {
  const UINT add_ms =
      tray_shell_wants_add_timer(&tray->shell) ? tray_shell_add_retry_ms(&tray->shell) : 0;
  if (add_ms != tray->add_timer_ms) {
    set_or_kill_timer(window, TRAY_ADD_TIMER, add_ms != 0, add_ms);
    tray->add_timer_ms = add_ms;
  }
  const unsigned balloon = tray_shell_balloon_awaiting_show(&tray->shell);
  if (balloon != tray->show_wait) {
    set_or_kill_timer(window, TRAY_BALLOON_TIMER, balloon != 0, TRAY_BALLOON_SHOW_WAIT_MS);
    tray->show_wait = balloon;
  }
}

/* A call to the shell from the tray thread, counted as a call out while it waits: the image
 * it hands is not destroyed until it returns. */
static BOOL call_shell(Tray* tray, DWORD message, NOTIFYICONDATAW* data) {
  ++tray->calls_out;
  const BOOL accepted = shell_notify(tray, message, data);
  --tray->calls_out;
  if (tray->calls_out == 0) {
    for (int i = 0; i < tray->retired_count; ++i) DestroyIcon(tray->retired_icons[i]);
    tray->retired_count = 0;
  }
  return accepted;
}

/* An image the icon record no longer names: destroyed now, or once no call is out. One that
 * cannot be kept for later is left to the process's end rather than destroyed in use. */
static void retire_icon(Tray* tray, HICON icon) {
  if (icon == NULL) return;
  if (tray->calls_out == 0) {
    DestroyIcon(icon);
    return;
  }
  if (tray->retired_count == tray->retired_size) {
    const int size = tray->retired_size > 0 ? 2 * tray->retired_size : 4;
    HICON* grown = (HICON*)realloc(tray->retired_icons, (size_t)size * sizeof *grown);
    if (grown == NULL) return;
    tray->retired_icons = grown;
    tray->retired_size = size;
  }
  tray->retired_icons[tray->retired_count++] = icon;
}

static BOOL make_call(Tray* tray, TrayShellCall call) {
  switch (call) {
    case TRAY_CALL_ADD:
      return call_shell(tray, NIM_ADD, &tray->icon);
    case TRAY_CALL_FIND:
    case TRAY_CALL_MODIFY:
      return call_shell(tray, NIM_MODIFY, &tray->icon);
    case TRAY_CALL_SET_VERSION: {
      /* Version 4 gives the keyboard's NIN_KEYSELECT and WM_CONTEXTMENU with the point to
       * open at; an older shell keeps sending plain mouse messages. */
      NOTIFYICONDATAW version = tray->icon;
      version.uVersion = NOTIFYICON_VERSION_4;
      return call_shell(tray, NIM_SETVERSION, &version);
    }
    case TRAY_CALL_BALLOON: {
      /* NIM_MODIFY with NIF_INFO: the notice's text on the icon. */
      NOTIFYICONDATAW balloon;
      tray_balloon_record(&tray->icon, tray_shell_next_notice(&tray->shell), &balloon);
      return call_shell(tray, NIM_MODIFY, &balloon);
    }
    case TRAY_CALL_DELETE:
      return call_shell(tray, NIM_DELETE, &tray->icon);
    case TRAY_CALL_NONE:
      break;
  }
  return FALSE;
}

/* Makes the calls the rules ask for after an event, with the icon record, and runs the
 * timers they need. */
static void talk_to_shell(Tray* tray, HWND window) {
  /* A call waits on the shell, and the messages sent meanwhile come back into this window
   * procedure and here: a close then makes NIM_DELETE at once, while the window still names
   * the icon (WM_ENDSESSION may end the process before the outer call returns); anything
   * else the rules leave until the call out is answered, when this loop asks them again. */
  for (TrayShellTicket ticket = tray_shell_begin(&tray->shell); ticket.call != TRAY_CALL_NONE;
       ticket = tray_shell_begin(&tray->shell)) {
    tray_shell_answer(&tray->shell, ticket, make_call(tray, ticket.call));
  }
  follow_timers(tray, window);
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
static int icon_size(Tray* tray) {
  UINT dpi = tray->icon_dpi != NULL ? tray->icon_dpi() : 0;
  HWND window = published_window(tray);
  if (dpi == 0 && window != NULL) dpi = GetDpiForWindow(window);
  if (dpi == 0) dpi = USER_DEFAULT_SCREEN_DPI;
  int size = GetSystemMetricsForDpi(SM_CXSMICON, dpi);
  return size > 0 ? size : GetSystemMetrics(SM_CXSMICON);
}

/* Loads the icon file again at the current size and colours into the icon record; the
 * caller tells the shell. The file's own image of that size is taken, not a scaled one. */
static void reload_icon(Tray* tray) {
  HICON icon = tray_load_icon_image(tray->icon_path, icon_size(tray), tray->icon_theme_colours);
  retire_icon(tray, tray->icon.hIcon);
  tray->icon.hIcon = icon;
}

static void report_theme_change(const Tray* tray) {
  if (tray->hooks.theme_change != NULL) tray->hooks.theme_change(tray->hooks.context);
}

/* Scaling, displays and colours: the icon follows the DPI at once; a theme change is
 * reported, so the program picks the icon for the new theme. The messages then take their
 * usual course. */
static void follow_display_and_theme(Tray* tray, HWND window, UINT message, WPARAM wparam,
                                     LPARAM lparam) {
  if (message == WM_DPICHANGED || message == WM_DISPLAYCHANGE) {
    reload_icon(tray);
    tray_shell_icon_changed(&tray->shell);
    talk_to_shell(tray, window);
  } else if (message == WM_SYSCOLORCHANGE) {
    report_theme_change(tray);
  } else if (message == WM_SETTINGCHANGE) {
    /* "ImmersiveColorSet": light or dark; SPI_SETHIGHCONTRAST: high contrast on or off. */
    if (wparam == SPI_SETHIGHCONTRAST ||
        (lparam != 0 && lstrcmpW((LPCWSTR)lparam, L"ImmersiveColorSet") == 0)) {
      report_theme_change(tray);
    }
  } else if (tray->taskbar_created != 0 && message == tray->taskbar_created) {
    /* The scaling may have changed while the taskbar was away. */
    reload_icon(tray);
  }
}

/* Watches the keys of the open menu: Esc on the top level ends it, Esc in a submenu only
 * closes that submenu and a click elsewhere ends it too, so the last key or click decides. */
static LRESULT CALLBACK menu_input_filter(int code, WPARAM wparam, LPARAM lparam) {
  /* A hook has no window of ours at hand: the one tray's menu is open. */
  Tray* tray = &g_tray;
  if (code == MSGF_MENU) {
    const MSG* msg = (const MSG*)lparam;
    if (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) {
      tray->menu_escaped = msg->wParam == VK_ESCAPE;
    } else if (msg->message == WM_LBUTTONDOWN || msg->message == WM_RBUTTONDOWN ||
               msg->message == WM_NCLBUTTONDOWN || msg->message == WM_NCRBUTTONDOWN) {
      tray->menu_escaped = 0;
    }
  }
  return CallNextHookEx(NULL, code, wparam, lparam);
}

/* Pops the menu up at `anchor`: the cursor for a click, the icon for a keyboard open. The
 * foreground switch and the WM_NULL afterwards are what make the menu close when the user
 * clicks elsewhere, and make it open again on the next click. A menu opened from the
 * keyboard and left with Esc gives the focus back to the icon, where the user was. */
static void show_popup(Tray* tray, HWND window, POINT anchor, int from_keyboard) {
  /* Enter on the icon reaches us twice on some Windows versions; the second must not open a
   * menu inside the first one's loop. */
  if (tray->menu_open) return;
  tray->menu_open = 1;
  tray->menu_escaped = 0;
  HHOOK filter = from_keyboard ? SetWindowsHookExW(WH_MSGFILTER, menu_input_filter, NULL,
                                                   GetCurrentThreadId())
                               : NULL;
  SetForegroundWindow(window);
  BOOL chosen = TrackPopupMenu(tray->menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                               anchor.x, anchor.y, 0, window, NULL);
  if (filter != NULL) UnhookWindowsHookEx(filter);
  PostMessageW(window, WM_NULL, 0, 0);
  tray->menu_open = 0;
  if (from_keyboard && chosen == 0 && tray->menu_escaped && tray_shell_icon_held(&tray->shell)) {
    NOTIFYICONDATAW focus = tray->icon;
    call_shell(tray, NIM_SETFOCUS, &focus);
  }
  SendMessageW(window, WM_COMMAND, (WPARAM)((UINT)chosen & 0xFFFFu), 0);
}

static void show_popup_at_cursor(Tray* tray, HWND window) {
  POINT cursor = {0, 0};
  GetCursorPos(&cursor);
  show_popup(tray, window, cursor, 0);
}

static void run_command(const Tray* tray, WPARAM command) {
  MENUITEMINFOW item;
  ZeroMemory(&item, sizeof item);
  item.cbSize = sizeof item;
  item.fMask = MIIM_DATA;
  if (tray->menu == NULL || !GetMenuItemInfoW(tray->menu, (UINT)command, FALSE, &item)) return;
  const NativeMenuEntry* entry = (const NativeMenuEntry*)item.dwItemData;
  if (entry != NULL && entry->callback != NULL) entry->callback(entry);
}

/* With version 4 the event is LOWORD(lParam) (HIWORD is the icon id) and wParam holds the
 * point the shell anchors the menu at: the cursor for a click, the icon for a keyboard
 * open. Without it lParam is the mouse message itself. */
static void on_icon_event(Tray* tray, HWND window, WPARAM wparam, LPARAM lparam) {
  const UINT event = LOWORD(lparam);
  const POINT anchor = {GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)};
  switch (event) {
    case NIN_BALLOONSHOW:
    case NIN_BALLOONHIDE:
    case NIN_BALLOONTIMEOUT:
    case NIN_BALLOONUSERCLICK:
    {
      /* The next balloon goes out before the click's work runs, which may raise one of its
       * own. */
      void* clicked = tray_balloon_event(&tray->shell, event);
      talk_to_shell(tray, window);
      if (clicked != NULL && tray->hooks.balloon_click != NULL) tray->hooks.balloon_click(clicked);
      return;
    }
    case NIN_SELECT:
      show_popup(tray, window, anchor, 0);
      return;
    case NIN_KEYSELECT:
      show_popup(tray, window, anchor, 1);
      return;
    case WM_CONTEXTMENU: {
      /* A right click ends in WM_RBUTTONUP, then WM_CONTEXTMENU; the context-menu key or
       * Shift+F10 sends WM_CONTEXTMENU alone. */
      const int from_keyboard = !tray->right_button_up;
      tray->right_button_up = 0;
      show_popup(tray, window, anchor, from_keyboard);
      return;
    }
    case WM_RBUTTONUP:
      if (tray_shell_version_4(&tray->shell)) {
        tray->right_button_up = 1;
        return;
      }
      show_popup_at_cursor(tray, window);
      return;
    case WM_LBUTTONUP:
      /* Version 4 follows a left click with NIN_SELECT, which opens the menu. */
      if (!tray_shell_version_4(&tray->shell)) show_popup_at_cursor(tray, window);
      return;
    default:
      return;
  }
}

static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                         LPARAM lparam) {
  /* The record comes with the window's creation, so every later message finds it. */
  if (message == WM_NCCREATE) {
    const CREATESTRUCTW* creation = (const CREATESTRUCTW*)lparam;
    SetWindowLongPtrW(window, GWLP_USERDATA, (LONG_PTR)creation->lpCreateParams);
  }
  Tray* tray = window_tray(window);
  if (tray == NULL) return DefWindowProcW(window, message, wparam, lparam);
  follow_display_and_theme(tray, window, message, wparam, lparam);
  switch (message) {
    case TRAY_CALLBACK_MESSAGE:
      on_icon_event(tray, window, wparam, lparam);
      return 0;
    case WM_COMMAND:
      if (wparam < TRAY_FIRST_COMMAND) break;
      run_command(tray, wparam);
      return 0;
    case TRAY_WAKE_MESSAGE:
      return 0;
    case WM_TIMER:
      if (wparam == TRAY_BALLOON_TIMER) {
        /* KillTimer leaves a WM_TIMER already queued: one that was due before the shell
         * reported the balloon shown does not end it (the rules ignore it then). */
        tray_shell_balloon_wait_over(&tray->shell);
        talk_to_shell(tray, window);
        return 0;
      }
      if (wparam == TRAY_ADD_TIMER) {
        tray_shell_add_timer(&tray->shell);
        talk_to_shell(tray, window);
        return 0;
      }
      break;
    case WM_QUERYENDSESSION:
      /* Nothing here is worth keeping a session alive for. The owner starts its last work
       * now: a process may be ended after this answer without WM_ENDSESSION. */
      if (tray->hooks.query_end_session != NULL) tray->hooks.query_end_session(tray->hooks.context);
      return TRUE;
    case WM_ENDSESSION:
      /* Windows may end the process as soon as this returns, so the tray's owner does its
       * last work (sends what is queued, removes the icon) and ends the process in here. */
      if (wparam && tray->hooks.end_session != NULL) tray->hooks.end_session(tray->hooks.context);
      return 0;
    case WM_POWERBROADCAST:
      if (wparam == PBT_APMRESUMEAUTOMATIC && tray->hooks.resume != NULL) {
        tray->hooks.resume(tray->hooks.context);
      }
      return TRUE;
    case WM_WTSSESSION_CHANGE:
      if (wparam == WTS_SESSION_UNLOCK && tray->hooks.resume != NULL) {
        tray->hooks.resume(tray->hooks.context);
      }
      return 0;
    case WM_CLOSE:
      /* How the installer and the uninstaller end a running tray. */
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      /* However the window goes, its icon goes first: NIM_DELETE names the icon by its
       * window, and a window that is gone leaves the shell showing a dead icon until the
       * mouse passes over it. */
      tray_shell_close(&tray->shell);
      talk_to_shell(tray, window);
      /* Later wakes and balloons must not aim at a window that is gone. */
      InterlockedCompareExchangePointer((PVOID volatile*)&tray->window, NULL, window);
      PostQuitMessage(0);
      return 0;
    default:
      /* Explorer (re)started: its new notification area knows nothing of our icon, nor of
       * a balloon it was showing. */
      if (tray->taskbar_created != 0 && message == tray->taskbar_created) {
        tray_shell_taskbar_created(&tray->shell);
        talk_to_shell(tray, window);
        return 0;
      }
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

/* An elevated tray would otherwise never hear from a non-elevated Explorer or from a
 * second launch of the program: UIPI drops their messages. */
static void allow_shell_messages(const Tray* tray, HWND window) {
  ChangeWindowMessageFilterEx(window, tray->taskbar_created, MSGFLT_ALLOW, NULL);
  ChangeWindowMessageFilterEx(window, TRAY_CALLBACK_MESSAGE, MSGFLT_ALLOW, NULL);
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

int tray_init(const NativeTray* shown, const TrayHooks* hooks) {
  Tray* tray = &g_tray;
  SetCurrentProcessExplicitAppUserModelID(TRAY_APP_ID);

  WNDCLASSEXW window_class;
  ZeroMemory(&window_class, sizeof window_class);
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(NULL);
  window_class.lpszClassName = TRAY_WINDOW_CLASS;
  /* A second tray in the process fails here, before the first one's record is touched. */
  if (RegisterClassExW(&window_class) == 0) return -1;

  if (hooks != NULL) {
    tray->hooks = *hooks;
  } else {
    ZeroMemory(&tray->hooks, sizeof tray->hooks);
  }
  HWND window = CreateWindowExW(0, TRAY_WINDOW_CLASS, NULL, 0, 0, 0, 0, 0, NULL, NULL, NULL,
                                tray);
  if (window == NULL) {
    UnregisterClassW(TRAY_WINDOW_CLASS, GetModuleHandleW(NULL));
    return -1;
  }
  UpdateWindow(window);
  InterlockedExchangePointer((PVOID volatile*)&tray->window, window);
  tray->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  allow_shell_messages(tray, window);

  ZeroMemory(&tray->icon, sizeof tray->icon);
  tray->icon.cbSize = sizeof tray->icon;
  tray->icon.hWnd = window;
  tray->icon.uID = 0;
  /* Version 4 shows no tooltip without NIF_SHOWTIP. */
  tray->icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_SHOWTIP;
  tray->icon.uCallbackMessage = TRAY_CALLBACK_MESSAGE;
  tray_shell_start(&tray->shell, free);
  tray->thread = GetCurrentThreadId();
  tray->add_timer_ms = 0;
  tray->show_wait = 0;

  /* Adds the icon, with the image it loads. */
  tray_set_menu(shown);
  /* Unlock notices come only to a window that asked for them; the window ends with the
   * process, which ends the registration too. */
  if (tray->hooks.resume != NULL) register_session_notification(window);
  return 0;
}

void tray_set_menu(const NativeTray* shown) {
  Tray* tray = &g_tray;
  HMENU previous = tray->menu;
  UINT counter = TRAY_FIRST_COMMAND;
  tray->menu = build_menu(shown->menu, &counter);

  free(tray->icon_path);
  tray->icon_path = shown->icon != NULL ? tray_utf8_to_wide(shown->icon) : NULL;
  reload_icon(tray);
  tray_shell_icon_changed(&tray->shell);
  HWND window = published_window(tray);
  if (window != NULL) talk_to_shell(tray, window);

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
  Tray* tray = &g_tray;
  tray_remove_icon();
  tray_shell_end(&tray->shell);
  retire_icon(tray, tray->icon.hIcon);
  tray->icon.hIcon = NULL;
  if (tray->calls_out == 0) {
    free(tray->retired_icons);
    tray->retired_icons = NULL;
    tray->retired_size = 0;
  }
  free(tray->icon_path);
  tray->icon_path = NULL;
  if (tray->menu != NULL) {
    DestroyMenu(tray->menu);
    tray->menu = NULL;
  }
  /* The class cannot be unregistered while its window exists, so the window goes too. */
  HWND window = (HWND)InterlockedExchangePointer((PVOID volatile*)&tray->window, NULL);
  if (window != NULL) DestroyWindow(window);
  PostQuitMessage(0);
  UnregisterClassW(TRAY_WINDOW_CLASS, GetModuleHandleW(NULL));
}

void tray_set_tip(const char* utf8_tip) {
  Tray* tray = &g_tray;
  wchar_t* tip = utf8_tip != NULL ? tray_utf8_to_wide(utf8_tip) : NULL;
  tray_copy_truncated(tray->icon.szTip, sizeof tray->icon.szTip / sizeof tray->icon.szTip[0],
                      tip != NULL ? tip : L"");
  free(tip);
  /* Kept in the flags, so the icon added again after an Explorer restart has it too. */
  tray->icon.uFlags |= NIF_TIP;
  HWND window = published_window(tray);
  if (window == NULL) return;
  SetWindowTextW(window, tray->icon.szTip);
  tray_shell_icon_changed(&tray->shell);
  talk_to_shell(tray, window);
}

int tray_notify(const char* utf8_message) { return tray_notify_clickable(utf8_message, NULL); }

int tray_notify_clickable(const char* utf8_message, void* click_context) {
  Tray* tray = &g_tray;
  HWND window = published_window(tray);
  if (window == NULL) return -1;
  if (tray_balloon_queue(&tray->shell, utf8_message, click_context) != 0) return -1;
  talk_to_shell(tray, window);
  return 0;
}

int tray_waiting_balloons(void) { return tray_shell_waiting(&g_tray.shell); }

void tray_set_shell_notify(TrayShellNotify replacement) { g_tray.shell_notify = replacement; }

void tray_draw_icon_in_theme_colours(int enabled) { g_tray.icon_theme_colours = enabled != 0; }

void tray_set_icon_dpi(TrayIconDpi icon_dpi) { g_tray.icon_dpi = icon_dpi; }

void tray_wake(void) {
  HWND window = published_window(&g_tray);
  if (window != NULL) PostMessageW(window, TRAY_WAKE_MESSAGE, 0, 0);
}

int tray_show_running_menu(void) {
  HWND window = FindWindowW(TRAY_WINDOW_CLASS, NULL);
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
  Tray* tray = &g_tray;
  /* A window that is gone took its icon with it (WM_DESTROY). */
  HWND window = published_window(tray);
  if (window == NULL) return;
  if (GetCurrentThreadId() == tray->thread) {
    tray_shell_close(&tray->shell);
    talk_to_shell(tray, window);
    return;
  }
  /* Another thread is ending the process, and the tray thread may be blocked, even waiting
   * for this one, so the icon is removed from here. It is named by the record's identity,
   * set once by tray_init and the same while the tray exists; nothing of the record that the
   * tray thread changes is read. */
  NOTIFYICONDATAW icon;
  ZeroMemory(&icon, sizeof icon);
  icon.cbSize = sizeof icon;
  icon.hWnd = tray->icon.hWnd;
  icon.uID = tray->icon.uID;
  shell_notify(tray, NIM_DELETE, &icon);
}

void* tray_current_menu(void) { return g_tray.menu; }
