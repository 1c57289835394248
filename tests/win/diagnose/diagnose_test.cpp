// The diagnosis dialog's Windows edges: the firewall fix through an elevated cmd.exe, the
// console program runner and the code-page decoding of netsh's listing.

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/child_process_win32.h"
#include "base/code_page.h"
#include "base/wide_win32.h"
#include "dialogs/diagnose_state.h"
#include "elevate/elevated.h"
#include "elevate/elevated_raw.h"
#include "test_paths.h"

namespace kestrane {
namespace {

const std::string kFakeNetsh = std::string(KESTRANE_TEST_PROGRAMS) + "/diagnose_fake_netsh.exe";

std::string read_file(const std::string& path) {
  std::ifstream in(widen(path).c_str(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string fixture(const std::string& name) {
  return read_file(std::string(KESTRANE_FIXTURES) + "/diagnose/" + name);
}

std::string get_env(const std::string& name) {
  wchar_t buffer[32768];
  const DWORD n = GetEnvironmentVariableW(widen(name).c_str(), buffer, 32768);
  return n > 0 && n < 32768 ? narrow(std::wstring_view(buffer, n)) : std::string();
}

void set_env(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(widen(name).c_str(), value.empty() ? nullptr : widen(value).c_str());
}

// The fake netsh's variables for one test, and a record file that starts empty.
class FakeNetsh : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = temp_script_path("kestrane-fake-netsh-record.txt");
    DeleteFileW(widen(record_).c_str());
    set_env("KESTRANE_FAKE_NETSH_RECORD", record_);
  }
  void TearDown() override {
    for (const char* name :
         {"KESTRANE_FAKE_NETSH_RECORD", "KESTRANE_FAKE_NETSH_OUTPUT", "KESTRANE_FAKE_NETSH_EXIT"}) {
      set_env(name, "");
    }
    DeleteFileW(widen(record_).c_str());
  }
  std::string recorded() const { return read_file(record_); }

  std::string record_;
};

// The system folder's netsh.exe, replaced by the stand-in for one test and put back after.
// The elevated cmd.exe starts in the system folder and looks a bare name up there first, so
// that is where the stand-in must stand (in the test prefix's own Windows). A copy kept by
// a run that crashed is put back first.
class StandInSystemNetsh {
 public:
  StandInSystemNetsh() {
    wchar_t dir[MAX_PATH];
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    path_ = std::wstring(dir, n) + L"\\netsh.exe";
    kept_ = path_ + L".kestrane-kept";
    put_back();
    had_one_ = MoveFileExW(path_.c_str(), kept_.c_str(), 0) != 0;
    ready_ = CopyFileW(widen(kFakeNetsh).c_str(), path_.c_str(), FALSE) != 0;
    // Under Wine, a program of its own in the system folder runs as Wine's unless the
    // prefix says to run the file (a value nothing reads on Windows).
    RegSetKeyValueW(HKEY_CURRENT_USER, kWineOverrides, L"netsh.exe", REG_SZ, L"native",
                    sizeof(L"native"));
  }
  ~StandInSystemNetsh() {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kWineOverrides, L"netsh.exe");
    if (had_one_) {
      put_back();
    } else {
      DeleteFileW(path_.c_str());
    }
  }
  bool ready() const { return ready_; }

 private:
  void put_back() {
    if (GetFileAttributesW(kept_.c_str()) != INVALID_FILE_ATTRIBUTES) {
      MoveFileExW(kept_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
  }

  static constexpr const wchar_t* kWineOverrides = L"Software\\Wine\\DllOverrides";
  std::wstring path_;
  std::wstring kept_;
  bool had_one_ = false;
  bool ready_ = false;
};

TEST_F(FakeNetsh, FirewallFixGivesEachNetshItsRuleNameAsOneArgument) {
  StandInSystemNetsh stand_in;
  ASSERT_TRUE(stand_in.ready());
  const int32_t code = run_elevated_system_cmd(firewall_fix_parameters());
  EXPECT_EQ(code, 0);
  EXPECT_EQ(recorded(),
            "advfirewall\tfirewall\tadd\trule\tname=Harbolt UDP 9993\tdir=in\taction=allow\t"
            "protocol=UDP\tlocalport=9993\tprofile=any\tenable=yes\n"
            "advfirewall\tfirewall\tadd\trule\tname=Harbolt TCP 9993\tdir=in\taction=allow\t"
            "protocol=TCP\tlocalport=9993\tprofile=any\tenable=yes\n");
}

// A netsh.exe planted in a folder first on PATH is not the one the elevated fix runs: the
// elevated cmd.exe starts in the system folder, which it searches before PATH.
TEST_F(FakeNetsh, TheElevatedFixNeverRunsANetshPlantedOnThePath) {
  const std::string dir = temp_script_path("kestrane-fake-netsh-bin");
  const std::string netsh = dir + "\\netsh.exe";
  CreateDirectoryW(widen(dir).c_str(), nullptr);
  ASSERT_TRUE(CopyFileW(widen(kFakeNetsh).c_str(), widen(netsh).c_str(), FALSE));
  const std::string old_path = get_env("PATH");
  set_env("PATH", dir + ";" + old_path);

  run_elevated_system_cmd(firewall_fix_parameters());

  set_env("PATH", old_path);
  DeleteFileW(widen(netsh).c_str());
  RemoveDirectoryW(widen(dir).c_str());
  EXPECT_EQ(recorded(), "");
}

TEST_F(FakeNetsh, RawParametersArriveUnquotedByTheRunner) {
  set_env("KESTRANE_FAKE_NETSH_EXIT", "3");
  EXPECT_EQ(run_elevated_raw(kFakeNetsh, R"(a "b c" d\e)", true), 3);
  EXPECT_EQ(recorded(), "a\tb c\td\\e\n");
  EXPECT_EQ(run_elevated_raw("kestrane-no-such-program.exe", "", true), kNotStarted);
}

TEST_F(FakeNetsh, RunConsoleProgramCapturesStdoutBytesAndExitCode) {
  const std::string gbk_listing = std::string(KESTRANE_FIXTURES) + "/diagnose/netsh-zh-gbk.txt";
  set_env("KESTRANE_FAKE_NETSH_OUTPUT", gbk_listing);
  std::optional<CapturedRun> run = run_console_program(kFakeNetsh, {"show", "name=all"});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0u);
  EXPECT_EQ(run->output, fixture("netsh-zh-gbk.txt"));
  EXPECT_EQ(recorded(), "show\tname=all\n");

  set_env("KESTRANE_FAKE_NETSH_EXIT", "5");
  run = run_console_program(kFakeNetsh, {});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 5u);

  EXPECT_FALSE(run_console_program("C:\\kestrane-no-such-dir\\netsh.exe", {}));
}

TEST(DiagnoseDecoding, ChineseListingInGbkDecodesAndPassesTheCheck) {
  const std::string gbk = fixture("netsh-zh-gbk.txt");
  const std::optional<std::string> decoded = decode_code_page(gbk, 936);
  ASSERT_TRUE(decoded) << "code page 936 is not available";
  EXPECT_EQ(*decoded, fixture("netsh-zh.txt"));
  // The same path the real query takes: not UTF-8, so the OEM code page decides, which is
  // 936 on the Chinese Windows these tests run on.
  ASSERT_EQ(GetOEMCP(), 936u);
  const std::string text = decode_console_output(
      gbk, [](std::string_view bytes) { return decode_code_page(bytes, GetOEMCP()); });
  std::string report;
  std::vector<FixItem> fixes;
  check_firewall(report, fixes, [&text] { return text; });
  EXPECT_NE(report.find("  [v] 已存在 9993 端口入站放行规则。"), std::string::npos);
  EXPECT_TRUE(fixes.empty());
}

TEST(DiagnoseDecoding, SystemNetshRunsWithoutElevation) {
  // Wine's netsh lists no rules but exits with 0; Windows lists its rules.
  EXPECT_TRUE(query_firewall_rules().has_value());
}

}  // namespace
}  // namespace kestrane
