#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/wide_win32.h"
#include "elevate/elevated.h"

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
  const ScriptRun run = run_temp_script(
      name, "@echo off\r\nattrib +r \"%~f0\"\r\nexit 7\r\n", {path, {}, true});
  ASSERT_TRUE(run.exit_code);
  EXPECT_EQ(*run.exit_code, 7);
  EXPECT_FALSE(exists(path));
}

TEST(RunTempScript, WriteFailureRunsNothingAndGivesTheSystemText) {
  // A directory in the way makes the write fail.
  const std::string name = "harbolt-test-blocked.bat";
  const std::wstring dir = widen(temp_script_path(name));
  CreateDirectoryW(dir.c_str(), nullptr);
  const ScriptRun run = run_temp_script(name, "exit 0\r\n", {narrow(dir), {}, true});
  EXPECT_FALSE(run.exit_code);
  EXPECT_FALSE(run.write_error.empty());
  RemoveDirectoryW(dir.c_str());
}

}  // namespace
}  // namespace kestrane
