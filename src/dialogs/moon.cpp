/*
 * Turns what the user typed, listed or picked into status texts and, once the checks pass, one
 * elevated command. Each action stops at its first failed check with that check's text, so nothing
 * runs elevated for input already known to be unusable. Joining starts the command line directly;
 * leaving and uploading fit their paths to the batch code page and run a generated script. All
 * three end in run_then_report. No state is kept here: the system is reached through the
 * environment, and the list functions work on their arguments alone.
 */
#include "dialogs/moon.h"

#include <algorithm>

#include "base/text.h"
#include "base/utf.h"
#include "base/windows_path.h"
#include "service/service_data.h"
#include "service/service_interface.h"

namespace kestrane {
namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool is_hex(char c) { return is_lower_hex(c) || (c >= 'A' && c <= 'F'); }

std::string concat(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size());
  out.append(a).append(b).append(c);
  return out;
}

// The paths a batch script names, each in a form the code page cmd.exe reads the script in
// can carry; otherwise the refusal naming the first path that has none.
struct BatchPaths {
  std::vector<std::string> paths;  // as the script will name them
  std::optional<std::string> refusal;
};

// Forms come out in the order the paths went in, so callers pick them by index. The first path
// without a form ends the loop and leaves `paths` short: test `refusal` before indexing.
BatchPaths batch_paths(std::vector<std::string> paths, const BatchScriptSystem& system) {
  BatchPaths out;
  for (const std::string& path : paths) {
    std::optional<std::string> form = batch_path_form(path, system);
    if (!form) {
      out.refusal = batch_path_refusal(path, system.code_page);
      return out;
    }
    out.paths.push_back(std::move(*form));
  }
  return out;
}

// The fixed parts of the scripts are ASCII and every path was fitted: the text has a form.
std::string batch_bytes(const std::string& text, const BatchScriptSystem& system) {
  return encode_code_page(text, system.code_page).value_or(text);
}

// The ending every moon action shares: run it elevated, then report the failure with its
// reason or the done text. True after a success.
bool run_then_report(const MoonEnvironment& env, const AdminAction& action,
                     std::string_view failed_prefix, std::string_view code_prefix,
                     const std::string& done_text) {
  const ElevatedRun run = env.run_admin(action);
  if (!run.succeeded()) {
    env.set_status(concat(failed_prefix, run.failure_reason(code_prefix)));
    return false;
  }
  env.set_status(done_text);
  return true;
}

}  // namespace

std::string moon_join_done_text(std::string_view moon_id) {
  return concat("已提交加入 Moon：", moon_id, "。若该节点可达，数秒后将出现在下方列表中。");
}

std::string moon_leave_starting_text(std::string_view short_id) {
  return concat("正在以管理员权限退出 Moon：", short_id, "，请确认...");
}

std::string moon_leave_done_text(std::string_view short_id) {
  return concat("已退出 Moon：", short_id, "。");
}

std::string moon_upload_done_text(std::string_view file_name) {
  return concat("已上传 moon：", file_name, "，核心服务已重启，数秒后将出现在下方列表中。");
}

MoonListView moon_list_view(bool connected, const std::optional<MoonIds>& ids) {
  MoonListView view;
  if (!connected) {
    view.message = std::string(kMoonListUnreachable);
  } else if (!ids) {
    view.message = std::string(kMoonListNotArray);
  } else if (ids->empty()) {
    view.message = std::string(kMoonListEmpty);
  } else {
    size_t n = 0;
    // Unknown entries take a number too, so the number is the index plus one: {"a1", nullopt}
    // gives "1. a1" and "2. （未知）". That placeholder is not hexadecimal, so moon_leave refuses such
    // a row.
    for (const std::optional<std::string>& id : *ids) {
      MoonRow row;
      row.id = id.value_or(std::string(kMoonUnknownId));
      row.label = std::to_string(++n) + ". " + row.id;
      view.rows.push_back(std::move(row));
    }
  }
  return view;
}

