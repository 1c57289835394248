// The operations every dialog shares, in-process: the status label, the confirmation
// window, the service's data directory and the administrator action.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "base/code_page.h"
#include "base/wide_win32.h"
#include "dialogs/admin_action.h"
#include "dialogs/dialog_frame.h"
#include "elevate/elevated.h"
#include "ui/ui.h"
#include "test_paths.h"

namespace kestrane {
namespace {

// Calls the shared dialog operations in the test's own process and checks the real windows,
// environment and files they act on. The toolkit is started once before the first test and shut
// down after the last, since the labels and the confirmation window are built with it. The tests
// share state that lasts for the whole process: the current status label, the one confirmation
// window and the reaction counters. The status text test begins with a call made before any label
// exists, so it has to run before the administrator test, which creates one.
class ToolkitEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    uiInitOptions options{};
    ASSERT_EQ(uiInit(&options), nullptr);
  }
  void TearDown() override { uiUninit(); }
};

// Initialising this variable registers the environment before the tests run. GoogleTest owns the
// object and deletes it, so nothing here does.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment);

// The toolkit hands out an allocated string that the caller must free with uiFreeText, so it is
// copied first.
std::string label_text(uiLabel* label) {
  char* text = uiLabelText(label);
  std::string copy = text;
  uiFreeText(text);
  return copy;
}

// The title must match exactly, and nullptr means no such window. The tests use that to see that
// an old title is gone.
HWND confirm_window(const wchar_t* title) { return FindWindowW(L"KestraneUiWindow", title); }

TEST(StatusText, IsSetOnlyWhereThereIsALabelAndNeverWithANul) {
  set_status_text("no label yet");  // must not fail

  uiLabel* label = new_status_label();
  EXPECT_EQ(label_text(label), " ") << "made with one space";
  set_status_text("正在处理...");
  EXPECT_EQ(label_text(label), "正在处理...");
  // The length is given because a plain literal would end at the NUL: 3 characters, the NUL and 5
  // more make 9.
  set_status_text(std::string("cut\0short", 9));
  EXPECT_EQ(label_text(label), "正在处理...") << "a text holding a NUL is dropped";
}

// The counters are static so that lambdas without captures can reach them, and they are not reset
// between tests. Confirm and cancel close the window themselves; the close reaction only counts,
// as the window goes without its help.
struct Reactions {
  static inline int confirmed = 0;
  static inline int cancelled = 0;
  static inline int closed = 0;
  static ConfirmReactions make() {
    ConfirmReactions r;
    r.confirm = [] {
      ++confirmed;
      close_confirm();
    };
    r.cancel = [] {
      ++cancelled;
      close_confirm();
    };
    r.close = [] { ++closed; };
    return r;
  }
};

TEST(ConfirmWindow, ASecondRequestReusesTheOpenWindow) {
  show_confirm("确认更换 Planet", "第一条", Reactions::make());
  HWND first = confirm_window(L"确认更换 Planet");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(IsWindowVisible(first));

  show_confirm("确认恢复 Planet", "第二条", Reactions::make());
  // An equal handle proves reuse, because the first window still exists at this point and a second
  // one would have a handle of its own.
  EXPECT_EQ(confirm_window(L"确认恢复 Planet"), first) << "same window, new title";
  EXPECT_EQ(confirm_window(L"确认更换 Planet"), nullptr);
  HWND message = nullptr;
  EnumChildWindows(
      first,
      [](HWND hwnd, LPARAM lp) -> BOOL {
        wchar_t text[32] = {};
        GetWindowTextW(hwnd, text, 32);
        // The search goes by text alone, so it does not depend on how the label is nested in the
        // window.
        if (std::wstring(text) == L"第二条") *reinterpret_cast<HWND*>(lp) = hwnd;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&message));
  EXPECT_NE(message, nullptr) << "the label shows the second message";

  close_confirm();
  EXPECT_FALSE(IsWindow(first));
}

TEST(ConfirmWindow, ButtonsAndTheCloseButtonRunTheirReactions) {
  show_confirm("确认", "m", Reactions::make());
  HWND w = confirm_window(L"确认");
  ASSERT_NE(w, nullptr);
  struct Find {
    const wchar_t* caption;
    HWND found;
  } find{L" 确定 ", nullptr};
  // Without captures the lambda converts to the callback type Windows wants. The caption and the
  // result pass through find, so one callback serves both buttons.
  auto by_caption = [](HWND hwnd, LPARAM lp) -> BOOL {
    auto* f = reinterpret_cast<Find*>(lp);
    wchar_t text[32] = {};
    GetWindowTextW(hwnd, text, 32);
    if (std::wstring(text) == f->caption) f->found = hwnd;
    return TRUE;
  };
  EnumChildWindows(w, by_caption, reinterpret_cast<LPARAM>(&find));
  ASSERT_NE(find.found, nullptr);
  // The click is sent, so the reaction has run by the time the call returns and the counter and
  // window can be checked at once.
  SendMessageW(find.found, BM_CLICK, 0, 0);
  EXPECT_EQ(Reactions::confirmed, 1);
  EXPECT_FALSE(IsWindow(w));

  show_confirm("确认", "m", Reactions::make());
  w = confirm_window(L"确认");
  // This also clears the handle found before, so a missing cancel button cannot pass for the old
  // confirm button.
  find = {L" 取消 ", nullptr};
  EnumChildWindows(w, by_caption, reinterpret_cast<LPARAM>(&find));
  ASSERT_NE(find.found, nullptr);
  SendMessageW(find.found, BM_CLICK, 0, 0);
  EXPECT_EQ(Reactions::cancelled, 1);
  EXPECT_FALSE(IsWindow(w));

  // The title-bar button: only the confirmation window goes, and it is forgotten.
  show_confirm("确认", "m", Reactions::make());
  w = confirm_window(L"确认");
  SendMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_EQ(Reactions::closed, 1);
  EXPECT_FALSE(IsWindow(w));
  close_confirm();  // nothing left to close: no effect
  // One of each makes 3, so the extra close_confirm above ran no reaction.
  EXPECT_EQ(Reactions::confirmed + Reactions::cancelled + Reactions::closed, 3);
}

