#include "native/tray.h"
#include "native/tray_text.h"

#include <windows.h>
#include <windowsx.h>
#include <shellapi.h>
#include <shobjidl.h>
#include <stdlib.h>

#define TRAY_CLASS_NAME L"com.quorvane.quorvane.Velacore"
#define TRAY_CALLBACK_MESSAGE (WM_USER + 1)
#define TRAY_WAKE_MESSAGE (WM_USER + 2)
#define TRAY_FIRST_COMMAND 1000
#define TRAY_TIMER_PERIOD_MS 5000
#define TRAY_SEPARATOR_ID 1
/* Balloons wait their turn: the shell keeps one balloon per icon, so a second NIM_MODIFY
 * with NIF_INFO replaces the first, shown or not, and its messages do not say which balloon
 * they are about. So one is handed over at a time, and the next only when the shell reports
 * that one gone (timed out, hidden or clicked). A balloon the shell has not reported shown
 * within TRAY_BALLOON_SHOW_WAIT_MS never will be (quiet hours, a shell that drops it); once
 * shown, it is the shell's to end. */
#define TRAY_BALLOON_TIMER 1
#define TRAY_BALLOON_SHOW_WAIT_MS 10000
#define TRAY_BALLOON_QUEUE 32
/* At logon the shell may not take icons yet: NIM_ADD is tried again this often until it
 * succeeds, and at once when the shell announces itself with TaskbarCreated. */
#define TRAY_ADD_TIMER 2
#define TRAY_ADD_RETRY_MS 3000

static HWND g_window; /* written with Interlocked*: tray_wake reads it from other threads */
static HMENU g_menu;
static UINT_PTR g_timer;
static WNDCLASSEXW g_class;
static NOTIFYICONDATAW g_icon_data;
static UINT g_taskbar_created;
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
static int g_icon_added;             /* the shell holds the icon */
static int g_version_4;              /* the shell took NOTIFYICON_VERSION_4 */
static int g_menu_open;
static int g_right_button_up;        /* a right click's WM_CONTEXTMENU is still to come */
static int g_menu_escaped;           /* the last key the open menu saw was Esc */
static TrayShellNotify g_shell_notify;
static void (*g_balloon_click)(void*);
static void (*g_theme_change)(void*);
static void* g_theme_context;
static void (*g_end_session)(void*);
static void* g_end_session_context;
static wchar_t* g_icon_path; /* kept to load the icon again at another DPI */
static int g_icon_theme_colours;
static TrayIconDpi g_icon_dpi;

static BOOL shell_notify(DWORD message, NOTIFYICONDATAW* data) {
  if (g_shell_notify != NULL) return g_shell_notify(message, data) != 0;
  return Shell_NotifyIconW(message, data);
}

static HWND current_window(void) {
  return (HWND)InterlockedCompareExchangePointer((PVOID volatile*)&g_window, NULL, NULL);
}

/* Both tray paths and messages arrive as UTF-8; returns a malloc'ed UTF-16 copy or null. */
static wchar_t* utf8_to_wide(const char* text) {
  int units = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
  if (units <= 0) return NULL;
  wchar_t* wide = (wchar_t*)malloc((size_t)units * sizeof(wchar_t));
  if (wide == NULL) return NULL;
  if (MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, units) != units) {
    free(wide);
    return NULL;
  }
  return wide;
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
  HWND window = current_window();
  if (dpi == 0 && window != NULL) dpi = GetDpiForWindow(window);
  if (dpi == 0) dpi = USER_DEFAULT_SCREEN_DPI;
  int size = GetSystemMetricsForDpi(SM_CXSMICON, dpi);
  return size > 0 ? size : GetSystemMetrics(SM_CXSMICON);
}

/* A high-contrast icon is a mask: white for the shape, red for its accent. Drawn here in the
 * theme's text and highlight colours, so it matches whatever theme the user picked. Icons
 * hold straight (not premultiplied) alpha, so the colour is replaced and the alpha kept. */
