/*
 * Tests how the planet file is replaced and restored: the PowerShell script, its command line, the
 * texts for each exit code and the dialog's flow. In the flow tests PlanetDialog works on a
 * PlanetEnvironment whose callbacks append to one list in FakeSystem, so the order of windows,
 * messages and runs is checked as a whole. choose_and_replace() or restore() checks its input and
 * leaves a pending action; confirm() then runs it, while cancel() and close() drop it. The exit
 * code of the run, together with the verb, decides what is reported.
 */
#include "dialogs/planet.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace kestrane {
namespace {

std::string read_fixture(const std::string& name) {
  // Binary mode, since text mode on Windows would turn CR LF into LF and hide a difference from
  // the script.
  std::ifstream in(std::string(KESTRANE_FIXTURES) + "/planet/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PlanetScript, IsTheFixtureByteForByte) {
  const std::string fixture = read_fixture("harbolt-planet.ps1");
  // A fixture that cannot be opened reads as an empty string, so the size is checked first and
  // stops the test there.
  ASSERT_EQ(fixture.size(), 1732u);
  EXPECT_EQ(planet_script(), fixture);
  EXPECT_EQ(planet_script().find('\r'), std::string_view::npos);
  EXPECT_TRUE(planet_script().starts_with("param(\n"));
  EXPECT_TRUE(planet_script().ends_with("\n}\n\nexit 9\n"));
}

// The order of the two steps matters. From `$ the doubling gives ``$, and the guard then makes
// ```$. Guarding first would add a backquote that the doubling doubles again, giving four.
TEST(PlanetScript, SourceEscapingDoublesBackquotesThenGuardsDollars) {
  EXPECT_EQ(escape_powershell_argument("C:\\plain\\planet"), "C:\\plain\\planet");
  EXPECT_EQ(escape_powershell_argument("C:\\a`b\\$env:x\\p$"), "C:\\a``b\\`$env:x\\p`$");
  // The backquote put before a dollar is not doubled again.
  EXPECT_EQ(escape_powershell_argument("`$"), "```$");
}

// Only the replacement has a -Source pair; a restore ends after its verb, with seven arguments
// instead of nine. The dollar in the source path arrives guarded by a backquote.
TEST(PlanetScript, CommandLineForEachAction) {
  const ElevatedCommand replace = planet_script_command(
      kBarePowerShell, "C:\\T\\harbolt-planet.ps1", {PlanetVerb::Replace, "C:\\my $dir\\planet"});
  EXPECT_EQ(replace.program, "powershell.exe");
  EXPECT_TRUE(replace.hidden);
  EXPECT_EQ(replace.arguments,
            (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-File",
                                      "C:\\T\\harbolt-planet.ps1", "-Action", "replace", "-Source",
                                      "C:\\my `$dir\\planet"}));
  const ElevatedCommand restore =
      planet_script_command(kFullPowerShellPath, "C:\\T\\harbolt-planet.ps1",
                            {PlanetVerb::Restore, {}});
  EXPECT_EQ(restore.arguments,
            (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-File",
                                      "C:\\T\\harbolt-planet.ps1", "-Action", "restore"}));
}

TEST(PlanetTexts, CurrentPlanetLabel) {
  EXPECT_EQ(current_planet_text(1234), "当前 planet：1234 字节");
  // A planet of 0 bytes still counts as found; only a missing size gives the other text.
  EXPECT_EQ(current_planet_text(0), "当前 planet：0 字节");
  EXPECT_EQ(current_planet_text(std::nullopt), "当前未找到 planet 文件。");
}

struct ReportCase {
  const char* name;
  PlanetVerb verb;
  // nullopt when the run never started; write_error then holds the reason that ends up in the
  // status.
  std::optional<int32_t> exit_code;
  const char* write_error;
  std::string status;
  // None means that the outcome is shown in the status alone, with box_text empty.
  PlanetReport::Box box;
  std::string box_text;
};

class PlanetReports : public ::testing::TestWithParam<ReportCase> {};

TEST_P(PlanetReports, StatusAndBoxForEachOutcome) {
  const ReportCase& c = GetParam();
  const PlanetReport report = planet_report(c.verb, ElevatedRun{c.exit_code, c.write_error});
  EXPECT_EQ(report.status, c.status);
  EXPECT_EQ(report.box, c.box);
  EXPECT_EQ(report.box_text, c.box_text);
}

