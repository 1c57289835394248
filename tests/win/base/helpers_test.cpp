// The core's Win32 helpers: environment lookup, the own executable's path, and starting a
// child that inherits only the handles meant for it.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/child_process_win32.h"
#include "base/environment_win32.h"
#include "base/handle_win32.h"
#include "base/wide_win32.h"
#include "test_paths.h"

namespace kestrane {
namespace {

const std::string kStdinEcho = std::string(KESTRANE_TEST_PROGRAMS) + "/stdin_echo.exe";

TEST(EnvironmentVariable, EmptyCountsAsAbsent) {
  const wchar_t* kName = L"KESTRANE_HELPERS_TEST_VAR";
  const std::string long_value(300, 'x');  // longer than the first buffer
  const std::wstring long_wide = widen(long_value);
  struct Case {
    const char* shows;
    const wchar_t* value;  // null: unset
    std::optional<std::string> expected;
  } cases[] = {
      {"unset", nullptr, std::nullopt},
      {"set but empty", L"", std::nullopt},
      {"Chinese path with a space", L"C:\\用户\\张三 test", "C:\\用户\\张三 test"},
      {"long value", long_wide.c_str(), long_value},
      {"unpaired surrogate", L"C:\\\xD800", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    ASSERT_TRUE(SetEnvironmentVariableW(kName, c.value));
    EXPECT_EQ(environment_variable(kName), c.expected);
  }
  // The empty row tests what it says: the variable exists with an empty value.
  SetEnvironmentVariableW(kName, L"");
  wchar_t buffer[4];
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(GetEnvironmentVariableW(kName, buffer, 4), 0u);
  EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
  SetEnvironmentVariableW(kName, nullptr);
}

TEST(OwnExecutablePath, NamesThisTestProgram) {
  const std::optional<std::string> path = own_executable_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->ends_with("\\win_base.exe")) << *path;
  EXPECT_NE(GetFileAttributesW(widen(*path).c_str()), INVALID_FILE_ATTRIBUTES);
}

struct Pipe {
  UniqueHandle read;
  UniqueHandle write;
};

Pipe make_pipe(bool inheritable_write) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, inheritable_write};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  EXPECT_TRUE(CreatePipe(&read, &write, &attributes, 0));
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  return {UniqueHandle(read), UniqueHandle(write)};
}

// The same start with no handle list, as a check that the probe below sees a leak.
UniqueHandle start_inheriting_everything(const ChildStreams& streams) {
  for (HANDLE h : {streams.input, streams.output}) {
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = streams.input;
  startup.hStdOutput = streams.output;
  startup.hStdError = streams.error;
  std::wstring command_line = L"stdin_echo";
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(widen(kStdinEcho).c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                      nullptr, nullptr, &startup, &info)) {
    return {};
  }
  CloseHandle(info.hThread);
  return UniqueHandle(info.hProcess);
}

// While the child runs, an inheritable pipe it was not given must have no writer left
// once ours is closed; the child's own streams still carry its input back out.
TEST(StartChildProcess, InheritsOnlyItsStreams) {
  struct Case {
    const char* shows;
    bool use_helper;
    bool expect_leak;
  } cases[] = {
      {"the helper hands down only the streams", true, false},
      {"without a handle list the pipe leaks", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    Pipe input = make_pipe(false);
    Pipe output = make_pipe(false);
    Pipe unrelated = make_pipe(true);
    const ChildStreams streams{input.read.get(), output.write.get(), output.write.get()};
    const UniqueHandle process = c.use_helper ? start_child_process(kStdinEcho, {}, streams)
                                              : start_inheriting_everything(streams);
    ASSERT_TRUE(process);
    input.read.reset();
    output.write.reset();

    // The child blocks on its input, which we hold open: it is alive while we look.
    unrelated.write.reset();
    DWORD available = 0;
    const BOOL writer_left =
        PeekNamedPipe(unrelated.read.get(), nullptr, 0, nullptr, &available, nullptr);
    EXPECT_EQ(writer_left != FALSE, c.expect_leak);
    if (!writer_left) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    }

    DWORD written = 0;
    ASSERT_TRUE(WriteFile(input.write.get(), "ping", 4, &written, nullptr));
    input.write.reset();
    EXPECT_EQ(read_to_end(output.read.get()), "ping");
    EXPECT_EQ(WaitForSingleObject(process.get(), 10000), WAIT_OBJECT_0);
  }
}

// Standard input is the NUL device, not ours: the child reads its end at once.
TEST(RunCapturingOutput, StandardInputIsEmpty) {
  const std::optional<CapturedRun> run = run_capturing_output(kStdinEcho, {});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->output, "");
  EXPECT_EQ(run->exit_code, 0u);
}

}  // namespace
}  // namespace kestrane