static HICON in_theme_colours(HICON mask_icon, int size) {
  ICONINFO info;
  if (!GetIconInfo(mask_icon, &info)) return NULL;
  HICON drawn = NULL;
  BITMAPINFO format;
  ZeroMemory(&format, sizeof format);
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = size;
  format.bmiHeader.biHeight = -size; /* top-down */
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  void* bits = NULL;
  HDC screen = GetDC(NULL);
  HBITMAP colour = CreateDIBSection(screen, &format, DIB_RGB_COLORS, &bits, NULL, 0);
  /* An all-zero mask: the colour image's alpha alone decides what shows. Rows of a
   * monochrome bitmap are padded to 16 bits. */
  void* zeros = calloc((size_t)((size + 15) / 16 * 2) * (size_t)size, 1);
  HBITMAP mask = zeros != NULL ? CreateBitmap(size, size, 1, 1, zeros) : NULL;
  free(zeros);
  if (colour != NULL && mask != NULL && info.hbmColor != NULL &&
      GetDIBits(screen, info.hbmColor, 0, (UINT)size, bits, &format, DIB_RGB_COLORS) == size) {
    const COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    BYTE* pixel = (BYTE*)bits;
    for (int i = 0; i < size * size; ++i, pixel += 4) {
      const COLORREF use = pixel[2] - pixel[1] > 64 ? highlight : text; /* BGRA */
      pixel[0] = GetBValue(use);
      pixel[1] = GetGValue(use);
      pixel[2] = GetRValue(use);
    }
    ICONINFO made = {TRUE, 0, 0, mask, colour};
    drawn = CreateIconIndirect(&made);
  }
  ReleaseDC(NULL, screen);
  if (colour != NULL) DeleteObject(colour);
  if (mask != NULL) DeleteObject(mask);
  if (info.hbmColor != NULL) DeleteObject(info.hbmColor);
  if (info.hbmMask != NULL) DeleteObject(info.hbmMask);
  return drawn;
}

/* Loads the icon file again at the current size and colours into the icon record; the
 * caller tells the shell. The file's own image of that size is taken, not a scaled one. */
static void reload_icon(void) {
  const int size = icon_size();
  HICON icon = g_icon_path != NULL ? (HICON)LoadImageW(NULL, g_icon_path, IMAGE_ICON, size,
                                                        size, LR_LOADFROMFILE)
                                   : NULL;
  if (icon != NULL && g_icon_theme_colours) {
    HICON drawn = in_theme_colours(icon, size);
    DestroyIcon(icon);
    icon = drawn;
  }
  if (g_icon_data.hIcon != NULL) DestroyIcon(g_icon_data.hIcon);
  g_icon_data.hIcon = icon;
}

static void report_theme_change(void) {
  if (g_theme_change != NULL) g_theme_change(g_theme_context);
}

/* Scaling, displays and colours: the icon follows the DPI at once; a theme change is
 * reported, so the program picks the icon for the new theme. The messages then take their
 * usual course. */
