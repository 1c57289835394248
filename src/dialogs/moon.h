#pragma once
// The moon relay dialog's decisions, kept apart from its window (moon_win32.cpp): the Moon
// ID the user typed, the list made from the service's "moon" answer, the moon file checks,
// the two batch scripts, and the join, leave and upload actions with their status texts.
// The actions reach the system only through MoonEnvironment.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialogs/admin_action.h"
#include "elevate/batch_script.h"
#include "service/service_data.h"

namespace kestrane {

// ---- status texts ----------------------------------------------------------------------

inline constexpr std::string_view kMoonJoinEmpty =
    "请先填写 Moon ID（10 位十六进制）后再点击「加入 Moon」。";
inline constexpr std::string_view kMoonJoinMalformed =
    "Moon ID 格式不正确：应为 10 位十六进制字符（0-9、a-f）。";
inline constexpr std::string_view kMoonJoinStarting =
    "正在以管理员权限加入 Moon，请在弹出的提示中确认...";
inline constexpr std::string_view kMoonJoinFailedPrefix = "加入 Moon 失败或已取消：";
inline constexpr std::string_view kMoonLeaveFailedPrefix = "退出 Moon 失败或已取消：";
inline constexpr std::string_view kMoonUploadNothingChosen =
    "请先点击「选择...」选取一个 moon 文件。";
inline constexpr std::string_view kMoonUploadNotAFile = "所选路径不是一个有效文件。";
inline constexpr std::string_view kMoonUploadEmpty = "所选文件为空，可能不是有效的 moon 文件。";
inline constexpr std::string_view kMoonUploadCannotOpenPrefix = "无法打开文件：";
inline constexpr std::string_view kMoonUploadUnreadable = "无法读取文件内容。";
inline constexpr std::string_view kMoonUploadWrongHeader =
    "文件头不正确：所选文件不是有效的 moon 文件。";
inline constexpr std::string_view kMoonUploadNameNotText = "文件名无法解析。";
inline constexpr std::string_view kMoonUploadWrongName =
    "文件名格式不正确：应为 16 位十六进制字符 + \".moon\"，请保持 moon 文件原名。";
inline constexpr std::string_view kMoonUploadStarting =
    "正在以管理员权限上传 moon 文件并重启核心服务，请确认...";
inline constexpr std::string_view kMoonUploadFailedPrefix = "上传失败或已取消：";

// Failure reasons.
inline constexpr std::string_view kMoonCliNotFound =
    "未找到 Quorvane 命令行程序（quorvane-one_x64.exe），请确认已正确安装。";
inline constexpr std::string_view kMoonCliCodePrefix = "命令行返回错误码 ";
inline constexpr std::string_view kMoonUploadCodePrefix = "执行返回错误码 ";
// A listed ID goes into an elevated batch script; one that is not plain hexadecimal is
// never acted on.
inline constexpr std::string_view kMoonListedIdMalformed =
    "Moon ID 格式不正确：列表中的 ID 应为不超过 16 位的十六进制字符（0-9、a-f）。";

std::string moon_join_done_text(std::string_view moon_id);
std::string moon_leave_starting_text(std::string_view short_id);
std::string moon_leave_done_text(std::string_view short_id);
std::string moon_upload_done_text(std::string_view file_name);

// ---- the list --------------------------------------------------------------------------

inline constexpr std::string_view kMoonListUnreachable =
    "无法连接到 Quorvane 核心服务，暂时无法读取 Moon 列表。";
inline constexpr std::string_view kMoonListNotArray = "（无法解析 Moon 列表）";
inline constexpr std::string_view kMoonListEmpty =
    "当前尚未订阅任何 Moon。\n请在上方填入 Moon 节点 ID 后点击「加入 Moon」。";
inline constexpr std::string_view kMoonUnknownId = "（未知）";

struct MoonRow {
  std::string label;  // "n. ID"
  std::string id;     // as shown; what the row's leave button acts on
  bool operator==(const MoonRow&) const = default;
};

// Either one message or one row per moon.
struct MoonListView {
  std::optional<std::string> message;
  std::vector<MoonRow> rows;
  bool operator==(const MoonListView&) const = default;
};

// What a screen reader calls the leave button of row `index`: its caption alone would be
// the same in every row. Rows showing the same ID are told apart by their number.
std::string moon_leave_name(const std::vector<MoonRow>& rows, size_t index);

// The row whose leave button takes the focus after a refresh replaced the list while row
// `focused` of `before` had it: the row of the same moon, else the row of the first moon
// after it that is still listed; nullopt when there is none.
std::optional<size_t> moon_focus_after_refresh(const std::vector<MoonRow>& before,
                                               size_t focused,
                                               const std::vector<MoonRow>& after);

// `connected`: port, token and the last poll answered. `moons`: the moons of the last
// "moon" answer, nullopt when there is none or it is no list.
MoonListView moon_list_view(bool connected, const std::optional<MoonIds>& moons);

// ---- IDs, paths and scripts ------------------------------------------------------------

inline constexpr size_t kMoonIdLength = 10;

struct MoonIdInput {
  enum class Kind { Empty, Malformed, Valid };
  Kind kind;
  std::string id;  // lower-case, set when valid
};
MoonIdInput parse_moon_id(std::string_view entry_text);

// 1 to 16 hexadecimal digits: the only listed IDs the dialog acts on.
bool is_actionable_moon_id(std::string_view id);
// The last 10 characters of an actionable ID, or the whole ID when it is shorter.
std::string short_moon_id(std::string_view id);

std::string moons_dir(std::string_view data_dir);

inline constexpr std::string_view kDeorbitScriptName = "harbolt-deorbit.bat";
inline constexpr std::string_view kUploadScriptName = "harbolt-upload-moon.bat";

// Three CR LF lines.
std::string deorbit_script(std::string_view cli, std::string_view short_id,
                           std::string_view moon_file);
// Nine CR LF lines; exit code 2 when the copy fails.
std::string upload_script(std::string_view program_data, std::string_view source,
                          std::string_view target);

// The first command-line executable in the data directory that is a regular file.
std::optional<std::string> find_service_cli(
    std::string_view data_dir, const std::function<bool(const std::string&)>& is_regular_file);

// ---- the moon file checks ----------------------------------------------------------------

inline constexpr unsigned char kMoonFileFirstByte = 0x7F;

struct FirstByteRead {
  std::optional<std::string> open_error;  // set: the file could not be opened
  std::optional<unsigned char> byte;      // unset (and opened): nothing could be read
};

// The lower-cased file name when `file_name` is 16 hexadecimal digits and ".moon" in any
// case; otherwise the status text that refuses it.
struct MoonNameCheck {
  std::optional<std::string> target_name;
  std::string_view refusal;
};
MoonNameCheck check_moon_file_name(std::string_view file_name);

// The last component of a Windows path.
std::string_view path_file_name(std::string_view path);

// ---- the actions -------------------------------------------------------------------------

struct MoonEnvironment {
  std::function<std::string()> data_dir;      // service_data_dir
  std::function<std::string()> program_data;  // what data_dir starts from
  std::function<bool(const std::string&)> is_regular_file;
  std::function<uint64_t(const std::string&)> file_size;  // 0 when it cannot be read
  std::function<FirstByteRead(const std::string&)> read_first_byte;
  std::function<std::string(std::string_view)> script_path;  // in the temporary directory
  std::function<void(std::string_view)> set_status;
  // Shows the starting text, writes the script if any, runs the command elevated.
  std::function<ElevatedRun(const AdminAction&)> run_admin;
  // The scripts' code page and short paths; the default writes UTF-8 and has no short paths.
  BatchScriptSystem batch;
};

// Each returns true after a success; the caller then refreshes the list (and, after an
// upload, forgets the chosen file and empties the path entry).
bool moon_join(std::string_view entry_text, const MoonEnvironment& env);
bool moon_leave(std::string_view listed_id, const MoonEnvironment& env);
bool moon_upload(const std::optional<std::string>& chosen_file, const MoonEnvironment& env);

}  // namespace kestrane
