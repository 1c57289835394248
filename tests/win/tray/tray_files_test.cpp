/*
 * Checks the tray's icon file on disk and the way a process ends when its tray fails. The icon
 * tests call write_tray_icon in this process and compare the file with the embedded bytes, one of
 * them with TMP pointed at another directory for the length of the call. The creation test needs a
 * child process, because a fatal error would end the test program too: it runs tray_fatal.exe once
 * per scenario and compares the exit code and everything written to standard error.
 */
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/wide_win32.h"
#include "native/tray.h"
#include "tray/tray_host.h"
#include "tray/tray_icon_file.h"
#include "tray/tray_icon_data.h"
#include "test_paths.h"

namespace kestrane {
namespace {

// A file that cannot be opened gives the same empty string as an empty one; compared with the
// icon, either fails the test.
std::string read_file(const std::wstring& path) {
  std::string bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

TEST(WriteTrayIcon, WritesTheEmbeddedIconIntoTheTemporaryDirectory) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  const std::wstring expected = std::wstring(temp, n) + L"quorvane-tray-icon.ico";

  const std::wstring path = widen(write_tray_icon());
  EXPECT_EQ(path, expected);
  const std::string embedded(reinterpret_cast<const char*>(kTrayIcon.data()), kTrayIcon.size());
  EXPECT_EQ(read_file(path), embedded);

  // Deleted or overwritten while the tray runs: the next call writes it again.
  DeleteFileW(path.c_str());
  EXPECT_EQ(read_file(widen(write_tray_icon())), embedded);
  const std::string garbage(100000, 'x');
  // Opened without sharing, so the handle has to be closed before write_tray_icon can replace the
  // file. The comparison after it covers the length too: any x left behind the icon would show.
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(f, garbage.data(), static_cast<DWORD>(garbage.size()), &written, nullptr);
  CloseHandle(f);
  EXPECT_EQ(read_file(widen(write_tray_icon())), embedded);

  // The native layer loads the small icon of this file.
  HICON small_icon = nullptr;
  // Asks for one small icon and no large one, so a result of 1 means it was extracted. The handle
  // belongs to the caller, who destroys it.
  EXPECT_EQ(ExtractIconExW(path.c_str(), 0, nullptr, &small_icon, 1), 1u);
  EXPECT_NE(small_icon, nullptr);
  if (small_icon) DestroyIcon(small_icon);
}

TEST(WriteTrayIcon, TemporaryDirectoryWithChineseCharacters) {
  wchar_t temp[MAX_PATH + 1];
  const std::wstring base(temp, GetTempPathW(MAX_PATH + 1, temp));
  const std::wstring dir = base + L"用户 托盘\\";
  CreateDirectoryW(dir.c_str(), nullptr);
  wchar_t saved[MAX_PATH + 1] = {};
  // A result of 0 means that TMP was unset or empty; in both cases the variable is removed again
  // afterwards.
  const bool had_tmp = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH + 1) > 0;
  // GetTempPathW looks at TMP first, so this moves the directory that write_tray_icon uses. The
  // name has a space and characters outside ASCII, which must survive the conversion to UTF-8 and
  // back.
  SetEnvironmentVariableW(L"TMP", dir.c_str());

  const std::string path = write_tray_icon();

  SetEnvironmentVariableW(L"TMP", had_tmp ? saved : nullptr);
  EXPECT_EQ(path, narrow(dir) + "quorvane-tray-icon.ico");
  EXPECT_EQ(read_file(widen(path)).size(), kTrayIcon.size());
  // The file goes first, since only an empty directory can be removed.
  DeleteFileW(widen(path).c_str());
  RemoveDirectoryW(dir.c_str());
}

struct ProgramRun {
  DWORD exit_code = 0;
  std::string standard_error;
};

// Runs tray_fatal.exe with one scenario and waits for its end, collecting standard error through a
// pipe. Standard output and input are passed on from this process.
ProgramRun run_fatal_program(const char* scenario) {
  std::wstring path = widen(std::string(KESTRANE_TEST_PROGRAMS) + "/tray_fatal.exe");
  // A Unix path needs a drive under Wine, where Z: is by default the root: /build/tray_fatal.exe
  // becomes Z:/build/tray_fatal.exe.
  if (!path.empty() && path[0] == L'/') path = L"Z:" + path;
  std::wstring command = L"\"" + path + L"\" " + widen(scenario);

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  CreatePipe(&read_end, &write_end, &inherit, 0);
  // The pipe was created with both ends inheritable; the child should get only the writing one.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = write_end;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process = {};
  ProgramRun run;
  const BOOL started = CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  // The parent's copy must be closed before reading. While it is open the pipe never reports its
  // end, and the loop below would wait forever after the child has gone.
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    // The offset keeps a failed start apart from the 101 the test expects.
    run.exit_code = 1000 + GetLastError();
    return run;
  }
  char buffer[512];
  DWORD got = 0;
  // Read to the end before waiting for the process: a child that filled the pipe would block and
  // never exit.
  while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    run.standard_error.append(buffer, got);
  }
  CloseHandle(read_end);
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &run.exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return run;
}

// A tray that cannot be created ends the process; one whose icon is up takes it away first.
TEST(TrayHostCreation, EndsTheProcessWhenTheTrayCannotBeCreated) {
  struct Case {
    const char* scenario;
    const char* message;
  };
  for (const Case& c : {Case{"second-init", "tray_init() failed, unable to create system tray!\n"},
                        Case{"nul-path", "icon path contains a NUL character\n"},
                        Case{"after-icon", "icon added\nicon removed\nhome lookup error\n"}}) {
    SCOPED_TRACE(c.scenario);
    const ProgramRun run = run_fatal_program(c.scenario);
    // The scenarios themselves return 0, 2 or 3, so 101 shows that the fatal error ended the
    // process.
    EXPECT_EQ(run.exit_code, 101u);
    std::string message;
    for (char ch : run.standard_error) {
      if (ch != '\r') message += ch;  // the C runtime's text mode
    }
    EXPECT_EQ(message, c.message);
  }
}

}  // namespace
}  // namespace kestrane