static void follow_display_and_theme(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DPICHANGED || message == WM_DISPLAYCHANGE) {
    reload_icon();
    if (g_icon_added) shell_notify(NIM_MODIFY, &g_icon_data);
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
  if (from_keyboard && chosen == 0 && g_menu_escaped && g_icon_added) {
    NOTIFYICONDATAW focus = g_icon_data;
    shell_notify(NIM_SETFOCUS, &focus);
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

/* Hands the oldest waiting balloon to the shell, if any and if the icon is there for it;
 * the shell refusing one lets the next try. */
static void hand_next_balloon(HWND window) {
  KillTimer(window, TRAY_BALLOON_TIMER);
  g_balloon_handed = 0;
  g_balloon_shown = 0;
  g_handed_click_context = NULL;
  while (g_icon_added && g_balloon_count > 0 && !g_balloon_handed) {
    const TrayBalloon next = g_balloons[0];
    MoveMemory(g_balloons, g_balloons + 1, (size_t)(g_balloon_count - 1) * sizeof g_balloons[0]);
    --g_balloon_count;
    g_balloons[g_balloon_count].message = NULL;
    g_balloons[g_balloon_count].click_context = NULL;
    NOTIFYICONDATAW balloon = g_icon_data;
    balloon.uFlags = NIF_INFO;
    balloon.szInfoTitle[0] = 0;
    tray_copy_truncated(balloon.szInfo, sizeof balloon.szInfo / sizeof balloon.szInfo[0],
                        next.message);
    balloon.dwInfoFlags = NIIF_NOSOUND;
    free(next.message);
    g_balloon_handed = shell_notify(NIM_MODIFY, &balloon) ? 1 : 0;
    g_handed_click_context = g_balloon_handed ? next.click_context : NULL;
  }
  if (g_balloon_handed) SetTimer(window, TRAY_BALLOON_TIMER, TRAY_BALLOON_SHOW_WAIT_MS, NULL);
}

static void forget_balloons(void) {
  for (int i = 0; i < g_balloon_count; ++i) free(g_balloons[i].message);
  ZeroMemory(g_balloons, sizeof g_balloons);
  g_balloon_count = 0;
  g_balloon_handed = 0;
  g_balloon_shown = 0;
  g_handed_click_context = NULL;
}

/* The shell's word on the handed balloon. A click is credited to it whether or not the shell
 * said it was shown (not every shell does); a report with no balloon handed is stale. */
static void on_balloon_event(HWND window, UINT event) {
  if (!g_balloon_handed) return;
  if (event == NIN_BALLOONSHOW) {
    g_balloon_shown = 1;
    KillTimer(window, TRAY_BALLOON_TIMER);
    return;
  }
  void* clicked = event == NIN_BALLOONUSERCLICK ? g_handed_click_context : NULL;
  hand_next_balloon(window);
  if (clicked != NULL && g_balloon_click != NULL) g_balloon_click(clicked);
}

/* Adds the icon if the shell does not hold it yet; until it does, the retry timer runs.
 * NIM_ADD also fails for an icon the shell still has (TaskbarCreated is broadcast on some
 * display changes too), which NIM_MODIFY then finds. */
static void add_icon(HWND window) {
  if (!g_icon_added) {
    g_icon_added = shell_notify(NIM_ADD, &g_icon_data) || shell_notify(NIM_MODIFY, &g_icon_data);
  }
  if (!g_icon_added) {
    SetTimer(window, TRAY_ADD_TIMER, TRAY_ADD_RETRY_MS, NULL);
    return;
  }
  KillTimer(window, TRAY_ADD_TIMER);
  /* Version 4 gives the keyboard's NIN_KEYSELECT and WM_CONTEXTMENU with the point to open
   * at; an older shell keeps sending plain mouse messages. */
  NOTIFYICONDATAW version = g_icon_data;
  version.uVersion = NOTIFYICON_VERSION_4;
  g_version_4 = shell_notify(NIM_SETVERSION, &version) ? 1 : 0;
  if (!g_balloon_handed) hand_next_balloon(window);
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
      on_balloon_event(window, event);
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
      if (g_version_4) {
        g_right_button_up = 1;
        return;
      }
      show_popup_at_cursor(window);
      return;
    case WM_LBUTTONUP:
      /* Version 4 follows a left click with NIN_SELECT, which opens the menu. */
      if (!g_version_4) show_popup_at_cursor(window);
      return;
    default:
      return;
  }
}

static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                         LPARAM lparam) {
  follow_display_and_theme(message, wparam, lparam);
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
         * reported the balloon shown must not end it. */
        if (!g_balloon_shown) hand_next_balloon(window);
        return 0;
      }
      if (wparam == TRAY_ADD_TIMER) {
        add_icon(window);
        return 0;
      }
      break;
    case WM_QUERYENDSESSION:
      /* Nothing here is worth keeping a session alive for. */
      return TRUE;
    case WM_ENDSESSION:
      /* Windows may end the process as soon as this returns, so the tray's owner does its
       * last work (sends what is queued, removes the icon) and ends the process in here. */
      if (wparam && g_end_session != NULL) g_end_session(g_end_session_context);
      return 0;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      /* Later wakes and balloons must not aim at a window that is gone. */
      InterlockedCompareExchangePointer((PVOID volatile*)&g_window, NULL, window);
      PostQuitMessage(0);
      return 0;
    default:
      /* Explorer (re)started: its new notification area knows nothing of our icon, nor of
       * a balloon it was showing. */
      if (g_taskbar_created != 0 && message == g_taskbar_created) {
        g_icon_added = 0;
        g_balloon_handed = 0;
        g_balloon_shown = 0;
        add_icon(window);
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
  g_icon_added = 0;
  g_version_4 = 0;

  tray_set_menu(tray);
  add_icon(window);
  g_timer = SetTimer(NULL, 0, TRAY_TIMER_PERIOD_MS, NULL);
  return 0;
}

void tray_set_menu(const NativeTray* tray) {
  HMENU previous = g_menu;
  UINT counter = TRAY_FIRST_COMMAND;
  g_menu = build_menu(tray->menu, &counter);

  free(g_icon_path);
  g_icon_path = tray->icon != NULL ? utf8_to_wide(tray->icon) : NULL;
  reload_icon();
  /* An icon the shell does not hold yet gets this one when it is added. */
  if (g_icon_added) shell_notify(NIM_MODIFY, &g_icon_data);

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
  if (g_timer != 0) {
    KillTimer(NULL, g_timer);
    g_timer = 0;
  }
  tray_remove_icon();
  g_icon_added = 0;
  forget_balloons();
  if (g_icon_data.hIcon != NULL) {
    DestroyIcon(g_icon_data.hIcon);
    g_icon_data.hIcon = NULL;
  }
  free(g_icon_path);
  g_icon_path = NULL;
  if (g_menu != NULL) {
    DestroyMenu(g_menu);
    g_menu = NULL;
  }
  /* The class cannot be unregistered while its window exists, so the window goes too. */
  HWND window = (HWND)InterlockedExchangePointer((PVOID volatile*)&g_window, NULL);
  if (window != NULL) {
    KillTimer(window, TRAY_ADD_TIMER);
    KillTimer(window, TRAY_BALLOON_TIMER);
    DestroyWindow(window);
  }
  PostQuitMessage(0);
  UnregisterClassW(TRAY_CLASS_NAME, GetModuleHandleW(NULL));
}