using Box = PlanetReport::Box;
constexpr PlanetVerb kReplace = PlanetVerb::Replace;
constexpr PlanetVerb kRestore = PlanetVerb::Restore;
// The same code can mean different things for the two verbs. 2 is a rollback after a replacement
// but just a number after a restore, and 3 is a missing backup for a restore but just a number for
// a replacement. Codes without a text of their own get no box.
INSTANTIATE_TEST_SUITE_P(
    Table, PlanetReports,
    ::testing::Values(
        ReportCase{"Replaced", kReplace, 0, "", "更换成功，核心服务已重启。", Box::Info,
                   "已成功更换 planet 并重启核心服务。\n原文件已按时间戳备份，可随时恢复。"},
        ReportCase{"RolledBack", kReplace, 2, "", "替换失败，已自动回滚到原 planet。",
                   Box::Error, "替换失败，已回滚到原 planet，核心服务已恢复。"},
        ReportCase{"InvalidSource", kReplace, 4, "", "所选文件无效，操作已取消。", Box::Error,
                   "所选文件无效，操作已取消。"},
        ReportCase{"EmptySource", kReplace, 5, "", "所选文件为空，操作已取消。", Box::Error,
                   "所选文件为空，操作已取消。"},
        ReportCase{"ReplaceNotStarted", kReplace, -1, "", "操作返回码：-1", Box::None, ""},
        ReportCase{"ReplaceOtherCode", kReplace, 3, "", "操作返回码：3", Box::None, ""},
        ReportCase{"ReplaceNotWritten", kReplace, std::nullopt, "Access is denied.",
                   "更换失败或已取消：Access is denied.", Box::None, ""},
        ReportCase{"Restored", kRestore, 0, "", "已恢复原 planet，核心服务已重启。", Box::Info,
                   "已成功恢复原 planet 并重启核心服务。"},
        ReportCase{"NoBackupFound", kRestore, 3, "", "未找到可恢复的备份。", Box::Error,
                   "未找到可恢复的 planet 备份。"},
        ReportCase{"RestoreCodeTwoIsJustACode", kRestore, 2, "", "操作返回码：2", Box::None, ""},
        ReportCase{"RestoreNotWritten", kRestore, std::nullopt, "Disk full.",
                   "恢复失败或已取消：Disk full.", Box::None, ""}),
    [](const auto& info) { return info.param.name; });

// ---- the dialog's flow -------------------------------------------------------------------

constexpr const char* kDataDir = "C:\\ProgramData\\Quorvane\\One";

// Everything the dialog did, in order, as one line per call.
struct FakeSystem {
  // nullopt is a cancelled file picker.
  std::optional<std::string> picked;
  std::map<std::string, uint64_t> files;
  // An empty list is a directory without entries; nullopt is a directory that could not be listed.
  std::optional<std::vector<std::string>> dir_names = std::vector<std::string>{};
  std::vector<std::string> calls;
  std::vector<ElevatedCommand> runs;
  ElevatedRun outcome{0, ""};

  // The initializers follow the member order of PlanetEnvironment. The callbacks capture this, so
  // the tests declare the FakeSystem before the dialog, which makes it the last to be destroyed.
  PlanetEnvironment env() {
    return {
        [] { return std::string(kDataDir); },
        [this] { return picked; },
        [this](const std::string& p) { return files.count(p) > 0; },
        [this](const std::string& p) { return files.count(p) ? files[p] : 0; },
        [this](const std::string& dir) {
          EXPECT_EQ(dir, kDataDir);
          return dir_names;
        },
        [](std::string_view name) { return "C:\\T\\" + std::string(name); },
        [this](std::string_view title, std::string_view) {
          // Only the title is recorded, so the wording of the question is not covered by these
          // tests.
          calls.push_back("confirm: " + std::string(title));
        },
        [this] { calls.push_back("close confirm"); },
        [this](std::string_view t) { calls.push_back("status: " + std::string(t)); },
        [this](std::string_view t) { calls.push_back("error: " + std::string(t)); },
        [this](std::string_view t) { calls.push_back("info: " + std::string(t)); },
        [this](const AdminAction& a) {
          calls.push_back("status: " + a.starting_text);
          // Checked inside the runner, so every flow test that gets as far as a run also proves
          // that the planet script goes with it.
          EXPECT_TRUE(a.script);
          if (a.script) {
            EXPECT_EQ(a.script->file_name, "harbolt-planet.ps1");
            EXPECT_EQ(a.script->text, planet_script());
          }
          runs.push_back(a.command);
          return outcome;
        },
    };
  }
};

using Calls = std::vector<std::string>;

// The cancelled picker leaves no trace; the other four refusals give a status and an error box
// each, and none opens the confirmation.
TEST(PlanetDialogFlow, InputProblemsAreRefusedBeforeTheConfirmation) {
  FakeSystem sys;
  PlanetDialog dialog(sys.env());
  dialog.choose_and_replace();  // cancelled picker
  sys.picked = "C:\\nowhere\\planet";
  dialog.choose_and_replace();
  sys.picked = "C:\\empty\\planet";
  sys.files[*sys.picked] = 0;
  dialog.choose_and_replace();
  // None of these is a backup: the second has a capital P, and the third lacks the time stamp. A
  // directory that cannot be listed, tried next, is treated like one without backups.
  sys.dir_names = std::vector<std::string>{"planet", "Planet.bak.20240101_000000", "planet.bak"};
  dialog.restore();
  sys.dir_names = std::nullopt;
  dialog.restore();
  const std::string no_backup_status = "status: 尚未备份过原 planet，无法恢复。";
  const std::string no_backup_box =
      "error: 尚未备份过原 planet，无法恢复。\n请先执行一次「选择文件并更换」，届时会自动备份。";
  EXPECT_EQ(sys.calls, (Calls{"status: 所选路径不是一个有效文件。",
                              "error: 请选择一个有效的 planet 文件。",
                              "status: 所选文件为空，操作已取消。",
                              "error: 所选文件为空，可能不是有效的 planet 文件。",
                              no_backup_status, no_backup_box, no_backup_status, no_backup_box}));
  EXPECT_FALSE(dialog.pending());
  EXPECT_TRUE(sys.runs.empty());
}

