#pragma once
// The planet replacement dialog's decisions, kept apart from its window (planet_win32.cpp):
// the PowerShell script and how it is started, the checks before the confirmation, the
// pending action, and the texts and message boxes for each outcome. The dialog reaches the
// system only through PlanetEnvironment.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialogs/admin_action.h"

namespace kestrane {

inline constexpr std::string_view kPlanetScriptName = "harbolt-planet.ps1";
// UTF-8 without a byte-order mark, LF line ends.
std::string_view planet_script();

inline constexpr std::string_view kFullPowerShellPath =
    "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
inline constexpr std::string_view kBarePowerShell = "powershell.exe";

inline constexpr std::string_view kPlanetIntro =
    "planet 是虚拟网络的根服务器\n重要配置文件。\n更换后会重启核心服务，\n期间会短暂断网。\n"
    "原 planet 按时间戳备份，\n请使用可信来源的 planet 文件。";
inline constexpr std::string_view kPlanetCancelled = "已取消操作。";

// "当前 planet：<size> 字节", or the not-found text when the size could not be read.
std::string current_planet_text(std::optional<uint64_t> planet_size);

// Every backquote doubled, then a backquote put before every "$".
std::string escape_powershell_argument(std::string_view text);

enum class PlanetVerb { Replace, Restore };

struct PlanetAction {
  PlanetVerb verb;
  std::string source;  // the chosen file, for a replacement
};

// PowerShell with -NoProfile -ExecutionPolicy Bypass -File <script> -Action <verb>
// [-Source <escaped path>], hidden.
ElevatedCommand planet_script_command(std::string_view powershell, std::string_view script_path,
                                      const PlanetAction& action);

// What the user is told after the script ran (or could not be written).
struct PlanetReport {
  enum class Box { None, Error, Info };
  std::string status;
  Box box = Box::None;
  std::string box_text;
};
PlanetReport planet_report(PlanetVerb verb, const ElevatedRun& outcome);

// A name in the data directory that begins with "planet.bak." (case-sensitive).
bool has_planet_backup(const std::vector<std::string>& names);

struct PlanetEnvironment {
  std::function<std::string()> data_dir;  // service_data_dir
  std::function<std::optional<std::string>()> pick_file;
  std::function<bool(const std::string&)> is_regular_file;
  std::function<uint64_t(const std::string&)> file_size;  // 0 when it cannot be read
  // nullopt when the directory cannot be read.
  std::function<std::optional<std::vector<std::string>>(const std::string&)> list_dir;
  std::function<std::string(std::string_view)> script_path;  // in the temporary directory
  std::function<void(std::string_view title, std::string_view message)> show_confirm;
  std::function<void()> close_confirm;
  std::function<void(std::string_view)> set_status;
  std::function<void(std::string_view)> show_error;
  std::function<void(std::string_view)> show_info;
  // Shows the starting text, writes the script, runs PowerShell elevated, deletes the script.
  std::function<ElevatedRun(const AdminAction&)> run_admin;
};

// The dialog's handlers. At most one action waits for the confirmation window; a new one
// replaces it, and every reaction of the window takes it.
class PlanetDialog {
 public:
  explicit PlanetDialog(PlanetEnvironment env) : env_(std::move(env)) {}

  void choose_and_replace();
  void restore();
  void confirm();
  void cancel();
  void close();

  const std::optional<PlanetAction>& pending() const { return pending_; }

 private:
  void ask(PlanetAction action, std::string_view title, std::string_view message);
  void refuse(std::string_view status, std::string_view box);
  ElevatedRun run_planet_script(const PlanetAction& action);

  PlanetEnvironment env_;
  std::optional<PlanetAction> pending_;
};

}  // namespace kestrane