enum { TRAY_CLIPBOARD_RETRIES = 10, TRAY_CLIPBOARD_RETRY_MS = 25 };

void tray_copy_text(const char* utf8_text) {
  if (utf8_text == NULL) return;
  int units = MultiByteToWideChar(CP_UTF8, 0, utf8_text, -1, NULL, 0);
  if (units <= 0) return;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (SIZE_T)units * sizeof(wchar_t));
  if (memory == NULL) return;
  wchar_t* wide = (wchar_t*)GlobalLock(memory);
  if (wide == NULL) {
    GlobalFree(memory);
    return;
  }
  MultiByteToWideChar(CP_UTF8, 0, utf8_text, -1, wide, units);
  GlobalUnlock(memory);

  /* Clipboard managers and input methods hold the clipboard open for a moment after every
     change, so a busy clipboard is tried again for a quarter of a second; held longer, the copy
     silently does not happen. */
  BOOL opened = OpenClipboard(NULL);
  for (int attempt = 0; !opened && attempt < TRAY_CLIPBOARD_RETRIES; ++attempt) {
    Sleep(TRAY_CLIPBOARD_RETRY_MS);
    opened = OpenClipboard(NULL);
  }
  if (!opened) {
    GlobalFree(memory);
    return;
  }
  EmptyClipboard();
  /* On success the clipboard owns the memory; otherwise it is still ours to free. */
  if (SetClipboardData(CF_UNICODETEXT, memory) == NULL) GlobalFree(memory);
  CloseClipboard();
}

int tray_notify(const char* utf8_message) { return tray_notify_clickable(utf8_message, NULL); }

int tray_notify_clickable(const char* utf8_message, void* click_context) {
  HWND window = current_window();
  if (window == NULL || utf8_message == NULL) return -1;
  if (g_balloon_count == TRAY_BALLOON_QUEUE) return -1;
  wchar_t* message = utf8_to_wide(utf8_message);
  if (message == NULL) return -1;
  g_balloons[g_balloon_count].message = message;
  g_balloons[g_balloon_count].click_context = click_context;
  ++g_balloon_count;
  if (!g_balloon_handed) hand_next_balloon(window);
  return 0;
}

int tray_waiting_balloons(void) { return g_balloon_count; }

void tray_set_tip(const char* utf8_tip) {
  wchar_t* tip = utf8_tip != NULL ? utf8_to_wide(utf8_tip) : NULL;
  tray_copy_truncated(g_icon_data.szTip, sizeof g_icon_data.szTip / sizeof g_icon_data.szTip[0],
                      tip != NULL ? tip : L"");
  free(tip);
  /* Kept in the flags, so the icon added again after an Explorer restart has it too. */
  g_icon_data.uFlags |= NIF_TIP;
  HWND window = current_window();
  if (window == NULL) return;
  SetWindowTextW(window, g_icon_data.szTip);
  if (g_icon_added) shell_notify(NIM_MODIFY, &g_icon_data);
}

void tray_on_balloon_click(void (*callback)(void* click_context)) { g_balloon_click = callback; }

void tray_on_theme_change(void (*callback)(void* context), void* context) {
  g_theme_change = callback;
  g_theme_context = context;
}

void tray_set_shell_notify(TrayShellNotify replacement) { g_shell_notify = replacement; }

void tray_draw_icon_in_theme_colours(int enabled) { g_icon_theme_colours = enabled != 0; }

void tray_set_icon_dpi(TrayIconDpi icon_dpi) { g_icon_dpi = icon_dpi; }

void tray_wake(void) {
  HWND window = current_window();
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
  HWND window = current_window();
  if (window == NULL) return;
  NOTIFYICONDATAW icon;
  ZeroMemory(&icon, sizeof icon);
  icon.cbSize = sizeof icon;
  icon.hWnd = window;
  icon.uID = 0;
  shell_notify(NIM_DELETE, &icon);
}

void tray_on_end_session(void (*callback)(void* context), void* context) {
  g_end_session = callback;
  g_end_session_context = context;
}

void* tray_current_menu(void) { return g_menu; }