std::string moon_leave_name(const std::vector<MoonRow>& rows, size_t index) {
  if (index >= rows.size()) return {};
  const std::string& id = rows[index].id;
  std::string name = "退出 Moon " + id;
  // The count includes the row itself, so only a result above one means a duplicate.
  const auto same = std::count_if(rows.begin(), rows.end(),
                                  [&](const MoonRow& row) { return row.id == id; });
  if (same > 1) name += "（第 " + std::to_string(index + 1) + " 行）";
  return name;
}

std::optional<size_t> moon_focus_after_refresh(const std::vector<MoonRow>& before,
                                               size_t focused,
                                               const std::vector<MoonRow>& after) {
  auto row_of = [&](const std::string& id) -> std::optional<size_t> {
    for (size_t i = 0; i < after.size(); ++i) {
      if (after[i].id == id) return i;
    }
    return std::nullopt;
  };
  // Starts at the focused row and only moves down. With before = a, b, c, focus on index 1 and
  // after = a, c, b is gone and c is found at index 1. Rows above the focus are not tried.
  for (size_t i = focused; i < before.size(); ++i) {
    if (const auto row = row_of(before[i].id)) return row;
  }
  return std::nullopt;
}

MoonIdInput parse_moon_id(std::string_view entry_text) {
  const std::string_view trimmed = trim(entry_text);
  if (trimmed.empty()) return {MoonIdInput::Kind::Empty, {}};
  // ASCII lower-casing accepts exactly what full Unicode lower-casing would: no character
  // outside A-F lower-cases into 0-9a-f.
  std::string id = to_lower_ascii(trimmed);
  // Counting bytes is enough, because a character outside ASCII fails is_lower_hex anyway.
  // "A1B2C3D4E5" becomes "a1b2c3d4e5"; nine digits are Malformed.
  if (id.size() != kMoonIdLength || !std::all_of(id.begin(), id.end(), is_lower_hex)) {
    return {MoonIdInput::Kind::Malformed, {}};
  }
  return {MoonIdInput::Kind::Valid, std::move(id)};
}

bool is_actionable_moon_id(std::string_view id) {
  // Upper case passes too, since the ID is used as listed. Hexadecimal alone means that no quote,
  // percent sign or path separator from the ID can reach the script or the file name.
  return !id.empty() && id.size() <= 16 && std::all_of(id.begin(), id.end(), is_hex);
}

// Only IDs that passed is_actionable_moon_id get here: characters and bytes are the same.
std::string short_moon_id(std::string_view id) {
  // Sixteen digits lose their first six: "000000a1b2c3d4e5" gives "a1b2c3d4e5".
  return std::string(id.size() <= kMoonIdLength ? id : id.substr(id.size() - kMoonIdLength));
}

std::string moons_dir(std::string_view data_dir) {
  return join_windows_path(data_dir, service::kMoonsDir);
}

// Every inserted path has its "%" doubled: inside a batch file a single "%" would start a
// variable reference and change the path cmd sees.
std::string deorbit_script(std::string_view cli, std::string_view short_id,
                           std::string_view moon_file) {
  const std::string file = double_percent(moon_file);
  // The ID can stand unquoted because it is plain hexadecimal; the paths are quoted as they may
  // hold spaces. `if exist` keeps del from complaining when there is no such file.
  return "@echo off\r\n\"" + double_percent(cli) + "\" -q deorbit " + std::string(short_id) +
         "\r\nif exist \"" + file + "\" del \"" + file + "\"\r\n";
}

