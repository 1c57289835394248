#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <variant>

#include "base/wide_win32.h"
#include "base/win32_error.h"
#include "elevate/elevated.h"
#include "elevate/held_script_win32.h"
#include "test_paths.h"

namespace kestrane {
namespace {

const std::string kProbe = std::string(KESTRANE_TEST_PROGRAMS) + "/elevate_probe.exe";

std::string read_all(const std::string& path) {
  std::ifstream in(widen(path).c_str(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(RunElevated, ReturnsExitCodeAndPassesArgumentsIntact) {
  const std::string record = temp_script_path("kestrane-elevate-record.txt");
  DeleteFileW(widen(record).c_str());
  const std::vector<std::string> args = {record,      "3",          "plain", "with space",
                                         "say \"hi\"", "",           "C:\\dir x\\",
                                         "C:\\Users\\ana", "\xE5\x8A\xA0\xE5\x85\xA5 1"};
  EXPECT_EQ(run_elevated({kProbe, args, true}), 3);
  // A quoted argument has every backslash doubled, and the started program's runtime halves
  // only those before a quote: "C:\dir x\" arrives as C:\\dir x\ — the same path to
  // Windows, which folds repeated separators. Everything else arrives exactly.
  EXPECT_EQ(read_all(record),
            "plain\nwith space\nsay \"hi\"\n\nC:\\\\dir x\\\nC:\\Users\\ana\n"
            "\xE5\x8A\xA0\xE5\x85\xA5 1\n");
  DeleteFileW(widen(record).c_str());
}

TEST(RunElevated, UnknownProgramIsNotStarted) {
  EXPECT_EQ(run_elevated({"kestrane-no-such-program.exe", {}, true}), kNotStarted);
}

TEST(RunTempScript, RunsScriptAndDeletesItEvenWhenReadOnly) {
  const std::string name = "harbolt-test-script.bat";
  const std::string path = temp_script_path(name);
  // The script marks itself read-only before it exits with 7.
  const ElevatedRun run = run_temp_script(
      name, "@echo off\r\nattrib +r \"%~f0\"\r\nexit 7\r\n", {path, {}, true});
  ASSERT_TRUE(run.exit_code);
  EXPECT_EQ(*run.exit_code, 7);
  EXPECT_FALSE(exists(path));
}

// Writes the first half of what it is given, then fails as a full disk does.
BOOL WINAPI write_half_then_fail(HANDLE file, const void* data, DWORD size, DWORD* written,
                                 LPOVERLAPPED overlapped) {
  static bool failed_once = false;
  failed_once = !failed_once;
  if (!failed_once) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  return WriteFile(file, data, size / 2, written, overlapped);
}

TEST(HeldScript, AHalfWrittenScriptIsDeleted) {
  const std::string path = temp_script_path("harbolt-test-half.bat");
  auto written = HeldScript::write(widen(path), "@echo off\r\nexit 0\r\n", write_half_then_fail);
  ASSERT_TRUE(std::holds_alternative<std::string>(written));
  EXPECT_EQ(std::get<std::string>(written), error_text(ERROR_DISK_FULL));
  EXPECT_FALSE(exists(path));
}

// While the elevated program runs, another program cannot change the script (it can only
// read it, sharing as cmd.exe or as PowerShell does), and the script is gone afterwards.
TEST(RunTempScript, TheScriptCannotBeChangedWhileItRuns) {
  const std::string name = "harbolt-test-held.bat";
  const std::string path = temp_script_path(name);
  const std::string record = temp_script_path("harbolt-test-held.txt");
  DeleteFileW(widen(record).c_str());
  // %~f0 and %~dp0 are expanded by cmd.exe itself, so the script stays ASCII whatever the
  // user's folder is called. The exit code proves cmd.exe read on after the probe.
  std::string probe = "Z:" + std::string(KESTRANE_TEST_PROGRAMS) + "/script_hold_probe.exe";
  std::replace(probe.begin(), probe.end(), '/', '\\');
  const std::string text = "@echo off\r\n\"" + probe +
                           "\" \"%~f0\" \"%~dp0harbolt-test-held.txt\"\r\nexit /b 5\r\n";
  const ElevatedRun run = run_temp_script(name, text, {path, {}, true});
  EXPECT_EQ(run.exit_code, std::optional<int32_t>(5)) << run.write_error;
  EXPECT_EQ(read_all(record),
            "write: denied\n"
            "delete access: denied\n"
            "rename: denied\n"
            "replace: denied\n"
            "delete: denied\n"
            "read sharing all: @echo off\n"
            "read sharing reading: @echo off\n");
  EXPECT_FALSE(exists(path));
  DeleteFileW(widen(record).c_str());
}

// The elevated program starts in the system folder, not in the caller's (a folder the user
// may write, where cmd would find a planted net.exe or netsh.exe first).
TEST(RunElevated, StartsInTheSystemFolder) {
  const std::string name = "harbolt-test-folder.bat";
  const std::string record = temp_script_path("harbolt-test-folder.txt");
  DeleteFileW(widen(record).c_str());
  const ElevatedRun run = run_temp_script(
      name, "@echo off\r\ncd > \"%~dp0harbolt-test-folder.txt\"\r\n",
      {temp_script_path(name), {}, true});
  EXPECT_EQ(run.exit_code, std::optional<int32_t>(0)) << run.write_error;
  wchar_t system[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  std::string shown = read_all(record);
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
  EXPECT_EQ(CompareStringOrdinal(widen(shown).c_str(), -1, system, static_cast<int>(n), TRUE),
            CSTR_EQUAL)
      << shown;
  DeleteFileW(widen(record).c_str());
}

// A file planted at the script's name beforehand, as another name (a hard link) of a file
// the user wants changed, is not followed: the script is a new file, and that file keeps
// its bytes.
TEST(HeldScript, APlantedLinkAtTheNameIsNotFollowed) {
  const std::wstring victim = widen(temp_script_path("harbolt-test-victim.txt"));
  const std::wstring path = widen(temp_script_path("harbolt-test-linked.bat"));
  DeleteFileW(path.c_str());
  {
    std::ofstream out(victim.c_str(), std::ios::binary | std::ios::trunc);
    out << "not a script";
  }
  ASSERT_TRUE(CreateHardLinkW(path.c_str(), victim.c_str(), nullptr));
  const std::string text = "@echo off\r\nexit 0\r\n";
  {
    auto written = HeldScript::write(path, text);
    ASSERT_TRUE(std::holds_alternative<HeldScript>(written)) << std::get<std::string>(written);
    EXPECT_EQ(read_all(narrow(path)), text);
    EXPECT_EQ(read_all(narrow(victim)), "not a script");
  }
  EXPECT_FALSE(exists(narrow(path)));
  DeleteFileW(victim.c_str());
}

TEST(RunTempScript, WriteFailureRunsNothingAndGivesTheSystemText) {
  // A directory in the way makes the write fail.
  const std::string name = "harbolt-test-blocked.bat";
  const std::wstring dir = widen(temp_script_path(name));
  CreateDirectoryW(dir.c_str(), nullptr);
  const ElevatedRun run = run_temp_script(name, "exit 0\r\n", {narrow(dir), {}, true});
  EXPECT_FALSE(run.exit_code);
  EXPECT_FALSE(run.write_error.empty());
  RemoveDirectoryW(dir.c_str());
}

}  // namespace
}  // namespace kestrane
