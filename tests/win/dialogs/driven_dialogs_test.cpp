// The join prompt and the about box as the user meets them: each runs in a process of its
// own (ui_host), found by its title and driven from here with window messages, as another
// program or the user's keyboard would.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/handle_win32.h"
#include "base/version.h"
#include "base/wide_win32.h"
#include "test_paths.h"

namespace kestrane {
namespace {

// Runs the dialog program once per case, drives its window with messages and judges it by its
// controls, its exit status and its standard output. A test builds a Host, waits for the window by
// title and looks up child controls by class and caption. Text changes and queries are sent, so
// their effect or answer is there when the call returns. Clicks, keys and closes are posted, so
// the test does not wait inside a dialog that is ending. Output is read only after exit_code,
// because reading blocks until the pipe's last write end is closed.
constexpr DWORD kWaitMs = 15000;

// Z: is the drive on which Wine shows the Unix root by default, so "/a/b.exe" becomes
// "Z:\a\b.exe".
std::wstring windows_path(std::string unix_path) {
  for (char& c : unix_path) {
    if (c == '/') c = '\\';
  }
  return widen("Z:" + unix_path);
}

// One ui_host process with its standard output on a pipe.
class Host {
 public:
  // Any failure leaves process_ empty, which is what started() reports.
  explicit Host(const std::wstring& arguments) {
    const std::wstring exe = windows_path(KESTRANE_TEST_PROGRAMS "/ui_host.exe");
    // The program path is quoted so that a space in it does not split it. The arguments stay
    // unquoted, so "about 1.2.3" arrives as two. CreateProcessW may write into this buffer, so it
    // is a string of our own.
    std::wstring command = L"\"" + exe + L"\" " + arguments;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &sa, 0)) return;
    out_.reset(read_end);
    // This closes our copy of the write end when the constructor returns. If it stayed open,
    // output() would never see the end of the pipe.
    UniqueHandle child_out(write_end);
    // The pipe was made with both ends inheritable; the child needs only the write end.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // With this flag all three standard handles are taken from si, so input and error must be
    // filled in too.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = child_out.get();
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &si, &pi)) {
      return;
    }
    process_.reset(pi.hProcess);
    // Closing the handle does not stop the thread; only the process handle is needed later.
    CloseHandle(pi.hThread);
    pid_ = pi.dwProcessId;
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  // A test that stops early on a failed ASSERT leaves its dialog open; this ends it. The wait of 0
  // ms only asks whether the process still runs.
  ~Host() {
    if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_.get(), 99);
    }
  }

  bool started() const { return static_cast<bool>(process_); }

  // The top-level window of this process with `title`, once it is there.
  HWND window(const std::wstring& title) {
    // Up to 15000 / 50 = 300 rounds. The pause between rounds is the wait on the process itself,
    // so a host that ends without showing the window is noticed within one round.
    for (DWORD waited = 0; waited < kWaitMs; waited += 50) {
      struct Search {
        DWORD pid;
        const std::wstring* title;
        HWND found;
      } search{pid_, &title, nullptr};
      // A callback for Windows cannot capture, so the wanted process, the title and the result
      // travel through the LPARAM.
      EnumWindows(
          [](HWND hwnd, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            DWORD pid = 0;
            GetWindowThreadProcessId(hwnd, &pid);
            wchar_t text[128] = {};
            GetWindowTextW(hwnd, text, 128);
            // The process id keeps out a window of the same title left by another program, and the
            // visibility check one that is not shown yet.
            if (pid == s->pid && IsWindowVisible(hwnd) && *s->title == text) {
              s->found = hwnd;
              return FALSE;
            }
            return TRUE;
          },
          reinterpret_cast<LPARAM>(&search));
      if (search.found) return search.found;
      if (WaitForSingleObject(process_.get(), 50) != WAIT_TIMEOUT) return nullptr;
    }
    return nullptr;
  }

  // Exit status once the process has ended (nullopt: still running after `ms`).
  std::optional<DWORD> exit_code(DWORD ms = kWaitMs) {
    // A timeout leaves the process running, so a test can check that nothing happened and then go
    // on with the same dialog.
    if (WaitForSingleObject(process_.get(), ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
  }

  // Everything written to standard output; call after the process has ended.
  std::string output() {
    std::string text;
    char buffer[512];
    DWORD got = 0;
    // A read returns whatever is there, perhaps only part of the text. The loop ends when ReadFile
    // fails because the write end is closed and the pipe is empty.
    while (ReadFile(out_.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
      text.append(buffer, got);
    }
    return text;
  }

 private:
  UniqueHandle process_;
  UniqueHandle out_;
  DWORD pid_ = 0;
};

std::wstring class_of(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return name;
}

// GetWindowText does not ask a window of another process; WM_GETTEXT does.
std::wstring text_of(HWND hwnd) {
  const LRESULT length = SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0);
  // WM_GETTEXT counts the closing NUL in the buffer size but not in its result: a text of 2 needs
  // a buffer of 3 and returns 2. The resize below drops the spare character.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const LRESULT got = SendMessageW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(got));
  return text;
}

std::vector<HWND> descendants(HWND window) {
  std::vector<HWND> all;
  // EnumChildWindows also visits children of children, so controls nested in containers are found.
  EnumChildWindows(
      window,
      [](HWND hwnd, LPARAM lp) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(lp)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

// The first match wins, and nullptr means none. The text counts only when any_text is false; class
// names are compared without case, as Windows treats them.
HWND find_control(HWND window, const std::wstring& window_class, const std::wstring& text = {},
                  bool any_text = true) {
  for (HWND c : descendants(window)) {
    if (_wcsicmp(class_of(c).c_str(), window_class.c_str()) == 0 &&
        (any_text || text_of(c) == text)) {
      return c;
    }
  }
  return nullptr;
}

// The caption must match in full, including the spaces the buttons carry on both sides.
HWND find_button(HWND window, const std::wstring& caption) {
  return find_control(window, L"Button", caption, false);
}

RECT client_rect_of(HWND control, HWND window) {
  RECT r{};
  GetWindowRect(control, &r);
  // GetWindowRect gives screen coordinates. Passing the RECT as two points moves both corners into
  // the window's client area.
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Typing and pasting reach the edit as a text change, which a cross-process WM_SETTEXT is.
void type_into(HWND edit, const std::wstring& text) {
  // This replaces the whole text and returns once the edit has handled it, so the filtered result
  // can be read straight away.
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Posted rather than sent, so that the key passes through the dialog's message loop. A sent key
// would go straight to the window procedure and miss handling done in the loop.
void post_key(HWND target, WPARAM key) { PostMessageW(target, WM_KEYDOWN, key, 0); }

struct JoinWindow {
  HWND window = nullptr;
  HWND edit = nullptr;
  HWND ok = nullptr;
  HWND cancel = nullptr;
};

// Whatever is not found stays nullptr, so each test asserts the fields it needs before using them.
JoinWindow open_join(Host& host) {
  JoinWindow j;
  j.window = host.window(L"加入网络");
  if (!j.window) return j;
  j.edit = find_control(j.window, L"Edit");
  j.ok = find_button(j.window, L" 确定 ");
  j.cancel = find_button(j.window, L" 取消 ");
  return j;
}

TEST(JoinPrompt, KeepsTheEntryAWellFormedIdAndOffersOkOnlyForSixteenDigits) {
  Host host(L"join");
  ASSERT_TRUE(host.started());
  const JoinWindow j = open_join(host);
  ASSERT_TRUE(j.window && j.edit && j.ok && j.cancel);
  EXPECT_FALSE(IsWindowEnabled(j.ok)) << "opens with OK disabled";
  EXPECT_EQ(text_of(j.edit), L"");

  struct Step {
    const wchar_t* typed;
    const wchar_t* shown;
    bool ok_enabled;
  };
  // Each row replaces the whole text, so the rows do not build on each other. Twenty digits are
  // cut to the first 16; the "g" is dropped, which leaves 15 and OK disabled; full-width digits do
  // not count as digits. The fourth row also shows that OK is disabled again after it was enabled.
  const Step steps[] = {
      {L"0123456789ABCDEF", L"0123456789abcdef", true},
      {L"0123 4567-89ab:cdef", L"0123456789abcdef", true},
      {L"0123456789abcdef0123", L"0123456789abcdef", true},
      {L"0123456789abcde", L"0123456789abcde", false},
      {L"0123456789abcdeg", L"0123456789abcde", false},
      {L"\xFF10\xFF11 \x4E2D xyz", L"", false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(narrow(s.typed));
    type_into(j.edit, s.typed);
    EXPECT_EQ(text_of(j.edit), s.shown);
    EXPECT_EQ(IsWindowEnabled(j.ok) != 0, s.ok_enabled);
  }

  // Cancel stands left of OK, and OK at the right edge inside the margin.
  RECT client{};
  GetClientRect(j.window, &client);
  const RECT ok = client_rect_of(j.ok, j.window);
  const RECT cancel = client_rect_of(j.cancel, j.window);
  EXPECT_LT(cancel.right, ok.left);
  // Together with the check against client.right below, this allows a gap of 1 to 19 pixels at the
  // right edge.
  EXPECT_GT(ok.right, client.right - 20);
  EXPECT_LT(ok.right, client.right);
}

TEST(JoinPrompt, OkWritesTheResultLineAndEndsWithStatusZero) {
  Host host(L"join");
  const JoinWindow j = open_join(host);
  ASSERT_TRUE(j.edit && j.ok);
  type_into(j.edit, L"8056C2E21C000001");
  PostMessageW(j.ok, BM_CLICK, 0, 0);
  EXPECT_EQ(host.exit_code(), std::optional<DWORD>(0));
  // The ID was typed in upper case and comes out in lower case, directly after the marker.
  EXPECT_EQ(host.output(), "!!!JOIN8056c2e21c000001\n");
}

TEST(JoinPrompt, EnterActsAsOkOnlyOnceTheIdIsComplete) {
  Host host(L"join");
  const JoinWindow j = open_join(host);
  ASSERT_TRUE(j.edit && j.ok);
  type_into(j.edit, L"0123456789abcde");
  post_key(j.edit, VK_RETURN);
  // Half a second without an exit counts as Enter being ignored. The same process then takes the
  // full ID.
  EXPECT_EQ(host.exit_code(500), std::nullopt) << "Enter with 15 digits does nothing";

  type_into(j.edit, L"0123456789abcdef");
  post_key(j.edit, VK_RETURN);
  EXPECT_EQ(host.exit_code(), std::optional<DWORD>(0));
  EXPECT_EQ(host.output(), "!!!JOIN0123456789abcdef\n");
}

TEST(JoinPrompt, LeavingWithoutOkWritesNothing) {
  enum class Way { CancelButton, CloseButton, Escape };
  for (Way way : {Way::CancelButton, Way::CloseButton, Way::Escape}) {
    SCOPED_TRACE(static_cast<int>(way));
    Host host(L"join");
    const JoinWindow j = open_join(host);
    ASSERT_TRUE(j.edit && j.cancel);
    // A complete ID is entered first, so the empty output shows that leaving discards even an
    // entry OK would accept.
    type_into(j.edit, L"0123456789abcdef");
    switch (way) {
      case Way::CancelButton:
        PostMessageW(j.cancel, BM_CLICK, 0, 0);
        break;
      case Way::CloseButton:
        PostMessageW(j.window, WM_CLOSE, 0, 0);
        break;
      case Way::Escape:
        post_key(j.edit, VK_ESCAPE);
        break;
    }
    EXPECT_EQ(host.exit_code(), std::optional<DWORD>(0));
    EXPECT_EQ(host.output(), "");
  }
}

TEST(AboutDialog, ShowsTheServiceVersionOrQuestionMarksInAReadOnlyText) {
  struct Case {
    const wchar_t* arguments;
    const wchar_t* second_line;
  };
  // Without a version argument the dialog shows question marks in its place.
  for (const Case& c : {Case{L"about 1.2.3", L"Kestrane 1.2.3"}, Case{L"about", L"Kestrane ???"}}) {
    SCOPED_TRACE(narrow(c.arguments));
    Host host(c.arguments);
    HWND window = host.window(L"关于 Kestrane");
    ASSERT_NE(window, nullptr);
    HWND text = find_control(window, L"Edit");
    ASSERT_NE(text, nullptr);
    const std::wstring shown = text_of(text);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // an empty line, then the version line.
    EXPECT_EQ(shown.rfind(L"\r\n" + std::wstring(c.second_line) + L"\r\n", 0), 0u);
    EXPECT_NE(shown.find(L"v" + widen(kVersion)), std::wstring::npos);
    EXPECT_NE(GetWindowLongPtrW(text, GWL_STYLE) & ES_READONLY, 0);

    // The text can be selected (and so copied) but not changed.
    SendMessageW(text, EM_SETSEL, 0, -1);
    // Both start with values the expected answer does not have, so a request that wrote nothing
    // back would fail the checks. The system carries these pointers across the process border for
    // standard edit messages.
    DWORD start = 1, end = 0;
    SendMessageW(text, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    // The end counts characters with each line break as two, just as the text read above does.
    EXPECT_EQ(end, shown.size());

    PostMessageW(find_button(window, L" 确定 "), BM_CLICK, 0, 0);
    EXPECT_EQ(host.exit_code(), std::optional<DWORD>(0));
  }
}

TEST(AboutDialog, TextAndButtonFillTheWindowWithoutMarginOrPadding) {
  Host host(L"about 1.0");
  HWND window = host.window(L"关于 Kestrane");
  ASSERT_NE(window, nullptr);
  HWND text = find_control(window, L"Edit");
  HWND ok = find_button(window, L" 确定 ");
  ASSERT_TRUE(text && ok);
  RECT client{};
  GetClientRect(window, &client);
  const RECT t = client_rect_of(text, window);
  const RECT b = client_rect_of(ok, window);
  EXPECT_EQ(t.left, 0);
  EXPECT_EQ(t.top, 0);
  EXPECT_EQ(t.right, client.right);
  // A rectangle's bottom lies just past its last row, so equal values mean that the two controls
  // touch.
  EXPECT_EQ(t.bottom, b.top) << "no padding between the text and the button";
  EXPECT_EQ(b.left, 0);
  EXPECT_EQ(b.right, client.right) << "the button spans the window";
  EXPECT_EQ(b.bottom, client.bottom);
  // The least client size, in pixels; a larger window passes too.
  EXPECT_GE(client.right, 500);
  EXPECT_GE(client.bottom, 250);

  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(host.exit_code(), std::optional<DWORD>(0));
}

}  // namespace
}  // namespace kestrane