TEST(PlanetDialogFlow, ConfirmRunsTheReplacementAndReports) {
  FakeSystem sys;
  sys.picked = "C:\\new $x\\planet";
  sys.files[*sys.picked] = 120;
  // Its presence in files makes the dialog pick the full path instead of the bare program name.
  sys.files[std::string(kFullPowerShellPath)] = 1;
  PlanetDialog dialog(sys.env());
  dialog.choose_and_replace();
  ASSERT_TRUE(dialog.pending());
  // The pending source is kept as picked; the backquote appears only in the argument checked at
  // the end.
  EXPECT_EQ(dialog.pending()->source, "C:\\new $x\\planet");
  dialog.confirm();
  EXPECT_FALSE(dialog.pending());
  // The confirmation is closed before the run starts, so it is gone while the elevation prompt is
  // up.
  EXPECT_EQ(sys.calls,
            (Calls{"confirm: 确认更换 Planet", "close confirm",
                   "status: 正在以管理员权限更换 planet，请在弹出的提示中确认...",
                   "status: 更换成功，核心服务已重启。",
                   "info: 已成功更换 planet 并重启核心服务。\n原文件已按时间戳备份，可随时恢复。"}));
  ASSERT_EQ(sys.runs.size(), 1u);
  EXPECT_EQ(sys.runs[0].program, kFullPowerShellPath);
  EXPECT_EQ(sys.runs[0].arguments.back(), "C:\\new `$x\\planet");
}

TEST(PlanetDialogFlow, CancelAndCloseLeaveNothingPending) {
  FakeSystem sys;
  sys.picked = "C:\\p\\planet";
  sys.files[*sys.picked] = 5;
  sys.dir_names = std::vector<std::string>{"planet.bak.20240131_235959"};
  PlanetDialog dialog(sys.env());

  dialog.choose_and_replace();
  dialog.cancel();
  EXPECT_FALSE(dialog.pending());
  dialog.confirm();  // a stray confirm after the cancel does nothing
  dialog.choose_and_replace();
  dialog.close();
  EXPECT_FALSE(dialog.pending());
  // The second "close confirm" comes from the stray confirm(), which closes the window again but
  // shows no status and runs nothing. close() itself adds no entry after the last confirmation.
  EXPECT_EQ(sys.calls, (Calls{"confirm: 确认更换 Planet", "close confirm", "status: 已取消操作。",
                              "close confirm", "confirm: 确认更换 Planet"}));
  EXPECT_TRUE(sys.runs.empty());

  // A later confirmation acts on its own action only; without the full path PowerShell is
  // found by its bare name.
  sys.calls.clear();
  // For a restore, 3 means that the script found no backup, although the dialog saw one in the
  // listing.
  sys.outcome = {3, ""};
  dialog.restore();
  dialog.confirm();
  EXPECT_EQ(sys.calls, (Calls{"confirm: 确认恢复 Planet", "close confirm",
                              "status: 正在以管理员权限恢复原 planet，请在弹出的提示中确认...",
                              "status: 未找到可恢复的备份。", "error: 未找到可恢复的 planet 备份。"}));
  ASSERT_EQ(sys.runs.size(), 1u);
  EXPECT_EQ(sys.runs[0].program, "powershell.exe");
  // Index 6 is the verb: four fixed switches, the script path and -Action come before it.
  EXPECT_EQ(sys.runs[0].arguments[6], "restore");
  EXPECT_EQ(sys.runs[0].arguments.size(), 7u);
}

// There is one pending action, not a queue. Both calls pass their checks, and the restore
// overwrites the replacement, so a single confirm() leads to a single run.
TEST(PlanetDialogFlow, ANewActionReplacesThePendingOne) {
  FakeSystem sys;
  sys.picked = "C:\\p\\planet";
  sys.files[*sys.picked] = 5;
  sys.dir_names = std::vector<std::string>{"planet.bak.20240131_235959"};
  PlanetDialog dialog(sys.env());
  dialog.choose_and_replace();
  dialog.restore();
  dialog.confirm();
  ASSERT_EQ(sys.runs.size(), 1u);
  EXPECT_EQ(sys.runs[0].arguments[6], "restore");
}

}  // namespace
}  // namespace kestrane
