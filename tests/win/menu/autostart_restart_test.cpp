// The Run value and the service restart against the real registry, file system and
// elevated runner of the test prefix.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/platform_win32.h"
#include "base/environment_win32.h"
#include "base/wide_win32.h"
#include "menu/actions.h"
#include "menu/autostart.h"

namespace kestrane {
namespace {

// Exercises the autostart toggle and repair and the service restart through their public calls,
// then checks the effect outside the program. The autostart tests plant or remove the Run value
// directly, let check_autostart or toggle_autostart act on it, and read the registry back. They
// share that one per-user value, so the fixture clears it around each test. The restart test
// replaces the notifier with one that collects messages, and judges the run by the single notice
// and by the script file being gone.
struct RunValue {
  DWORD type = 0;
  std::wstring text;
};

std::optional<RunValue> read_value() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, widen(kRunKey).c_str(), 0, KEY_READ, &key)) return {};
  wchar_t buffer[2048] = {};
  // One wchar_t is held back, so the zeroed last element ends the text even if the stored string
  // has no terminator: 4096 bytes of buffer, 4094 offered.
  DWORD size = sizeof buffer - sizeof(wchar_t);
  DWORD type = 0;
  const LSTATUS s = RegQueryValueExW(key, L"QuorvaneUI", nullptr, &type,
                                     reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  // A missing value and one too long for the buffer both come back as empty.
  if (s != ERROR_SUCCESS) return std::nullopt;
  return RunValue{type, type == REG_DWORD ? L"" : std::wstring(buffer)};
}

// Returns void because ASSERT_EQ needs it; a failed assertion leaves only this helper, not the
// calling test.
void write_value(DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, widen(kRunKey).c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, L"QuorvaneUI", 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
}

void write_text(const std::wstring& text) {
  // The registry counts bytes including the terminator, so ten characters are stored as 22 bytes.
  write_value(REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void delete_value() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, widen(kRunKey).c_str(), 0, KEY_ALL_ACCESS, &key)) return;
  RegDeleteValueW(key, L"QuorvaneUI");
  RegCloseKey(key);
}

bool file_exists(const std::string& path) {
  const DWORD a = GetFileAttributesW(widen(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

class Autostart : public ::testing::Test {
 protected:
  void SetUp() override { delete_value(); }
  void TearDown() override { delete_value(); }
};

TEST_F(Autostart, ToggleWritesOwnPathThenDeletesIt) {
  auto changed = std::make_shared<std::atomic<bool>>(false);
  check_autostart();
  EXPECT_FALSE(autostart_enabled());

  toggle_autostart(changed);
  EXPECT_TRUE(changed->load());
  EXPECT_TRUE(autostart_enabled());
  const auto value = read_value();
  ASSERT_TRUE(value);
  EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(narrow(value->text), own_executable_path().value());

  // Cleared so that the second toggle has to raise the flag itself.
  changed->store(false);
  toggle_autostart(changed);
  EXPECT_TRUE(changed->load());
  EXPECT_FALSE(autostart_enabled());
  EXPECT_FALSE(read_value());
}

TEST_F(Autostart, ValueOfAnotherTypeCountsAsAbsentAndIsOverwritten) {
  const DWORD number = 1;
  write_value(REG_DWORD, &number, sizeof number);
  check_autostart();
  EXPECT_FALSE(autostart_enabled());
  toggle_autostart(std::make_shared<std::atomic<bool>>(false));
  const auto value = read_value();
  ASSERT_TRUE(value);
  EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ));
  EXPECT_TRUE(autostart_enabled());
}

TEST_F(Autostart, StalePathIsRepairedToTheFirstInstalledCopy) {
  // Make the second candidate exist; whichever candidate exists first must win.
  const std::string second(kAutostartRepairCandidates[1]);
  const std::wstring dir = widen(second.substr(0, second.rfind('\\')));
  SHCreateDirectoryExW(nullptr, dir.c_str(), nullptr);
  // Remembers whether the file is the test's own, so that the cleanup at the end leaves an
  // installed copy alone.
  const bool made = !file_exists(second);
  if (made) {
    HANDLE f = CreateFileW(widen(second).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);
  }
  // Worked out rather than fixed to the second candidate, because the first may already exist on
  // this machine and would then win.
  std::string expected;
  for (auto c : kAutostartRepairCandidates) {
    if (file_exists(std::string(c))) {
      expected = std::string(c);
      break;
    }
  }

  write_text(L"C:\\no\\such\\quorvane_velacore.exe");
  check_autostart();
  EXPECT_TRUE(autostart_enabled());
  ASSERT_TRUE(read_value());
  EXPECT_EQ(narrow(read_value()->text), expected);

  // An existing file is left alone; a folder does not count as one.
  write_text(L"C:\\windows");
  check_autostart();
  EXPECT_EQ(narrow(read_value()->text), expected);
  write_text(L"C:\\windows\\notepad.exe");
  check_autostart();
  EXPECT_EQ(read_value()->text, L"C:\\windows\\notepad.exe");

  if (made) DeleteFileW(widen(second).c_str());
}

TEST(RestartService, RunsTheScriptElevatedReportsItsExitCodeAndRemovesIt) {
  ServiceEnvironment deps;
  deps.make_transport = [] { return std::unique_ptr<HttpTransport>(); };
  deps.load_credentials = [](const CredentialQuery&) { return CredentialOutcome{}; };
  deps.load_saved_networks = [] { return Json::object(); };
  deps.store_saved_networks = [](const Json&) {};
  AppState state = make_app_state(create_service_client({"status"}, std::move(deps)),
                                  std::make_shared<std::atomic<bool>>(false));
  TrayEnvironment platform = make_tray_environment();
  std::vector<std::string> notices;
  // Must be replaced before platform is moved into actions; the lambda holds a reference, so
  // notices has to outlive its calls.
  platform.notify = [&](const std::string& m) { notices.push_back(m); };
  const MenuActions actions(state, std::move(platform));

  // The first call yields the action and the second runs it; the notice is expected by the time it
  // returns.
  actions.restart_service()();
  // There is no such service here, so `net stop` fails and the script ends with its code.
  ASSERT_EQ(notices.size(), 1u);
  // rfind with position 0 matches only at the start, so this tests the prefix and leaves the code
  // free.
  EXPECT_EQ(notices[0].rfind("重启服务返回错误码 ", 0), 0u) << notices[0];
  EXPECT_NE(notices[0], "重启服务返回错误码 0");
  EXPECT_FALSE(file_exists(temp_script_path("harbolt-restart-service.bat")));
}

}  // namespace
}  // namespace kestrane
