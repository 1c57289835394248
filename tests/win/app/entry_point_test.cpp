// The real executable as a process: its command line in, its standard streams and exit
// status out.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "base/wide_win32.h"
#include "elevate/elevated.h"
#include "test_paths.h"

namespace kestrane {
namespace {

// What a run left behind. status is the child's exit code, or 1000 plus the Windows error when it
// could not be started.
struct Ended {
  std::string out;
  std::string err;
  DWORD status = 0;
};

std::string read_file(const std::string& path) {
  // Binary mode keeps line ends as written, so a stray "\r\n" would fail the comparison. A file
  // that cannot be opened reads as empty.
  std::ifstream in(widen(path).c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

HANDLE inheritable_file(const std::string& path) {
  // TRUE makes the handle inheritable; without it the child could not write to the file.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                     CREATE_ALWAYS, 0, nullptr);
}

// `arguments` is the raw UTF-16 rest of the command line after the quoted program name.
Ended run_exe(const std::wstring& arguments) {
  const std::string out_path = temp_script_path("kestrane-entry-out.txt");
  const std::string err_path = temp_script_path("kestrane-entry-err.txt");
  HANDLE out = inheritable_file(out_path);
  HANDLE err = inheritable_file(err_path);
  std::wstring exe = widen(KESTRANE_EXE);
  // A path starting with a slash is a Unix one, as under Wine, where drive Z: maps to the root by
  // default.
  if (!exe.empty() && exe[0] == L'/') exe = L"Z:" + exe;
  // Nothing is put between the quoted name and the arguments, so the caller supplies the leading
  // space. The string is not const because CreateProcessW may write into its buffer.
  std::wstring command_line = L"\"" + exe + L"\"" + arguments;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  Ended ended;
  if (!CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    // The offset keeps a failed start apart from the statuses the cases expect: 0, 1 and 101.
    ended.status = 1000 + GetLastError();
  } else {
    // A tray that starts by mistake would run for ever.
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
      TerminateProcess(process.hProcess, 999);
      // TerminateProcess returns before the process has ended; without this second wait the exit
      // code could still read as STILL_ACTIVE. A timed-out run reports 999.
      WaitForSingleObject(process.hProcess, INFINITE);
    }
    GetExitCodeProcess(process.hProcess, &ended.status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  // Closed before the deletes below, which would fail while these handles, opened without delete
  // sharing, remain open.
  CloseHandle(out);
  CloseHandle(err);
  ended.out = read_file(out_path);
  ended.err = read_file(err_path);
  DeleteFileW(widen(out_path).c_str());
  DeleteFileW(widen(err_path).c_str());
  return ended;
}

TEST(EntryPoint, CommandLineToStandardOutputAndExitStatus) {
  struct Case {
    const char* name;
    std::wstring arguments;
    std::string out;
    DWORD status;
    std::string err = "";
    bool tray_running = false;
  };
  // The FATAL lines are expected on standard output, even with status 1; only the unpaired
  // surrogate, which cannot become UTF-8, reports on standard error.
  const Case cases[] = {
      {"unrecognised mode: status 0, not 1", L" ABOUT", "FATAL: unrecognized mode: ABOUT\n", 0},
      {"modes are case-sensitive", L" About x", "FATAL: unrecognized mode: About\n", 0},
      {"an empty mode word", L" \"\"", "FATAL: unrecognized mode: \n", 0},
      {"an escaped quote is kept", L" \"a\\\"b\"", "FATAL: unrecognized mode: a\"b\n", 0},
      {"a Chinese word comes out as UTF-8", L" 关于",
       "FATAL: unrecognized mode: \xE5\x85\xB3\xE4\xBA\x8E\n", 0},
      {"copy_authtoken without a destination", L" copy_authtoken",
       "FATAL: copy_authtoken requires additional argument\n", 1},
      {"an unpaired surrogate", std::wstring(L" moon ") + wchar_t(0xD800), "", 101,
       "command-line argument is not valid UTF-16\n"},
      {"a second tray", L"", "FATAL: another instance of the Quorvane UI is already running.\n",
       1, "", true},
  };
  for (const Case& c : cases) {
    // Created before the child starts and held until it has ended, so the child finds the name
    // taken. FALSE leaves the mutex unowned: its existence is enough.
    HANDLE lock = c.tray_running ? CreateMutexW(nullptr, FALSE, L"QuorvaneUI_InstanceLock")
                                 : nullptr;
    const Ended ended = run_exe(c.arguments);
    if (lock) CloseHandle(lock);
    EXPECT_EQ(ended.out, c.out) << c.name;
    EXPECT_EQ(ended.status, c.status) << c.name;
    EXPECT_EQ(ended.err, c.err) << c.name;
  }
}

}  // namespace
}  // namespace kestrane