// Sets ProgramData for one test and puts the old value back.
class ProgramDataOverride {
 public:
  // A nullptr value removes the variable for the test. An empty old value reads as length 0, so it
  // counts as absent and is removed again at the end.
  explicit ProgramDataOverride(const wchar_t* value) {
    wchar_t buffer[MAX_PATH] = {};
    had_ = GetEnvironmentVariableW(L"ProgramData", buffer, MAX_PATH) > 0;
    old_ = buffer;
    SetEnvironmentVariableW(L"ProgramData", value);
  }
  ~ProgramDataOverride() { SetEnvironmentVariableW(L"ProgramData", had_ ? old_.c_str() : nullptr); }

 private:
  bool had_;
  std::wstring old_;
};

// Each block's override ends before the next begins, so the cases do not mix. Without a usable
// variable, the expected folder is the one under C:\ProgramData.
TEST(ServiceDataDir, IsReadFromTheEnvironmentAtEachCall) {
  {
    ProgramDataOverride set(L"D:\\数据");
    EXPECT_EQ(service_data_dir(), "D:\\数据\\Quorvane\\One");
    EXPECT_EQ(program_data_dir(), "D:\\数据");
  }
  {
    ProgramDataOverride unset(nullptr);
    EXPECT_EQ(service_data_dir(), "C:\\ProgramData\\Quorvane\\One");
  }
  {
    // 0xD800 is the first half of a surrogate pair without its second half, so the value is not
    // valid UTF-16 and has no proper UTF-8 form. The result expected is the same as for an unset
    // variable.
    const wchar_t lone_surrogate[] = {L'D', L':', 0xD800, 0};
    ProgramDataOverride invalid(lone_surrogate);
    EXPECT_EQ(service_data_dir(), "C:\\ProgramData\\Quorvane\\One");
  }
}

bool file_exists(const std::string& path) {
  return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Binary mode keeps the bytes as written, and a file that cannot be opened reads as an empty
// string.
std::string read_file(const std::string& path) {
  std::ifstream in(widen(path).c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(AdminAction, ShowsItsTextFirstRunsTheScriptAndDeletesIt) {
  uiLabel* label = new_status_label();
  // An earlier text is set so that the probe can tell whether the starting text replaced it in
  // time.
  set_status_text("之前的文字");
  const std::string script = temp_script_path("harbolt-ui-test.bat");
  const std::string seen = temp_script_path("harbolt-ui-test.seen");
  // A record left by an earlier run could otherwise pass for this one's.
  DeleteFileW(widen(seen).c_str());

  // The script reads the label from another process while this thread is blocked in the
  // elevated run: what it sees is what the user sees while the program runs.
  std::string probe = "Z:" + std::string(KESTRANE_TEST_PROGRAMS) + "/window_text_probe.exe";
  std::replace(probe.begin(), probe.end(), '/', '\\');
  // Window handles are valid in other processes, so the script can pass this one to the probe as a
  // plain number.
  const uintptr_t window = uiControlHandle(uiControl(label));
  AdminAction action;
  action.starting_text = "正在以管理员权限执行...";
  action.command.program = script;
  action.command.hidden = true;
  // The script is written in the code page cmd.exe reads it in, as the dialogs write theirs
  // (the probe's path may hold Chinese on a Chinese Windows).
  const std::optional<std::string> text =
      encode_code_page("@echo off\r\n\"" + probe + "\" " + std::to_string(window) +
                           " \"%~dp0harbolt-ui-test.seen\"\r\nexit /b 3\r\n",
                       GetOEMCP());
  ASSERT_TRUE(text);
  // The name is the one the program path above was made from, so the file written here is the file
  // that is run.
  action.script = TempScript{"harbolt-ui-test.bat", *text};
  const ElevatedRun outcome = run_admin_action(action);
  // The script returns 3 after the probe, so this value shows that cmd.exe read on to its last
  // line.
  EXPECT_EQ(outcome.exit_code, std::optional<int32_t>(3));
  EXPECT_EQ(read_file(seen), "正在以管理员权限执行...") << "the text was shown before the run";
  EXPECT_FALSE(file_exists(script)) << "and the script was deleted";
  DeleteFileW(widen(seen).c_str());
}

TEST(AdminAction, AScriptThatCannotBeWrittenRunsNothing) {
  AdminAction action;
  action.starting_text = "x";
  action.command.program = "cmd.exe";
  action.command.arguments = {"/c", "exit 0"};
  // The folder in the name does not exist, so the file cannot be created.
  action.script = TempScript{"no-such-folder\\harbolt-ui-test.bat", "@echo off\r\n"};
  const ElevatedRun outcome = run_admin_action(action);
  // The command would have ended with 0, so an empty exit code shows that it was not run.
  EXPECT_EQ(outcome.exit_code, std::nullopt);
  EXPECT_FALSE(outcome.write_error.empty());
  // The write error is given alone, without the prefix meant for exit codes.
  EXPECT_EQ(outcome.failure_reason("执行返回错误码 "), outcome.write_error);
}

}  // namespace
}  // namespace kestrane
