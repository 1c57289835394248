// The credential search and the saved-network store against real files under Wine.

#include <windows.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "base/wide_win32.h"
#include "service/credentials.h"
#include "service/file_io_win32.h"
#include "service/saved_networks.h"

namespace kestrane {
namespace {

// True for a folder as well as a file, since it only asks for attributes; the tests use it for
// both.
bool exists(const std::string& path) {
  return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Resets the attributes first, because DeleteFileW refuses a read-only file. Both results are
// ignored, so a path with nothing there is fine; the set-up code relies on that.
void remove_file(const std::string& path) {
  SetFileAttributesW(widen(path).c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(widen(path).c_str());
}

// Creates each parent in turn, then the path itself. The search starts at index 3, past the "C:\"
// of an absolute path, so for C:\ProgramData\Quorvane it makes C:\ProgramData first and the full
// path last. A folder that already exists only makes CreateDirectoryW fail, which is ignored.
void make_dirs(const std::string& path) {
  for (size_t pos = path.find('\\', 3); pos != std::string::npos; pos = path.find('\\', pos + 1)) {
    CreateDirectoryW(widen(path.substr(0, pos)).c_str(), nullptr);
  }
  CreateDirectoryW(widen(path).c_str(), nullptr);
}

// GetTempPathW's result ends with a backslash, so the name is joined directly and an empty name
// gives the temporary directory itself. Nothing is created here.
std::string temp_dir(const std::string& name) {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  return narrow(std::wstring_view(buffer, n)) + name;
}

// The service's files live in the shared prefix: the test puts its own in place and
// restores whatever was there before.
class ServiceFiles : public testing::Test {
 protected:
  static constexpr const char* kNames[] = {"quorvane.port", "quorvane-one.port",
                                           "authtoken.secret"};
  void SetUp() override {
    // The search uses root-relative paths; a current directory on C: makes them C:\...
    ASSERT_TRUE(SetCurrentDirectoryW(widen(temp_dir("")).c_str()));
    for (const std::string dir : {"C:\\ProgramData\\Quorvane", "C:\\ProgramData\\Quorvane\\One"}) {
      make_dirs(dir);
      for (const char* name : kNames) {
        const std::string path = dir + "\\" + name;
        // Read before it is removed. An empty optional records that there was nothing to put back,
        // which differs from a file that was empty.
        saved_[path] = file_io::read_all(path);
        remove_file(path);
      }
    }
    profile_ = temp_dir("kestrane-service-profile");
    // The profile folder outlives a test, so copies left by the previous one go first.
    // RemoveDirectoryW takes only an empty folder, hence the token before its folder. Only the
    // outer Quorvane folder is made again: a test that wants One in the profile creates it itself.
    remove_file(profile_ + "\\AppData\\Local\\Quorvane\\authtoken.secret");
    remove_file(profile_ + "\\AppData\\Local\\Quorvane\\One\\authtoken.secret");
    RemoveDirectoryW(widen(profile_ + "\\AppData\\Local\\Quorvane\\One").c_str());
    make_dirs(profile_ + "\\AppData\\Local\\Quorvane");
  }
  // Removes what the test put in place even where nothing was saved, so a file that did not exist
  // before is gone again afterwards.
  void TearDown() override {
    for (const auto& [path, bytes] : saved_) {
      remove_file(path);
      if (bytes) file_io::write_all(path, *bytes);
    }
  }
  // A failed ASSERT leaves only this helper: the test is marked as failed but runs on.
  void put(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(file_io::write_all(path, bytes)) << path;
  }

  // Full path to former content, six entries: three names in each of two directories.
  std::map<std::string, std::optional<std::string>> saved_;
  std::string profile_;
};

// The first directory has a port but no token, so both values must come from One: 9994 and not
// 1000. Its port text also shows that a leading space, a plus sign and a line end are accepted.
TEST_F(ServiceFiles, SearchReadsRootRelativeDirsAndCopiesTheTokenToTheProfile) {
  put("C:\\ProgramData\\Quorvane\\quorvane.port", "1000");
  put("C:\\ProgramData\\Quorvane\\One\\quorvane.port", " +9994\r\n");
  put("C:\\ProgramData\\Quorvane\\One\\authtoken.secret", "\xEF\xBB\xBF \tsecret-one\r\n");
  auto env = make_system_credential_environment();

  // A byte order mark is not white space: it stays part of the token, as read.
  auto found = load_credentials(*env, {}, profile_).credentials;
  ASSERT_TRUE(found);
  EXPECT_EQ(found->port, 9994);
  // Only the trailing line end is trimmed. The space and tab stay because the mark in front of
  // them stops trimming from the left.
  EXPECT_EQ(found->token, "\xEF\xBB\xBF \tsecret-one");
  EXPECT_EQ(file_io::read_all(profile_ + "\\AppData\\Local\\Quorvane\\authtoken.secret"),
            "\xEF\xBB\xBF \tsecret-one");
  // Loading copies the token into the profile folder that exists and does not create the missing
  // one.
  EXPECT_FALSE(exists(profile_ + "\\AppData\\Local\\Quorvane\\One"));

  // Now the profile copy wins over a changed service token.
  put("C:\\ProgramData\\Quorvane\\One\\authtoken.secret", "rotated");
  found = load_credentials(*env, {}, profile_).credentials;
  ASSERT_TRUE(found);
  EXPECT_EQ(found->token, "\xEF\xBB\xBF \tsecret-one");
}

// The copy mode reads the service's token before the profile copies, so stale copies (a
// reinstalled service's old token) are replaced.
TEST_F(ServiceFiles, CopyModeWritesBothProfileCopiesWhenTheirFoldersExist) {
  // No port file is in place here, so the copy has to work from the token alone. The line end is
  // dropped on the way.
  put("C:\\ProgramData\\Quorvane\\authtoken.secret", "from-first-dir\n");
  make_dirs(profile_ + "\\AppData\\Local\\Quorvane\\One");
  put(profile_ + "\\AppData\\Local\\Quorvane\\One\\authtoken.secret", "stale");
  put(profile_ + "\\AppData\\Local\\Quorvane\\authtoken.secret", "stale");
  copy_authtoken(profile_);
  EXPECT_EQ(file_io::read_all(profile_ + "\\AppData\\Local\\Quorvane\\authtoken.secret"),
            "from-first-dir");
  EXPECT_EQ(file_io::read_all(profile_ + "\\AppData\\Local\\Quorvane\\One\\authtoken.secret"),
            "from-first-dir");
}

// SetUp has already emptied both service directories and the profile, so nothing needs to be put
// in place.
TEST_F(ServiceFiles, NoTokenAnywhereGivesNothing) {
  auto env = make_system_credential_environment();
  EXPECT_FALSE(load_credentials(*env, {}, profile_).credentials);
  const auto own = env->own_executable();
  ASSERT_TRUE(own);
  // This is the file name of the test program itself; renaming that program means changing this
  // check.
  EXPECT_TRUE(own->ends_with("win_service.exe")) << *own;
}

// user_data_dir is worked out once per process, so every test below shares one profile.
class SavedNetworksFile : public testing::Test {
 protected:
  // Runs once, before the first test of the suite, because USERPROFILE must be set before
  // user_data_dir is first called in this process. A later change would have no effect on the
  // paths.
  static void SetUpTestSuite() {
    profile_ = temp_dir("kestrane-saved-profile");
    make_dirs(profile_);
    SetEnvironmentVariableW(L"USERPROFILE", widen(profile_).c_str());
  }
  // Each test starts with neither file, while the folders may remain from the test before.
  void SetUp() override {
    remove_file(file());
    remove_file(legacy());
  }
  // Built on each call, since profile_ is still empty until SetUpTestSuite has run.
  static std::string file() { return profile_ + "\\AppData\\Local\\Quorvane\\saved_networks.json"; }
  static std::string legacy() { return profile_ + "\\AppData\\Local\\Quorvane\\One\\networks.dat"; }

  static inline std::string profile_;
};

TEST_F(SavedNetworksFile, PathIsUnderTheProfileAndItsFolderIsCreated) {
  EXPECT_EQ(saved_networks_path(), file());
  EXPECT_EQ(user_data_dir(), profile_ + "\\AppData\\Local\\Quorvane");
  EXPECT_TRUE(exists(user_data_dir()));
  // No file is created until something is stored.
  EXPECT_EQ(load_saved_networks(), Json::object());
  EXPECT_FALSE(exists(file()));
}

TEST_F(SavedNetworksFile, StoreWritesCompactJsonAndLoadReadsItBack) {
  // The name holds quotes and a backslash, and the settings are JSON text kept as a string, so
  // their quotes are escaped in the file. The array under "other" shows that an entry which is not
  // a network record is stored and loaded unchanged.
  const Json table = {{"0123456789abcdef",
                       saved_network_record({"0123456789abcdef", "a \"q\" \\ b", "{\"x\":1}"})},
                      {"other", {1, 2}}};
  store_saved_networks(table);
  EXPECT_EQ(file_io::read_all(file()),
            "{\"0123456789abcdef\":{\"id\":\"0123456789abcdef\",\"name\":\"a \\\"q\\\" \\\\ b\","
            "\"settings\":\"{\\\"x\\\":1}\"},\"other\":[1,2]}");
  EXPECT_EQ(load_saved_networks(), table);
  EXPECT_FALSE(exists(file() + ".tmp"));

  // An empty table replaces the old content with an empty object; the file is not deleted.
  store_saved_networks(Json::object());
  EXPECT_EQ(file_io::read_all(file()), "{}");
}

TEST_F(SavedNetworksFile, LegacyImportRunsOnlyWithoutAFile) {
  make_dirs(profile_ + "\\AppData\\Local\\Quorvane\\One");
  // Three lines with mixed line ends and none after the last. The second and third differ only in
  // case, so lower-casing turns them into one key and two records are expected.
  ASSERT_TRUE(file_io::write_all(legacy(), "0123456789abcdef\r\nFEDCBA9876543210\n"
                                           "fedcba9876543210"));
  // The file's existence decides, not its content: even an empty one blocks the import, and it
  // loads as an empty table.
  ASSERT_TRUE(file_io::write_all(file(), ""));
  import_legacy_networks();
  EXPECT_EQ(file_io::read_all(file()), "");
  EXPECT_EQ(load_saved_networks(), Json::object());

  remove_file(file());
  import_legacy_networks();
  EXPECT_EQ(file_io::read_all(file()),
            "{\"0123456789abcdef\":{\"id\":\"0123456789abcdef\"},"
            "\"fedcba9876543210\":{\"id\":\"fedcba9876543210\"}}");

  // With no old list either, the import must not leave an empty file behind.
  remove_file(file());
  remove_file(legacy());
  import_legacy_networks();
  EXPECT_FALSE(exists(file()));
}

}  // namespace
}  // namespace kestrane
