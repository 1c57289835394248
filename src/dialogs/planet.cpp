/*
 * Carries a click in the planet dialog through to the text shown at the end. choose_and_replace()
 * and restore() check what they can without administrator rights, then either refuse or put an
 * action into pending_ and ask for confirmation. confirm() takes that action out, has env_ run the
 * script elevated, and planet_report() turns the result into a status text and at most one message
 * box. The exit codes it reads are those set by the script template, so both sides have to change
 * together.
 */
#include "dialogs/planet.h"

#include <algorithm>
#include <utility>

#include "service/service_interface.h"

namespace kestrane {
namespace {

// Refusals come in pairs: the first text goes to the status line, the second to the error box.
constexpr std::string_view kNotAFileStatus = "所选路径不是一个有效文件。";
constexpr std::string_view kNotAFileBox = "请选择一个有效的 planet 文件。";
constexpr std::string_view kEmptyFileStatus = "所选文件为空，操作已取消。";
constexpr std::string_view kEmptyFileBox = "所选文件为空，可能不是有效的 planet 文件。";
constexpr std::string_view kNoBackupStatus = "尚未备份过原 planet，无法恢复。";
constexpr std::string_view kNoBackupBox =
    "尚未备份过原 planet，无法恢复。\n请先执行一次「选择文件并更换」，届时会自动备份。";

constexpr std::string_view kReplaceTitle = "确认更换 Planet";
constexpr std::string_view kReplaceMessage =
    "即将用所选文件替换当前 planet，并重启核心服务。\n操作期间将短暂断网。\n"
    "原 planet 会按时间戳备份，\n可随时恢复。\n确定继续吗？";
constexpr std::string_view kRestoreTitle = "确认恢复 Planet";
constexpr std::string_view kRestoreMessage =
    "确定用最近一次备份的\nplanet 覆盖当前 planet 吗？\n操作将重启核心服务，\n期间会短暂断网。";

constexpr std::string_view kReplaceStarting =
    "正在以管理员权限更换 planet，请在弹出的提示中确认...";
constexpr std::string_view kRestoreStarting =
    "正在以管理员权限恢复原 planet，请在弹出的提示中确认...";

constexpr std::string_view kCodePrefix = "操作返回码：";

std::string_view verb_word(PlanetVerb verb) {
  return verb == PlanetVerb::Replace ? "replace" : "restore";
}

// Maps the exit codes the script's replace branch can set. Code 3 belongs to restore only. Any
// other value, such as kNotStarted (-1) after a declined elevation prompt, falls to the default
// and gives "操作返回码：-1" in the status line without a box.
PlanetReport replace_report(int32_t code) {
  using Box = PlanetReport::Box;
  switch (code) {
    case 0:
      return {"更换成功，核心服务已重启。", Box::Info,
              "已成功更换 planet 并重启核心服务。\n原文件已按时间戳备份，可随时恢复。"};
    case 2:
      return {"替换失败，已自动回滚到原 planet。", Box::Error,
              "替换失败，已回滚到原 planet，核心服务已恢复。"};
    case 4:
      return {"所选文件无效，操作已取消。", Box::Error, "所选文件无效，操作已取消。"};
    case 5:
      return {"所选文件为空，操作已取消。", Box::Error, "所选文件为空，操作已取消。"};
    default:
      return {std::string(kCodePrefix) + std::to_string(code), Box::None, {}};
  }
}

// Code 3 can still arrive after restore() saw a backup name: the script searches again and accepts
// files only, while has_planet_backup() compares names alone.
PlanetReport restore_report(int32_t code) {
  using Box = PlanetReport::Box;
  switch (code) {
    case 0:
      return {"已恢复原 planet，核心服务已重启。", Box::Info,
              "已成功恢复原 planet 并重启核心服务。"};
    case 3:
      return {"未找到可恢复的备份。", Box::Error, "未找到可恢复的 planet 备份。"};
    default:
      return {std::string(kCodePrefix) + std::to_string(code), Box::None, {}};
  }
}

}  // namespace

std::string current_planet_text(std::optional<uint64_t> planet_size) {
  // Only a missing size means "not found"; a size of 0 is shown as 0 字节.
  if (!planet_size) return "当前未找到 planet 文件。";
  return "当前 planet：" + std::to_string(*planet_size) + " 字节";
}

std::string escape_powershell_argument(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '`') {
      out += "``";
    } else if (c == '$') {
      out += "`$";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

ElevatedCommand planet_script_command(std::string_view powershell, std::string_view script_path,
                                      const PlanetAction& action) {
  ElevatedCommand command;
  command.program = std::string(powershell);
  // PowerShell's own options have to stand before "-File", because everything after the script
  // path is handed to the script as its parameters.
  command.arguments = {"-NoProfile", "-ExecutionPolicy", "Bypass",
                       "-File",      std::string(script_path),
                       "-Action",    std::string(verb_word(action.verb))};
  // A restore passes no source: the script picks the newest backup itself.
  if (action.verb == PlanetVerb::Replace) {
    command.arguments.push_back("-Source");
    command.arguments.push_back(escape_powershell_argument(action.source));
  }
  command.hidden = true;
  return command;
}

PlanetReport planet_report(PlanetVerb verb, const ElevatedRun& outcome) {
  // Without an exit code the script was never written and nothing ran, so the status shows the
  // file system's text. A declined elevation prompt does not come this way; it has the exit code
  // -1.
  if (!outcome.exit_code) {
    const std::string_view prefix =
        verb == PlanetVerb::Replace ? "更换失败或已取消：" : "恢复失败或已取消：";
    return {std::string(prefix) + outcome.write_error, PlanetReport::Box::None, {}};
  }
  return verb == PlanetVerb::Replace ? replace_report(*outcome.exit_code)
                                      : restore_report(*outcome.exit_code);
}

bool has_planet_backup(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [](const std::string& name) {
    return name.starts_with(service::kPlanetBackupPrefix);
  });
}

void PlanetDialog::choose_and_replace() {
  const std::optional<std::string> path = env_.pick_file();
  // Dismissing the picker leaves the status line and any pending action as they were.
  if (!path) return;
  // This test has to come before the size test: file_size gives 0 for a path it cannot read, so a
  // missing file would otherwise be reported as empty.
  if (!env_.is_regular_file(*path)) return refuse(kNotAFileStatus, kNotAFileBox);
  if (env_.file_size(*path) == 0) return refuse(kEmptyFileStatus, kEmptyFileBox);
  ask({PlanetVerb::Replace, *path}, kReplaceTitle, kReplaceMessage);
}

void PlanetDialog::restore() {
  const auto names = env_.list_dir(env_.data_dir());
  // A data directory that cannot be read is treated like one without backups.
  if (!names || !has_planet_backup(*names)) return refuse(kNoBackupStatus, kNoBackupBox);
  ask({PlanetVerb::Restore, {}}, kRestoreTitle, kRestoreMessage);
}

void PlanetDialog::confirm() {
  // The action leaves pending_ before anything else happens. A second confirm() then finds nothing
  // and returns below, and a close() triggered by closing the window cannot drop the action about
  // to run.
  const std::optional<PlanetAction> action = std::exchange(pending_, std::nullopt);
  env_.close_confirm();
  if (!action) return;
  const PlanetReport report = planet_report(action->verb, run_planet_script(*action));
  env_.set_status(report.status);
  // Box::None matches neither test, so the status line is then the only report.
  if (report.box == PlanetReport::Box::Error) env_.show_error(report.box_text);
  if (report.box == PlanetReport::Box::Info) env_.show_info(report.box_text);
}

void PlanetDialog::cancel() {
  pending_.reset();
  env_.close_confirm();
  env_.set_status(kPlanetCancelled);
}

// Unlike cancel(), this leaves the status line alone; the action still has to go, or a later
// confirm() would run it.
void PlanetDialog::close() { pending_.reset(); }

void PlanetDialog::ask(PlanetAction action, std::string_view title, std::string_view message) {
  // Stored before the window is shown, so the action is already there whenever the answer comes.
  // An earlier unanswered action is overwritten.
  pending_ = std::move(action);
  env_.show_confirm(title, message);
}

void PlanetDialog::refuse(std::string_view status, std::string_view box) {
  env_.set_status(status);
  env_.show_error(box);
}

ElevatedRun PlanetDialog::run_planet_script(const PlanetAction& action) {
  // The full path is preferred; the bare name, left to the shell's search, is used only when no
  // file exists there.
  const std::string powershell(env_.is_regular_file(std::string(kFullPowerShellPath))
                                   ? kFullPowerShellPath
                                   : kBarePowerShell);
  AdminAction admin;
  admin.starting_text =
      std::string(action.verb == PlanetVerb::Replace ? kReplaceStarting : kRestoreStarting);
  // The path given to "-File" and the name under which the script is written both come from
  // kPlanetScriptName; if they differed, PowerShell would be pointed at another file.
  admin.command = planet_script_command(powershell, env_.script_path(kPlanetScriptName), action);
  admin.script = TempScript{std::string(kPlanetScriptName), std::string(planet_script())};
  return env_.run_admin(admin);
}

}  // namespace kestrane
