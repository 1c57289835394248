// The token copy as the tray starts it: this executable, elevated, in the copy_authtoken
// mode, writing the service's token into the profile, creating the folders it needs.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/wide_win32.h"
#include "elevate/elevated.h"
#include "test_paths.h"

namespace kestrane {
namespace {

std::string read_file(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) return "<missing>";
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::wstring& path, const std::string& bytes) {
  std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
  out << bytes;
}

TEST(CopyAuthtoken, ElevatedRunCopiesTheTokenCreatingMissingFolders) {
  const std::wstring service = L"C:\\ProgramData\\Quorvane\\One";
  SHCreateDirectoryExW(nullptr, service.c_str(), nullptr);
  const std::wstring token_file = service + L"\\authtoken.secret";
  const std::string previous = read_file(token_file);
  write_file(token_file, "  elevated-copy-token\r\n");

  // A profile as on a Chinese Windows, a user name in Chinese with a space, where only the
  // older of the two folders exists.
  const std::wstring profile = L"C:\\kestrane \u6D4B\u8BD5\\\u5F20\u4E09 test";
  const std::wstring local = profile + L"\\AppData\\Local\\Quorvane";
  const std::wstring one = local + L"\\One";
  SHCreateDirectoryExW(nullptr, local.c_str(), nullptr);
  DeleteFileW((one + L"\\authtoken.secret").c_str());
  RemoveDirectoryW(one.c_str());
  DeleteFileW((local + L"\\authtoken.secret").c_str());

  const int32_t code = run_elevated({KESTRANE_EXE, {"copy_authtoken", narrow(profile)}, false});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file(local + L"\\authtoken.secret"), "elevated-copy-token");
  EXPECT_EQ(read_file(one + L"\\authtoken.secret"), "elevated-copy-token");

  DeleteFileW((local + L"\\authtoken.secret").c_str());
  DeleteFileW((one + L"\\authtoken.secret").c_str());
  RemoveDirectoryW(one.c_str());
  if (previous == "<missing>") {
    DeleteFileW(token_file.c_str());
  } else {
    write_file(token_file, previous);
  }
}

}  // namespace
}  // namespace kestrane