std::string upload_script(std::string_view program_data, std::string_view source,
                          std::string_view target) {
  // Here the single "%" is meant: cmd replaces %ONE% when it reaches the line. It does not scan
  // the inserted value again, so a "%" within the path survives.
  const std::string moons = "\"%ONE%\\" + std::string(service::kMoonsDir) + "\"";
  const std::string name(service::kServiceName);
  // The order matters. The folder must exist before the copy, and the errorlevel test must
  // directly follow the copy, before another command can change the value. `if errorlevel 1` holds
  // for 1 and above, and it leaves before the service is touched.
  return "@echo off\r\n"
         "setlocal\r\n"
         "set \"ONE=" + double_percent(program_data) + "\\" +
         std::string(service::kDataDirUnderProgramData) + "\"\r\n"
         "if not exist " + moons + " mkdir " + moons + "\r\n"
         "copy /Y \"" + double_percent(source) + "\" \"" + double_percent(target) + "\" >nul\r\n"
         "if errorlevel 1 exit /b 2\r\n"
         "net stop " + name + " >nul 2>&1\r\n"
         "net start " + name + " >nul 2>&1\r\n"
         "exit /b 0\r\n";
}

std::optional<std::string> find_service_cli(
    std::string_view data_dir, const std::function<bool(const std::string&)>& is_regular_file) {
  for (std::string_view name : service::kCliExecutables) {
    std::string path = join_windows_path(data_dir, name);
    if (is_regular_file(path)) return path;
  }
  return std::nullopt;
}

