// The port and token search over a fake file system.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/fatal.h"
#include "service/credentials.h"

namespace kestrane {
namespace {

const std::string kDir1 = "\\ProgramData\\Quorvane\\";
const std::string kDir2 = "\\ProgramData\\Quorvane\\One\\";
const std::string kProfile = "C:\\users\\me";
const std::string kCopyOne = kProfile + "\\AppData\\Local\\Quorvane\\One\\authtoken.secret";
const std::string kCopy = kProfile + "\\AppData\\Local\\Quorvane\\authtoken.secret";

class FakeEnvironment : public CredentialEnvironment {
 public:
  std::map<std::string, std::string> files;
  std::vector<std::string> existing_dirs;  // writes succeed only inside these
  std::vector<std::string> reads;
  std::vector<std::string> writes;
  std::vector<ElevatedCommand> elevated;
  std::map<std::string, std::string> files_after_elevation;  // what the child leaves behind

  std::optional<std::string> read_file(const std::string& path) override {
    reads.push_back(path);
    const auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  bool write_file(const std::string& path, std::string_view bytes) override {
    writes.push_back(path);
    const std::string dir = path.substr(0, path.rfind('\\'));
    for (const std::string& d : existing_dirs) {
      if (d == dir) {
        files[path] = std::string(bytes);
        return true;
      }
    }
    return false;
  }
  std::optional<std::string> own_executable() override { return "C:\\app\\quorvane_velacore.exe"; }
  int32_t run_elevated(const ElevatedCommand& command) override {
    elevated.push_back(command);
    for (const auto& [path, text] : files_after_elevation) files[path] = text;
    return 0;
  }
};

TEST(ParsePort, AcceptsDigitsWithOnePlusUpTo65535) {
  struct Case {
    const char* text;
    std::optional<uint16_t> port;
  };
  const Case cases[] = {{"9994", 9994},     {"+9994", 9994},     {"0", 0},
                        {"65535", 65535},   {"00080", 80},       {"65536", std::nullopt},
                        {"-1", std::nullopt}, {"++1", std::nullopt}, {"+", std::nullopt},
                        {"", std::nullopt},  {"99a", std::nullopt}, {"9 9", std::nullopt},
                        {"99999999999999999999", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(parse_port(c.text), c.port) << '"' << c.text << '"';
}

TEST(LoadCredentials, PortSearch) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> port_files;
    uint16_t port;
  };
  const Case cases[] = {
      {"no port file", {}, 9993},
      {"spaces and a line end", {{kDir1 + "quorvane.port", " 9994\r\n"}}, 9994},
      {"leading plus", {{kDir1 + "quorvane.port", "+9994"}}, 9994},
      {"negative ignored", {{kDir1 + "quorvane.port", "-1"}}, 9993},
      {"too large ignored", {{kDir1 + "quorvane.port", "65536"}}, 9993},
      {"letters ignored", {{kDir1 + "quorvane.port", "port"}}, 9993},
      {"empty ignored", {{kDir1 + "quorvane.port", ""}}, 9993},
      {"not UTF-8 ignored", {{kDir1 + "quorvane.port", "\xFF" "9994"}}, 9993},
      {"only the second name", {{kDir2 + "quorvane-one.port", "9995"}}, 9995},
      {"second directory wins",
       {{kDir1 + "quorvane.port", "1000"}, {kDir2 + "quorvane.port", "2000"}}, 2000},
      {"first name of a directory wins",
       {{kDir1 + "quorvane.port", "1000"}, {kDir1 + "quorvane-one.port", "2000"}}, 1000},
      {"second directory's second name replaces the first directory's port",
       {{kDir1 + "quorvane.port", "1000"}, {kDir2 + "quorvane-one.port", "2000"}}, 2000},
      {"unusable files in the second directory keep the first directory's port",
       {{kDir1 + "quorvane.port", "1000"}, {kDir2 + "quorvane.port", "x"},
        {kDir2 + "quorvane-one.port", "-5"}}, 1000},
      {"zero resets and the search goes on",
       {{kDir1 + "quorvane.port", "1000"}, {kDir2 + "quorvane.port", "0"},
        {kDir2 + "quorvane-one.port", "3000"}}, 3000},
      {"zero at the end gives the default",
       {{kDir1 + "quorvane.port", "1000"}, {kDir2 + "quorvane.port", "0"}}, 9993},
  };
  for (const Case& c : cases) {
    FakeEnvironment env;
    env.files = c.port_files;
    env.files[kCopyOne] = "t";
    const auto found = load_credentials(env, false, kProfile);
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(found->port, c.port) << c.name;
  }
}

TEST(LoadCredentials, ProfileCopiesWinAndServiceDirectoriesAreNotRead) {
  FakeEnvironment env;
  env.files = {{kCopyOne, " \t\r\n"},  // only white space: missing
               {kCopy, "  profile token\n"},
               {kDir1 + "authtoken.secret", "service token"}};
  const auto found = load_credentials(env, true, kProfile);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->token, "profile token");
  for (const std::string& read : env.reads) {
    EXPECT_FALSE(read.starts_with("\\ProgramData") && read.ends_with("authtoken.secret")) << read;
  }
  EXPECT_TRUE(env.elevated.empty());
  EXPECT_TRUE(env.writes.empty());
}

TEST(LoadCredentials, ServiceTokenIsCopiedToTheProfileFoldersThatExist) {
  FakeEnvironment env;
  env.files = {{kDir1 + "authtoken.secret", "tok\xFF"}, {kDir2 + "authtoken.secret", "secret\r\n"}};
  env.existing_dirs = {kProfile + "\\AppData\\Local\\Quorvane"};
  const auto found = load_credentials(env, true, kProfile);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->token, "secret");
  EXPECT_EQ(env.writes, (std::vector<std::string>{kCopy, kCopyOne}));
  EXPECT_EQ(env.files[kCopy], "secret");
  EXPECT_EQ(env.files.count(kCopyOne), 0u);
  EXPECT_TRUE(env.elevated.empty());
}

TEST(LoadCredentials, ElevatedCopyRunsOnceThenTheSecondPassReadsIt) {
  FakeEnvironment env;
  env.files_after_elevation = {{kCopyOne, "copied"}};
  const auto found = load_credentials(env, true, kProfile);
  ASSERT_EQ(env.elevated.size(), 1u);
  EXPECT_EQ(env.elevated[0].program, "C:\\app\\quorvane_velacore.exe");
  EXPECT_EQ(env.elevated[0].arguments, (std::vector<std::string>{"copy_authtoken", kProfile}));
  EXPECT_FALSE(env.elevated[0].hidden);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->token, "copied");
}

TEST(LoadCredentials, NothingFoundWithoutElevationGivesNothing) {
  FakeEnvironment env;
  env.files_after_elevation = {{kCopyOne, "never"}};
  EXPECT_FALSE(load_credentials(env, false, kProfile));
  EXPECT_FALSE(load_credentials(env, false, std::nullopt));
  EXPECT_TRUE(env.elevated.empty());
}

TEST(LoadCredentialsDeathTest, ElevationWithoutAProfileIsFatal) {
  FakeEnvironment env;
  EXPECT_EXIT(load_credentials(env, true, std::nullopt), testing::ExitedWithCode(kFatalExitStatus),
              "home lookup error");
}

}  // namespace
}  // namespace kestrane
