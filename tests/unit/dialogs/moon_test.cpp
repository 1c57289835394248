/*
 * Tests the Moon dialog's logic from the typed ID or chosen file to the elevated command, without
 * touching the disk or the service. The first half checks pure functions: ID parsing, list rows,
 * focus, script texts and file names. The second half drives moon_join, moon_leave and moon_upload
 * through a MoonEnvironment whose callbacks read and record into a FakeSystem, so the tests can
 * compare the statuses shown and the actions run. The last part swaps in a batch system with code
 * page 936 to see which bytes reach the scripts and when an action is refused.
 */
#include "dialogs/moon.h"

#include <gtest/gtest.h>

#include <map>

namespace kestrane {
namespace {

using nlohmann::json;

// ---- Moon ID and list --------------------------------------------------------------------

struct IdCase {
  const char* name;
  std::string entry;
  // Empty and Malformed are kept apart because moon_join shows a different message for each.
  MoonIdInput::Kind kind;
  // Stays empty unless kind is Valid.
  std::string id;
};

class ParseMoonId : public ::testing::TestWithParam<IdCase> {};

TEST_P(ParseMoonId, TrimsLowersAndChecks) {
  const MoonIdInput input = parse_moon_id(GetParam().entry);
  EXPECT_EQ(input.kind, GetParam().kind);
  EXPECT_EQ(input.id, GetParam().id);
}

using K = MoonIdInput::Kind;
// A valid ID is ten hexadecimal digits once the white space round it is gone, so nine and eleven
// both fail. The literals are split after the \x escapes because an escape takes in every
// hexadecimal digit that follows: "\x80" joined to "0123" would be read as one oversized
// character.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseMoonId,
    ::testing::Values(
        IdCase{"SpacesAndUpperCase", " 0123ABCDEF ", K::Valid, "0123abcdef"},
        IdCase{"FullWidthSpaceTrimmed", "\xE3\x80\x80" "0123abcdef\t", K::Valid, "0123abcdef"},
        IdCase{"Nothing", "", K::Empty, ""},
        IdCase{"OnlySpaces", "   \t ", K::Empty, ""},
        IdCase{"NineDigits", "0123abcde", K::Malformed, ""},
        IdCase{"ElevenDigits", "0123abcdef0", K::Malformed, ""},
        IdCase{"LetterG", "0123abcdeg", K::Malformed, ""},
        IdCase{"InnerSpace", "0123 abcde", K::Malformed, ""},
        // Full-width digits lower-case to themselves: not hexadecimal.
        IdCase{"FullWidthDigits", "\xEF\xBC\x90\xEF\xBC\x91" "23abcdef", K::Malformed, ""}),
    [](const auto& info) { return info.param.name; });

// An unreachable service wins over whatever was parsed, so the first check passes a valid empty
// list. An answer that is missing, null or an object gives the not-an-array message; only a real
// empty array means that no Moon is subscribed.
TEST(MoonListView, MessagesForEveryStateOfTheAnswer) {
  const json empty = json::array();
  const json object = json::object();
  const json null;
  EXPECT_EQ(moon_list_view(false, parse_moon_ids(empty)).message, kMoonListUnreachable);
  EXPECT_EQ(moon_list_view(true, std::nullopt).message, kMoonListNotArray);
  EXPECT_EQ(moon_list_view(true, parse_moon_ids(null)).message, kMoonListNotArray);
  EXPECT_EQ(moon_list_view(true, parse_moon_ids(object)).message, kMoonListNotArray);
  const MoonListView none = moon_list_view(true, parse_moon_ids(empty));
  EXPECT_EQ(none.message, std::string("当前尚未订阅任何 Moon。\n请在上方填入 Moon 节点 ID 后点击「加入 Moon」。"));
  EXPECT_TRUE(none.rows.empty());
}

TEST(MoonListView, RowsNumberedFromOneWithUnknownIds) {
  const json answer = json::parse(
      R"([{"id":"0000006f3b2a9c41"},{"id":42},"not an object",{"id":"000000c2d4e6f801"}])");
  // Entries without a usable string ID stay in the list under a placeholder instead of being
  // dropped. That keeps the row numbers in step with the answer: the fourth entry is still row 4
  // although the second and third are unusable.
  const MoonListView view = moon_list_view(true, parse_moon_ids(answer));
  EXPECT_FALSE(view.message);
  ASSERT_EQ(view.rows.size(), 4u);
  EXPECT_EQ(view.rows[0].label, "1. 0000006f3b2a9c41");
  EXPECT_EQ(view.rows[0].id, "0000006f3b2a9c41");
  EXPECT_EQ(view.rows[1].label, "2. （未知）");
  EXPECT_EQ(view.rows[1].id, "（未知）");
  EXPECT_EQ(view.rows[2].id, "（未知）");
  EXPECT_EQ(view.rows[3].label, "4. 000000c2d4e6f801");
}

std::vector<MoonRow> rows_of(std::initializer_list<const char*> ids) {
  std::vector<MoonRow> rows;
  // The label is built before the row is added, so size() + 1 gives the first row number 1.
  for (const char* id : ids) rows.push_back({std::to_string(rows.size() + 1) + ". " + id, id});
  return rows;
}

// The row number is added only when the same ID occurs more than once, as otherwise two buttons
// would carry the same name. Indexes count from 0 and the text from 1, so index 1 reads as row 2.
TEST(MoonLeaveName, NamesTheMoonAndTheRowWhenIdsRepeat) {
  const std::vector<MoonRow> rows = rows_of({"000000deadbeef00", "（未知）", "（未知）"});
  EXPECT_EQ(moon_leave_name(rows, 0), "退出 Moon 000000deadbeef00");
  EXPECT_EQ(moon_leave_name(rows, 1), "退出 Moon （未知）（第 2 行）");
  EXPECT_EQ(moon_leave_name(rows, 2), "退出 Moon （未知）（第 3 行）");
}

// focused is an index into before, while row is an index into after; nullopt means that no row
// takes the focus.
struct FocusCase {
  const char* name;
  std::vector<MoonRow> before;
  size_t focused;
  std::vector<MoonRow> after;
  std::optional<size_t> row;
};

class MoonFocusAfterRefresh : public ::testing::TestWithParam<FocusCase> {};

// The focused ID is looked up in the new list first, then the IDs that followed it in the old one,
// in their old order. In FocusedAndNextGone the focus was on b; b and c are gone, so d is taken,
// which now sits at index 0. Rows before the focused one do not count: in LastGone a is still
// listed, yet the result is none.
TEST_P(MoonFocusAfterRefresh, SameMoonElseNextListedElseNone) {
  const FocusCase& c = GetParam();
  EXPECT_EQ(moon_focus_after_refresh(c.before, c.focused, c.after), c.row);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MoonFocusAfterRefresh,
    ::testing::Values(
        FocusCase{"MoonAddedBefore", rows_of({"a", "b"}), 1, rows_of({"n", "a", "b"}), 2},
        FocusCase{"MoonRemovedBefore", rows_of({"a", "b", "c"}), 2, rows_of({"b", "c"}), 1},
        FocusCase{"FocusedGoneNextStays", rows_of({"a", "b", "c"}), 1, rows_of({"a", "c"}), 1},
        FocusCase{"FocusedAndNextGone", rows_of({"a", "b", "c", "d"}), 1, rows_of({"d", "a"}), 0},
        FocusCase{"LastGone", rows_of({"a", "b"}), 1, rows_of({"a"}), std::nullopt},
        FocusCase{"ListNowAMessage", rows_of({"a"}), 0, {}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// A listed ID has 16 digits, so the cut drops the first six; anything of ten characters or fewer
// comes back whole.
TEST(ShortMoonId, LastTenCharactersOrAll) {
  EXPECT_EQ(short_moon_id("000000c2d4e6f801"), "c2d4e6f801");
  EXPECT_EQ(short_moon_id("c2d4e6f801"), "c2d4e6f801");
  EXPECT_EQ(short_moon_id("abc"), "abc");
}

// ---- scripts -----------------------------------------------------------------------------

TEST(MoonScripts, DeorbitScriptIsThreeCrLfLines) {
  // The command takes the short ten-digit ID, but the file on disk carries the full 16-digit one,
  // so the caller has to pass both forms. The existence check lets the script finish without a
  // complaint when the file is not there.
  EXPECT_EQ(deorbit_script("C:\\ProgramData\\Quorvane\\One\\quorvane-one_x64.exe", "c2d4e6f801",
                           "C:\\ProgramData\\Quorvane\\One\\moons.d\\000000c2d4e6f801.moon"),
            "@echo off\r\n"
            "\"C:\\ProgramData\\Quorvane\\One\\quorvane-one_x64.exe\" -q deorbit c2d4e6f801\r\n"
            "if exist \"C:\\ProgramData\\Quorvane\\One\\moons.d\\000000c2d4e6f801.moon\" del "
            "\"C:\\ProgramData\\Quorvane\\One\\moons.d\\000000c2d4e6f801.moon\"\r\n");
}

// In a batch file a single percent sign starts a variable or is dropped, so the source path needs
// each one doubled: 100%\%TEMP% becomes 100%%\%%TEMP%%. The script's own %ONE% stays single
// because it is meant to expand. A failed copy leaves with code 2 before the service is stopped;
// after a good copy the results of net stop and net start are ignored and the code is 0.
TEST(MoonScripts, UploadScriptDoublesPercentInTheSource) {
  EXPECT_EQ(upload_script("C:\\ProgramData", "C:\\Users\\ana\\100%\\%TEMP%\\0123456789ABCDEF.MOON",
                          "C:\\ProgramData\\Quorvane\\One\\moons.d\\0123456789abcdef.moon"),
            "@echo off\r\n"
            "setlocal\r\n"
            "set \"ONE=C:\\ProgramData\\Quorvane\\One\"\r\n"
            "if not exist \"%ONE%\\moons.d\" mkdir \"%ONE%\\moons.d\"\r\n"
            "copy /Y \"C:\\Users\\ana\\100%%\\%%TEMP%%\\0123456789ABCDEF.MOON\" "
            "\"C:\\ProgramData\\Quorvane\\One\\moons.d\\0123456789abcdef.moon\" >nul\r\n"
            "if errorlevel 1 exit /b 2\r\n"
            "net stop QuorvaneOneService >nul 2>&1\r\n"
            "net start QuorvaneOneService >nul 2>&1\r\n"
            "exit /b 0\r\n");
}

// ---- file name check ---------------------------------------------------------------------

TEST(MoonFileName, SixteenHexDigitsAndMoonInAnyCase) {
  // The target name is lower-cased whatever the case of the chosen file, extension included.
  EXPECT_EQ(check_moon_file_name("0123456789ABCDEF.MOON").target_name, "0123456789abcdef.moon");
  EXPECT_EQ(check_moon_file_name("0123456789abcdef.moon").target_name, "0123456789abcdef.moon");
  // Near misses: a second extension, too few digits, a letter past f, a 0 where the dot belongs
  // and a trailing space.
  for (const char* refused : {"0123456789abcdef.moon.txt", "abc.moon", "0123456789abcde.moon",
                              "0123456789abcdeg.moon", "0123456789abcdef0moon",
                              "0123456789abcdef.mooN ", ""}) {
    SCOPED_TRACE(refused);
    const MoonNameCheck check = check_moon_file_name(refused);
    EXPECT_FALSE(check.target_name);
    EXPECT_EQ(check.refusal, kMoonUploadWrongName);
  }
  // 15 digits and one byte that is not valid UTF-8. It gets its own message, so the text check
  // comes before the check of the name's shape.
  EXPECT_EQ(check_moon_file_name("0123456789abcde\xFF.moon").refusal, kMoonUploadNameNotText);
  // Both kinds of slash separate, and the last one of either kind decides.
  EXPECT_EQ(path_file_name("C:\\a b\\c/0123456789abcdef.moon"), "0123456789abcdef.moon");
}

// ---- actions -----------------------------------------------------------------------------

constexpr const char* kDataDir = "C:\\ProgramData\\Quorvane\\One";
// Tried before the plain name; the join tests have both files present first and then only the
// plain one.
constexpr const char* kCliX64 = "C:\\ProgramData\\Quorvane\\One\\quorvane-one_x64.exe";
constexpr const char* kCliPlain = "C:\\ProgramData\\Quorvane\\One\\quorvane-one.exe";

struct FakeFile {
  uint64_t size = 0;
  // Holds an error text, then the byte. A set error means that the file could not be opened; both
  // unset means that it opened but gave no byte.
  FirstByteRead first;
};

// Files by path, what was shown and what was run.
struct FakeSystem {
  // A path exists exactly when it is a key here.
  std::map<std::string, FakeFile> files;
  std::vector<std::string> statuses;
  std::vector<AdminAction> runs;
  std::vector<std::string> opened;
  // Exit code and error text handed back for each run; a missing code means that the command never
  // started.
  ElevatedRun outcome{0, ""};

  // The initializers follow the member order of MoonEnvironment, so a member inserted or moved
  // there has to be matched here. Most callbacks capture this, so the FakeSystem must outlive the
  // environment made from it. The batch system is left at its defaults; the code page tests
  // replace it.
  MoonEnvironment env() {
    return {
        [] { return std::string(kDataDir); },
        [] { return std::string("C:\\ProgramData"); },
        [this](const std::string& p) { return files.count(p) > 0; },
        [this](const std::string& p) { return files.count(p) ? files[p].size : 0; },
        [this](const std::string& p) {
          // Noted before the read, so opened also shows attempts that end in an error. files[p]
          // would add an entry for an unknown path and make it exist from then on, which is why
          // the size callback above asks count() first.
          opened.push_back(p);
          return files[p].first;
        },
        [](std::string_view name) { return "C:\\users\\ana\\Temp\\" + std::string(name); },
        [this](std::string_view text) { statuses.emplace_back(text); },
        [this](const AdminAction& a) {
          // The starting text goes into the same list as the other messages, so a test sees in one
          // comparison that it came before the result.
          statuses.push_back(a.starting_text);
          runs.push_back(a);
          return outcome;
        },
        BatchScriptSystem{},
    };
  }
};

// With both executables present the x64 one is chosen. The ID is trimmed and lower-cased before
// use and passed twice to orbit. No script is involved, as the program is started directly with
// its arguments.
TEST(MoonJoin, OrbitsTheLowerCasedIdTwice) {
  FakeSystem sys;
  sys.files[kCliX64] = {1, {}};
  sys.files[kCliPlain] = {1, {}};
  EXPECT_TRUE(moon_join(" 0123ABCDEF ", sys.env()));
  ASSERT_EQ(sys.runs.size(), 1u);
  EXPECT_EQ(sys.runs[0].command.program, kCliX64);
  EXPECT_EQ(sys.runs[0].command.arguments,
            (std::vector<std::string>{"-q", "orbit", "0123abcdef", "0123abcdef"}));
  EXPECT_TRUE(sys.runs[0].command.hidden);
  EXPECT_FALSE(sys.runs[0].script);
  EXPECT_EQ(sys.statuses,
            (std::vector<std::string>{std::string(kMoonJoinStarting),
                                      "已提交加入 Moon：0123abcdef。若该节点可达，数秒后将出现在下方列表中。"}));
}

// An empty or malformed entry stops before the starting text, while a missing executable is
// noticed only after it, so the third attempt leaves two messages and still no run.
TEST(MoonJoin, InputProblemsAndFailuresRunNothingOrReportTheCode) {
  FakeSystem sys;
  EXPECT_FALSE(moon_join("  ", sys.env()));
  EXPECT_FALSE(moon_join("0123abcdeg", sys.env()));
  // No executable under either name.
  EXPECT_FALSE(moon_join("0123abcdef", sys.env()));
  EXPECT_TRUE(sys.runs.empty());
  EXPECT_EQ(sys.statuses,
            (std::vector<std::string>{
                std::string(kMoonJoinEmpty), std::string(kMoonJoinMalformed),
                std::string(kMoonJoinStarting),
                "加入 Moon 失败或已取消：未找到 Quorvane 命令行程序（quorvane-one_x64.exe），请确认已正确安装。"}));

  sys.statuses.clear();
  sys.files[kCliPlain] = {1, {}};
  // -1 gets no special wording; it is reported like any other exit code.
  sys.outcome = {-1, ""};
  EXPECT_FALSE(moon_join("0123abcdef", sys.env()));
  ASSERT_EQ(sys.runs.size(), 1u);
  EXPECT_EQ(sys.runs[0].command.program, kCliPlain);
  EXPECT_EQ(sys.statuses.back(), "加入 Moon 失败或已取消：命令行返回错误码 -1");
}

// The batch file in the temp directory is the program that runs, so the command itself has no
// arguments and the executable's path appears only inside the script.
TEST(MoonLeave, DeorbitsTheShortIdAndDeletesTheFullIdsFile) {
  FakeSystem sys;
  sys.files[kCliX64] = {1, {}};
  EXPECT_TRUE(moon_leave("000000c2d4e6f801", sys.env()));
  ASSERT_EQ(sys.runs.size(), 1u);
  const AdminAction& run = sys.runs[0];
  EXPECT_EQ(run.command.program, "C:\\users\\ana\\Temp\\harbolt-deorbit.bat");
  EXPECT_TRUE(run.command.arguments.empty());
  EXPECT_TRUE(run.command.hidden);
  // ASSERT, because the lines below dereference the optional.
  ASSERT_TRUE(run.script);
  EXPECT_EQ(run.script->file_name, "harbolt-deorbit.bat");
  EXPECT_EQ(run.script->text,
            deorbit_script(kCliX64, "c2d4e6f801",
                           "C:\\ProgramData\\Quorvane\\One\\moons.d\\000000c2d4e6f801.moon"));
  EXPECT_EQ(sys.statuses, (std::vector<std::string>{"正在以管理员权限退出 Moon：c2d4e6f801，请确认...",
                                                    "已退出 Moon：c2d4e6f801。"}));
}

TEST(MoonLeave, IdsThatAreNotPlainHexStartNothing) {
  FakeSystem sys;
  sys.files[kCliX64] = {1, {}};
  for (const char* id : {"abc&calc", "（未知）", "", "0123456789abcdef0", "6f3b2a9c41\" & x",
                         "..\\..\\evil"}) {
    SCOPED_TRACE(id);
    // Emptied for each ID, so the comparison also proves that no starting text came before the
    // refusal.
    sys.statuses.clear();
    EXPECT_FALSE(moon_leave(id, sys.env()));
    EXPECT_EQ(sys.statuses,
              (std::vector<std::string>{std::string(kMoonLeaveFailedPrefix) +
                                        std::string(kMoonListedIdMalformed)}));
  }
  EXPECT_TRUE(sys.runs.empty());
}

// The ID has ten digits and passes the check, so what fails is first the missing executable, then
// the run. A run with an exit code is reported by that code, one without by its error text.
TEST(MoonLeave, FailuresGiveTheirReason) {
  FakeSystem sys;
  EXPECT_FALSE(moon_leave("6f3b2a9c41", sys.env()));
  EXPECT_TRUE(sys.runs.empty());
  EXPECT_EQ(sys.statuses.back(), std::string(kMoonLeaveFailedPrefix) + std::string(kMoonCliNotFound));

  sys.files[kCliX64] = {1, {}};
  sys.outcome = {3, ""};
  EXPECT_FALSE(moon_leave("6f3b2a9c41", sys.env()));
  EXPECT_EQ(sys.statuses.back(), "退出 Moon 失败或已取消：命令行返回错误码 3");
  sys.outcome = {std::nullopt, "Access is denied."};
  EXPECT_FALSE(moon_leave("6f3b2a9c41", sys.env()));
  EXPECT_EQ(sys.statuses.back(), "退出 Moon 失败或已取消：Access is denied.");
}

// chosen is nullopt when no file was picked, and file is nullopt when nothing exists at that path.
// A case that sets file must set chosen too, since the test uses *chosen as the key.
struct UploadCase {
  const char* name;
  std::optional<std::string> chosen;
  std::optional<FakeFile> file;
  std::string status;
  bool opened;
};

class MoonUploadChecks : public ::testing::TestWithParam<UploadCase> {};

// The checks run in the order path, size, header, name; the file is opened only once the
// size is known to be above 0.
TEST_P(MoonUploadChecks, FirstFailingCheckIsReportedAndNothingRuns) {
  FakeSystem sys;
  const UploadCase& c = GetParam();
  if (c.file) sys.files[*c.chosen] = *c.file;
  EXPECT_FALSE(moon_upload(c.chosen, sys.env()));
  // Exactly one message: a refused upload never shows the starting text.
  EXPECT_EQ(sys.statuses, std::vector<std::string>{c.status});
  EXPECT_EQ(!sys.opened.empty(), c.opened);
  EXPECT_TRUE(sys.runs.empty());
}

const std::string kGoodName = "C:\\moons\\0123456789ABCDEF.MOON";
// No error and the first byte that the upload accepts; the wrong-header case differs from it by
// one.
const FirstByteRead kMoonHeader{std::nullopt, 0x7F};

// Cases are built to get past the earlier checks and fail at one. Empty carries a good header, so
// only the size can refuse it. WrongName expects the file to have been opened, which shows that
// the name is looked at after the header.
INSTANTIATE_TEST_SUITE_P(
    Table, MoonUploadChecks,
    ::testing::Values(
        UploadCase{"NothingChosen", std::nullopt, std::nullopt,
                   std::string(kMoonUploadNothingChosen), false},
        UploadCase{"Missing", kGoodName, std::nullopt, std::string(kMoonUploadNotAFile), false},
        UploadCase{"Empty", kGoodName, FakeFile{0, kMoonHeader}, std::string(kMoonUploadEmpty),
                   false},
        UploadCase{"CannotOpen", kGoodName, FakeFile{9, {"Access is denied.", std::nullopt}},
                   "无法打开文件：Access is denied.", true},
        UploadCase{"FirstByteUnreadable", kGoodName, FakeFile{9, {}},
                   std::string(kMoonUploadUnreadable), true},
        UploadCase{"WrongHeaderWithRightName", kGoodName, FakeFile{9, {std::nullopt, 0x7E}},
                   std::string(kMoonUploadWrongHeader), true},
        UploadCase{"WrongName", "C:\\moons\\abc.moon", FakeFile{9, kMoonHeader},
                   std::string(kMoonUploadWrongName), true}),
    [](const auto& info) { return info.param.name; });

// The source keeps its upper case inside the script, and only the target name is lower-cased.
TEST(MoonUpload, CopiesUnderTheLowerCasedNameOrReportsTheScriptsCode) {
  FakeSystem sys;
  sys.files[kGoodName] = {9, kMoonHeader};
  EXPECT_TRUE(moon_upload(kGoodName, sys.env()));
  ASSERT_EQ(sys.runs.size(), 1u);
  const AdminAction& run = sys.runs[0];
  EXPECT_EQ(run.command.program, "C:\\users\\ana\\Temp\\harbolt-upload-moon.bat");
  EXPECT_TRUE(run.command.arguments.empty());
  EXPECT_TRUE(run.command.hidden);
  ASSERT_TRUE(run.script);
  EXPECT_EQ(run.script->file_name, "harbolt-upload-moon.bat");
  EXPECT_EQ(run.script->text,
            upload_script("C:\\ProgramData", kGoodName,
                          "C:\\ProgramData\\Quorvane\\One\\moons.d\\0123456789abcdef.moon"));
  EXPECT_EQ(sys.statuses,
            (std::vector<std::string>{
                std::string(kMoonUploadStarting),
                "已上传 moon：0123456789abcdef.moon，核心服务已重启，数秒后将出现在下方列表中。"}));

  // 2 is the code with which the upload script leaves when its copy fails.
  sys.outcome = {2, ""};
  EXPECT_FALSE(moon_upload(kGoodName, sys.env()));
  EXPECT_EQ(sys.statuses.back(), "上传失败或已取消：执行返回错误码 2");
}


// ---- scripts in the code page cmd.exe reads -----------------------------------------------

constexpr const char* kCliShort = "C:\\PROGRA~1\\QUORVA~1\\ONE\\QUORVA~1.EXE";

// A Chinese Windows: code page 936, and short names only for the files listed.
BatchScriptSystem chinese_windows(std::map<std::string, std::string> short_names) {
  // The map is captured by value because the parameter is gone once the function returns. A path
  // not in the map yields nullopt, meaning that it has no short name.
  return {936, [short_names](const std::string& path) -> std::optional<std::string> {
            const auto it = short_names.find(path);
            if (it == short_names.end()) return std::nullopt;
            return it->second;
          }};
}

struct ScriptBytesCase {
  const char* name;
  std::string source;
  std::map<std::string, std::string> short_names;
  // nullopt means that the upload must be refused. Otherwise these are raw code page 936 bytes,
  // not UTF-8.
  std::optional<std::string> copied;  // the source as the script's copy line names it (bytes)
  std::string program_data = "C:\\ProgramData";
  // ProgramData and the target as the script names them.
  std::string program_data_written = "C:\\ProgramData";
  // Follows from program_data_written by default; a case that changes one has to set the other as
  // well.
  std::string target_written = "C:\\ProgramData\\Quorvane\\One\\moons.d\\0123456789abcdef.moon";
};

class MoonUploadScriptBytes : public ::testing::TestWithParam<ScriptBytesCase> {};

// Builds the expected script with upload_script from the already converted paths and compares it
// byte for byte, so a path left in UTF-8 or shortened without need shows up.
TEST_P(MoonUploadScriptBytes, InTheOemCodePageOrRefusedBeforeAnythingRuns) {
  const ScriptBytesCase& c = GetParam();
  FakeSystem sys;
  sys.files[c.source] = {9, kMoonHeader};
  MoonEnvironment env = sys.env();
  env.batch = chinese_windows(c.short_names);
  env.program_data = [pd = c.program_data] { return pd; };
  // Moved together with program_data, so that the target lies under the same root as the directory
  // that the script creates.
  env.data_dir = [pd = c.program_data] { return pd + "\\Quorvane\\One"; };
  const bool uploaded = moon_upload(c.source, env);
  if (!c.copied) {
    EXPECT_FALSE(uploaded);
    EXPECT_TRUE(sys.runs.empty());
    // The refusal names the source path, so a refused case must have its source, not its
    // ProgramData, as the path that cannot be written.
    EXPECT_EQ(sys.statuses, std::vector<std::string>{"上传失败或已取消：" +
                                                     batch_path_refusal(c.source, 936)});
    return;
  }
  EXPECT_TRUE(uploaded);
  ASSERT_EQ(sys.runs.size(), 1u);
  ASSERT_TRUE(sys.runs[0].script);
  EXPECT_EQ(sys.runs[0].script->text,
            upload_script(c.program_data_written, *c.copied, c.target_written));
}

// ASCII paths and paths that code page 936 can write go in directly; the short name is asked for
// only when that fails. 张三 becomes the four bytes D5 C5 C8 FD, where UTF-8 would take six. The
// Korean paths need a short name, and that name must itself fit the code page.
INSTANTIATE_TEST_SUITE_P(
    Table, MoonUploadScriptBytes,
    ::testing::Values(
        // Byte for byte the UTF-8 script (ASCII), even where a short name exists.
        ScriptBytesCase{"AsciiPathAsWritten",
                        "C:\\Moon Files\\0123456789ABCDEF.MOON",
                        {{"C:\\Moon Files\\0123456789ABCDEF.MOON", "C:\\MOONFI~1\\0123~1.MOO"}},
                        "C:\\Moon Files\\0123456789ABCDEF.MOON"},
        ScriptBytesCase{"ChinesePathAsGbk",
                        "C:\\users\\张三 test\\下载\\0123456789abcdef.moon",
                        {},
                        "C:\\users\\\xD5\xC5\xC8\xFD test\\\xCF\xC2\xD4\xD8\\0123456789abcdef.moon"},
        ScriptBytesCase{"KoreanPathThroughItsShortName",
                        "C:\\下载 한국\\0123456789abcdef.moon",
                        {{"C:\\下载 한국\\0123456789abcdef.moon", "C:\\____~EWT\\0123~NBJ.MOO"}},
                        "C:\\____~EWT\\0123~NBJ.MOO"},
        ScriptBytesCase{"KoreanPathWithoutShortNameRefused",
                        "C:\\下载 한국\\0123456789abcdef.moon", {}, std::nullopt},
        // ProgramData, and with it the target, named in Korean on a Chinese system.
        ScriptBytesCase{"KoreanProgramDataThroughItsShortName",
                        "C:\\moons\\0123456789abcdef.moon",
                        {{"C:\\데이터", "C:\\DATA~1"},
                         {"C:\\데이터\\Quorvane\\One\\moons.d\\0123456789abcdef.moon",
                          "C:\\DATA~1\\QUORVA~1\\One\\moons.d\\0123456789abcdef.moon"}},
                        "C:\\moons\\0123456789abcdef.moon",
                        "C:\\데이터",
                        "C:\\DATA~1",
                        "C:\\DATA~1\\QUORVA~1\\One\\moons.d\\0123456789abcdef.moon"},
        // A short name that still cannot be written is no way out.
        ScriptBytesCase{"ShortNameOutsideTheCodePageRefused",
                        "C:\\한\\0123456789abcdef.moon",
                        {{"C:\\한\\0123456789abcdef.moon", "C:\\한\\0123~1.MOO"}}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// On a Chinese system (code page 936): paths it can write go into the deorbit script as they
// are; others through their short names, or the script is not run at all.
TEST(MoonLeave, CliOutsideTheCodePageRunsThroughItsShortNameOrNotAtAll) {
  struct Case {
    const char* name;
    std::string data_dir;
    std::map<std::string, std::string> short_names;
    // nullopt when the leave must be refused.
    std::optional<std::pair<std::string, std::string>> written;  // the CLI and the moon file
  };
  const std::string korean = "C:\\데이터\\Quorvane\\One";
  const std::string korean_cli = korean + "\\quorvane-one_x64.exe";
  const std::string korean_moon = korean + "\\moons.d\\000000c2d4e6f801.moon";
  const std::string short_moon = "C:\\DATA~1\\QUORVA~1\\ONE\\MOONS~1.D\\000000c2d4e6f801.moon";
  // The first case offers a short name that must go unused. In the last one the executable has a
  // short name but the moon file has none, and one such path is enough to stop the whole action.
  const Case cases[] = {
      {"written as they are where the code page has them", kDataDir,
       {{kCliX64, kCliShort}},
       std::pair{std::string(kCliX64), std::string(kDataDir) + "\\moons.d\\000000c2d4e6f801.moon"}},
      {"through their short names", korean,
       {{korean_cli, kCliShort}, {korean_moon, short_moon}},
       std::pair{std::string(kCliShort), short_moon}},
      {"the moon file has no short name: nothing runs", korean, {{korean_cli, kCliShort}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem sys;
    const std::string cli = c.data_dir + "\\quorvane-one_x64.exe";
    // Only the executable is listed. The moon file need not exist for moon_leave, since the script
    // checks for it.
    sys.files[cli] = {1, {}};
    MoonEnvironment env = sys.env();
    env.data_dir = [dir = c.data_dir] { return dir; };
    env.batch = chinese_windows(c.short_names);
    const bool left = moon_leave("000000c2d4e6f801", env);
    if (!c.written) {
      EXPECT_FALSE(left);
      EXPECT_TRUE(sys.runs.empty());
      // Names the moon file, the path without a short name, and comes without a starting text
      // before it.
      EXPECT_EQ(sys.statuses, std::vector<std::string>{"退出 Moon 失败或已取消：" +
                                                       batch_path_refusal(korean_moon, 936)});
      continue;
    }
    EXPECT_TRUE(left);
    ASSERT_EQ(sys.runs.size(), 1u);
    EXPECT_EQ(sys.runs[0].script->text,
              deorbit_script(c.written->first, "c2d4e6f801", c.written->second));
  }
}

}  // namespace
}  // namespace kestrane