std::string_view path_file_name(std::string_view path) {
  // Either separator counts. A path ending in one gives an empty name, which check_moon_file_name
  // refuses. The result points into the text of `path` and must not outlive it.
  const size_t sep = path.find_last_of("\\/");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

MoonNameCheck check_moon_file_name(std::string_view file_name) {
  if (!is_valid_utf8(file_name)) return {std::nullopt, kMoonUploadNameNotText};
  // As with the Moon ID, ASCII lower-casing accepts exactly what full lower-casing would:
  // an accepted name is ASCII throughout.
  std::string lower = to_lower_ascii(file_name);
  constexpr size_t kHexDigits = 16;
  const std::string_view suffix = service::kMoonFileSuffix;
  // The size test has to come first: on a name shorter than 16 bytes, compare would throw and
  // begin() + 16 would run past the end. "000000A1B2C3D4E5.MOON" passes as
  // "000000a1b2c3d4e5.moon".
  const bool ok = lower.size() == kHexDigits + suffix.size() &&
                  lower.compare(kHexDigits, suffix.size(), suffix) == 0 &&
                  std::all_of(lower.begin(), lower.begin() + kHexDigits, is_lower_hex);
  if (!ok) return {std::nullopt, kMoonUploadWrongName};
  return {std::move(lower), {}};
}

bool moon_join(std::string_view entry_text, const MoonEnvironment& env) {
  const MoonIdInput input = parse_moon_id(entry_text);
  if (input.kind == MoonIdInput::Kind::Empty) {
    env.set_status(kMoonJoinEmpty);
    return false;
  }
  if (input.kind == MoonIdInput::Kind::Malformed) {
    env.set_status(kMoonJoinMalformed);
    return false;
  }
  const std::optional<std::string> cli = find_service_cli(env.data_dir(), env.is_regular_file);
  if (!cli) {
    // run_admin, which normally shows the starting text, is not reached on this path, so the text
    // is set here before the failure replaces it.
    env.set_status(kMoonJoinStarting);
    env.set_status(concat(kMoonJoinFailedPrefix, kMoonCliNotFound));
    return false;
  }
  AdminAction action;
  action.starting_text = std::string(kMoonJoinStarting);
  // The ID is both arguments of orbit. It goes straight onto the command line, so no path has to
  // be fitted to a code page.
  action.command = {*cli, {"-q", "orbit", input.id, input.id}, true};
  return run_then_report(env, action, kMoonJoinFailedPrefix, kMoonCliCodePrefix,
                         moon_join_done_text(input.id));
}

bool moon_leave(std::string_view listed_id, const MoonEnvironment& env) {
  if (!is_actionable_moon_id(listed_id)) {
    env.set_status(concat(kMoonLeaveFailedPrefix, kMoonListedIdMalformed));
    return false;
  }
  const std::string short_id = short_moon_id(listed_id);
  const std::string data_dir = env.data_dir();
  const std::optional<std::string> cli = find_service_cli(data_dir, env.is_regular_file);
  if (!cli) {
    env.set_status(moon_leave_starting_text(short_id));
    env.set_status(concat(kMoonLeaveFailedPrefix, kMoonCliNotFound));
    return false;
  }
  // The file is named after the full listed ID, while deorbit gets the short one. For
  // "000000a1b2c3d4e5" the script leaves "a1b2c3d4e5" and deletes the file with the 16-digit name.
  const std::string moon_file =
      join_windows_path(moons_dir(data_dir), concat(listed_id, service::kMoonFileSuffix));
  const BatchPaths fitted = batch_paths({*cli, moon_file}, env.batch);
  if (fitted.refusal) {
    env.set_status(concat(kMoonLeaveFailedPrefix, *fitted.refusal));
    return false;
  }
  AdminAction action;
  action.starting_text = moon_leave_starting_text(short_id);
  action.command = {env.script_path(kDeorbitScriptName), {}, true};
  // The script name must match the one given to script_path above: the command runs the file that
  // run_admin writes from this text.
  action.script = TempScript{
      std::string(kDeorbitScriptName),
      batch_bytes(deorbit_script(fitted.paths[0], short_id, fitted.paths[1]), env.batch)};
  return run_then_report(env, action, kMoonLeaveFailedPrefix, kMoonCliCodePrefix,
                         moon_leave_done_text(short_id));
}

bool moon_upload(const std::optional<std::string>& chosen_file, const MoonEnvironment& env) {
  if (!chosen_file) {
    env.set_status(kMoonUploadNothingChosen);
    return false;
  }
  const std::string& source = *chosen_file;
  if (!env.is_regular_file(source)) {
    env.set_status(kMoonUploadNotAFile);
    return false;
  }
  // Asked before reading, so that an empty file gets its own text instead of the unreadable one. A
  // size that cannot be read arrives as 0 and ends here too.
  if (env.file_size(source) == 0) {
    env.set_status(kMoonUploadEmpty);
    return false;
  }
  const FirstByteRead first = env.read_first_byte(source);
  if (first.open_error) {
    env.set_status(concat(kMoonUploadCannotOpenPrefix, *first.open_error));
    return false;
  }
  if (!first.byte) {
    env.set_status(kMoonUploadUnreadable);
    return false;
  }
  if (*first.byte != kMoonFileFirstByte) {
    env.set_status(kMoonUploadWrongHeader);
    return false;
  }
  const MoonNameCheck name = check_moon_file_name(path_file_name(source));
  if (!name.target_name) {
    env.set_status(name.refusal);
    return false;
  }
  // The script creates its folder from program_data, but the copy goes to this path from data_dir.
  // Both must lead to the same folder, or the copy may find no directory to write to.
  const std::string target = join_windows_path(moons_dir(env.data_dir()), *name.target_name);
  // The target keeps the long file name checked above, whatever form the source takes.
  const BatchPaths fitted = batch_paths({env.program_data(), source, target}, env.batch);
  if (fitted.refusal) {
    env.set_status(concat(kMoonUploadFailedPrefix, *fitted.refusal));
    return false;
  }
  AdminAction action;
  action.starting_text = std::string(kMoonUploadStarting);
  action.command = {env.script_path(kUploadScriptName), {}, true};
  action.script = TempScript{
      std::string(kUploadScriptName),
      batch_bytes(upload_script(fitted.paths[0], fitted.paths[1], fitted.paths[2]), env.batch)};
  return run_then_report(env, action, kMoonUploadFailedPrefix, kMoonUploadCodePrefix,
                         moon_upload_done_text(*name.target_name));
}

}  // namespace kestrane
