// The port and token search over a fake file system.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fatal.h"
#include "service/credentials.h"

namespace kestrane {
namespace {

// Drives the credential search and the profile copy against an in-memory environment that stores
// files by path and logs reads, writes and elevated launches. A test fills the fake's `files`, and
// where needed its folders and what an elevated child would leave, then calls load_credentials or
// copy_token_to_profile. The logs show which route a token took, not just which token came back.
// Since writes and the elevated child change the same map that reads use, a second pass inside one
// call sees what the first pass caused.
const std::string kDir1 = "\\ProgramData\\Quorvane\\";
// Takes precedence over kDir1: a usable port here replaces one found there, and
// copy_token_to_profile prefers the token here. Both constants end in a backslash, so file names
// are appended directly.
const std::string kDir2 = "\\ProgramData\\Quorvane\\One\\";
const std::string kProfile = "C:\\users\\me";
// Read before kCopy but written after it; the tests below depend on both orders.
const std::string kCopyOne = kProfile + "\\AppData\\Local\\Quorvane\\One\\authtoken.secret";
const std::string kCopy = kProfile + "\\AppData\\Local\\Quorvane\\authtoken.secret";

class FakeEnvironment : public CredentialEnvironment {
 public:
  // Keys are compared as exact strings, with no folding of case or separators, so a test must
  // spell a path just as the code under test builds it.
  std::map<std::string, std::string> files;
  std::vector<std::string> existing_dirs;  // writes succeed only inside these
  std::vector<std::string> reads;
  // Holds refused attempts as well as successful ones, so a test can see that a write was tried in
  // a folder that doesn't exist.
  std::vector<std::string> writes;
  std::vector<ElevatedCommand> elevated;
  std::map<std::string, std::string> files_after_elevation;  // what the child leaves behind
  bool declines = false;  // the prompt is declined: nothing starts

  std::optional<std::string> read_file(const std::string& path) override {
    // Logged before the lookup, so a path that was tried and not found is in the list too.
    reads.push_back(path);
    const auto it = files.find(path);
    // A missing file gives nullopt, while a file with no content gives an empty string; the port
    // and token tests use both.
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  bool write_file(const std::string& path, std::string_view bytes) override {
    writes.push_back(path);
    // Cuts the path before its last backslash, so entries of existing_dirs carry no trailing one:
    // "...\Quorvane\authtoken.secret" is looked up as "...\Quorvane".
    const std::string dir = path.substr(0, path.rfind('\\'));
    for (const std::string& d : existing_dirs) {
      // The match is exact: having "...\Quorvane" doesn't let a write into "...\Quorvane\One"
      // succeed.
      if (d == dir) {
        files[path] = std::string(bytes);
        return true;
      }
    }
    return false;
  }
  // Like the real one, it creates the folders.
  std::vector<std::string> profile_writes;
  bool write_into_profile(const std::string& profile_dir, std::string_view relative,
                          std::string_view bytes) override {
    const std::string path = profile_dir + std::string(relative);
    // Kept apart from `writes`, so a test can tell which of the two ways of writing was used.
    profile_writes.push_back(path);
    existing_dirs.push_back(path.substr(0, path.rfind('\\')));
    files[path] = std::string(bytes);
    return true;
  }
  std::optional<std::string> own_executable() override { return "C:\\app\\quorvane_velacore.exe"; }
  int32_t run_elevated(const ElevatedCommand& command) override {
    // Logged before the decline check, so a declined prompt still counts as one launch attempt.
    elevated.push_back(command);
    if (declines) return kNotStarted;
    // Replaces entries that already exist, as when a stale "old" copy becomes "new". It goes
    // straight to the map, so the child's work never shows up in `writes`.
    for (const auto& [path, text] : files_after_elevation) files[path] = text;
    return 0;
  }
};

// Leaves passed_over and fallback_order as CredentialQuery sets them; tests about refused tokens
// fill them in afterwards.
CredentialQuery elevation(bool allowed) {
  CredentialQuery query;
  query.allow_elevation = allowed;
  return query;
}

TEST(ParsePort, AcceptsDigitsWithOnePlusUpTo65535) {
  struct Case {
    const char* text;
    // nullopt means refused. It has to differ from 0, because "0" parses successfully.
    std::optional<uint16_t> port;
  };
  // 65535 and 65536 sit on either side of the 16-bit limit. The twenty nines exceed even 64 bits,
  // so a parser that let its running value wrap could accept them by accident.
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
  // The directories are taken in the order kDir1, kDir2, and in each of them quorvane.port comes
  // before quorvane-one.port. The first usable non-zero port settles its directory, and a later
  // directory replaces an earlier result. A zero clears what was found: 1000, then 0, then 3000
  // gives 3000, while 1000, then 0 with nothing after it gives the default 9993. Unparsable text
  // changes nothing, so 1000 survives "x" and "-5".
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
    // Without a token there would be no credentials at all, and so no port to check.
    env.files[kCopyOne] = "t";
    const auto found = load_credentials(env, elevation(false), kProfile);
    ASSERT_TRUE(found.credentials) << c.name;
    EXPECT_EQ(found.credentials->port, c.port) << c.name;
    // port_file is empty when the default was used. Comparing with 9993 can stand for that here
    // because no case puts 9993 in a file; such a case would break this check.
    EXPECT_EQ(found.report.port_file, c.port == 9993 ? std::nullopt : std::optional<uint16_t>(c.port))
        << c.name;
  }
}

// kCopyOne is read first but holds nothing after trimming, so the search moves on to kCopy and
// trims its token. Elevation is allowed here and still must not happen, since a profile copy was
// usable.
TEST(LoadCredentials, ProfileCopiesWinAndServiceDirectoriesAreNotRead) {
  FakeEnvironment env;
  env.files = {{kCopyOne, " \t\r\n"},  // only white space: missing
               {kCopy, "  profile token\n"},
               {kDir1 + "authtoken.secret", "service token"}};
  const auto found = load_credentials(env, elevation(true), kProfile).credentials;
  ASSERT_TRUE(found);
  EXPECT_EQ(found->token, "profile token");
  for (const std::string& read : env.reads) {
    // Port files are read from the same directories, so the check has to match the token's file
    // name as well as the prefix.
    EXPECT_FALSE(read.starts_with("\\ProgramData") && read.ends_with("authtoken.secret")) << read;
  }
  EXPECT_TRUE(env.elevated.empty());
  // A token found in the profile isn't spread to the other profile folder, even though the copy
  // there is blank.
  EXPECT_TRUE(env.writes.empty());
}

TEST(LoadCredentials, ServiceTokenIsCopiedToTheProfileFoldersThatExist) {
  FakeEnvironment env;
  // The \xFF byte makes the kDir1 token invalid UTF-8, so the result has to come from kDir2, whose
  // line end is trimmed.
  env.files = {{kDir1 + "authtoken.secret", "tok\xFF"}, {kDir2 + "authtoken.secret", "secret\r\n"}};
  env.existing_dirs = {kProfile + "\\AppData\\Local\\Quorvane"};
  const auto found = load_credentials(env, elevation(true), kProfile).credentials;
  ASSERT_TRUE(found);
  EXPECT_EQ(found->token, "secret");
  // Both copies are attempted, and the refused write to the missing One folder doesn't make the
  // load fail.
  EXPECT_EQ(env.writes, (std::vector<std::string>{kCopy, kCopyOne}));
  EXPECT_EQ(env.files[kCopy], "secret");
  // Uses count() because operator[] would insert an empty entry for the missing path.
  EXPECT_EQ(env.files.count(kCopyOne), 0u);
  EXPECT_TRUE(env.elevated.empty());
}

TEST(LoadCredentials, ElevatedCopyRunsOnceThenTheSecondPassReadsIt) {
  FakeEnvironment env;
  // No file exists before the child runs, so the first pass must come up empty and the token can
  // come only from a second pass.
  env.files_after_elevation = {{kCopyOne, "copied"}};
  const auto found = load_credentials(env, elevation(true), kProfile).credentials;
  // An ASSERT, because the lines below index elevated[0].
  ASSERT_EQ(env.elevated.size(), 1u);
  EXPECT_EQ(env.elevated[0].program, "C:\\app\\quorvane_velacore.exe");
  // The profile travels as an argument, so the child fills the same folders that the parent
  // searches afterwards.
  EXPECT_EQ(env.elevated[0].arguments, (std::vector<std::string>{"copy_authtoken", kProfile}));
  EXPECT_FALSE(env.elevated[0].hidden);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->token, "copied");
}

TEST(LoadCredentials, NothingFoundWithoutElevationGivesNothing) {
  FakeEnvironment env;
  // Bait: if the child ran although elevation is off, "never" would be found and the checks below
  // would fail.
  env.files_after_elevation = {{kCopyOne, "never"}};
  EXPECT_FALSE(load_credentials(env, elevation(false), kProfile).credentials);
  // A missing profile is no error as long as elevation is off; it just leaves fewer places to
  // look.
  EXPECT_FALSE(load_credentials(env, elevation(false), std::nullopt).credentials);
  EXPECT_TRUE(env.elevated.empty());
}

TEST(LoadCredentialsDeathTest, ElevationWithoutAProfileIsFatal) {
  FakeEnvironment env;
  // The statement runs in a child process, and both its exit status and its error output have to
  // match.
  EXPECT_EXIT(load_credentials(env, elevation(true), std::nullopt), testing::ExitedWithCode(kFatalExitStatus),
              "home lookup error");
}

// After the service refused "old" (and "older"): where the next search finds a token, what
// became of the elevated copy, and whether the search fell back on a refused token.
TEST(LoadCredentials, RefusedTokensAreLookedPastBeforeOneIsTakenAgain) {
  using C = ElevatedCopy;
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    bool allow_elevation;
    std::map<std::string, std::string> after_elevation;
    bool declines;
    std::string token;
    ElevatedCopy copy;
    bool fell_back;
  };
  const std::string service_token = kDir2 + "authtoken.secret";
  // "old" and "older" are both refused in these cases. With two refused copies, the child renews
  // kCopy alone, so the second pass must look past the "old" still in kCopyOne to reach "new".
  // When the child brings back "older", nothing unrefused is left, and that token is returned with
  // fell_back set. In the last case kCopyOne's "older" wins although passed_over lists "old"
  // first: with no fallback_order given, the order of reading decides.
  const Case cases[] = {
      {"a readable service directory wins over the stale copies",
       {{kCopyOne, "old"}, {kCopy, "old"}, {service_token, "new"}}, true, {}, false, "new",
       C::NotRun, false},
      {"unreadable service directory: the elevated copy brings the new token",
       {{kCopyOne, "old"}, {kCopy, "old"}}, true, {{kCopyOne, "new"}}, false, "new", C::Ran,
       false},
      {"the other profile copy holds another token: no elevation",
       {{kCopyOne, "old"}, {kCopy, "other"}}, true, {}, false, "other", C::NotRun, false},
      {"two copies, both refused: the elevated copy runs",
       {{kCopyOne, "old"}, {kCopy, "older"}}, true, {{kCopy, "new"}}, false, "new", C::Ran,
       false},
      {"the elevated copy brought back a refused token, and it is all there is",
       {{kCopyOne, "old"}}, true, {{kCopyOne, "older"}}, false, "older", C::Ran, true},
      {"the prompt was declined", {{kCopyOne, "old"}}, true, {{kCopyOne, "never"}}, true, "old",
       C::NotStarted, true},
      {"no copy allowed: the first refused token read is all there is",
       {{kCopyOne, "older"}, {kCopy, "old"}}, false, {{kCopyOne, "never"}}, false, "older",
       C::NotRun, true},
  };
  for (const Case& c : cases) {
    FakeEnvironment env;
    env.files = c.files;
    env.files_after_elevation = c.after_elevation;
    env.declines = c.declines;
    // Both folders exist, so plain writes can refresh both stale copies when the service's token
    // is readable.
    env.existing_dirs = {kProfile + "\\AppData\\Local\\Quorvane",
                         kProfile + "\\AppData\\Local\\Quorvane\\One"};
    CredentialQuery query = elevation(c.allow_elevation);
    query.passed_over = {"old", "older"};
    const CredentialOutcome outcome = load_credentials(env, query, kProfile);
    ASSERT_TRUE(outcome.credentials) << c.name;
    EXPECT_EQ(outcome.credentials->token, c.token) << c.name;
    EXPECT_EQ(outcome.report.copy, c.copy) << c.name;
    // NotStarted expects one entry too, since the fake logs the command before declining it.
    EXPECT_EQ(env.elevated.size(), c.copy == C::NotRun ? 0u : 1u) << c.name;
    EXPECT_EQ(outcome.report.fell_back, c.fell_back) << c.name;
    if (c.files.count(service_token)) {
      // The service directories were read before the profile copies, and both copies now
      // hold the service's token.
      const auto first_token_read =
          std::find_if(env.reads.begin(), env.reads.end(),
                       [](const std::string& r) { return r.ends_with("authtoken.secret"); });
      // Guards the dereference below. The search goes by file name because port files are logged
      // in `reads` as well.
      ASSERT_NE(first_token_read, env.reads.end());
      EXPECT_TRUE(first_token_read->starts_with("\\ProgramData")) << *first_token_read;
      EXPECT_EQ(env.files[kCopyOne], "new");
      EXPECT_EQ(env.files[kCopy], "new");
    }
  }
}

// The elevated child: the service's token even where the profile holds another one, written
// to both copies.
TEST(CopyTokenToProfile, ReplacesStaleProfileCopiesWithTheServiceToken) {
  FakeEnvironment env;
  env.files = {{kCopyOne, "old"}, {kCopy, "old"}, {kDir1 + "authtoken.secret", "new"}};
  env.existing_dirs = {kProfile + "\\AppData\\Local\\Quorvane",
                       kProfile + "\\AppData\\Local\\Quorvane\\One"};
  EXPECT_TRUE(copy_token_to_profile(env, kProfile));
  EXPECT_EQ(env.files[kCopyOne], "new");
  EXPECT_EQ(env.files[kCopy], "new");
  EXPECT_TRUE(env.elevated.empty());
  // Running with administrator rights, it writes into the profile only through the
  // primitive that refuses links, never by a plain write.
  EXPECT_TRUE(env.writes.empty());
  // The order matches the plain writes of load_credentials: kCopy first, then kCopyOne.
  EXPECT_EQ(env.profile_writes, (std::vector<std::string>{kCopy, kCopyOne}));

  FakeEnvironment nothing;
  // A profile copy is a target, not a source: with no service token the call returns false and
  // writes nothing.
  nothing.files = {{kCopyOne, "old"}};
  EXPECT_FALSE(copy_token_to_profile(nothing, kProfile));
  EXPECT_TRUE(nothing.writes.empty());
  EXPECT_TRUE(nothing.profile_writes.empty());
}

// With every token read refused, the one refused longest ago is sent: falling back goes round
// them all, so a token the service refused only for a moment is tried again.
TEST(LoadCredentials, TheFallbackIsTheTokenRefusedLongestAgo) {
  for (const auto& [order, expected] :
       {std::pair{std::vector<std::string>{"old", "older"}, "old"},
        std::pair{std::vector<std::string>{"older", "old"}, "older"}}) {
    FakeEnvironment env;
    // The files stay the same in both rounds, so only fallback_order can change the result.
    env.files = {{kCopyOne, "old"}, {kCopy, "older"}};
    CredentialQuery query = elevation(false);
    query.passed_over = {"old", "older"};
    // The front entry is the oldest refusal. In the second round kCopyOne's "old" is read first,
    // yet "older" is chosen because it leads this list.
    query.fallback_order = order;
    const CredentialOutcome outcome = load_credentials(env, query, kProfile);
    ASSERT_TRUE(outcome.credentials);
    EXPECT_EQ(outcome.credentials->token, expected);
    EXPECT_TRUE(outcome.report.fell_back);
  }
}

// The elevated child: the service's current token, even where the profile or the older
// service directory holds another one, written to both copies, their folders made.
TEST(CopyTokenToProfile, WritesTheServicesCurrentTokenToBothCopies) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> service_files;
    bool profile_folders;
    // nullopt means the call returns false and leaves the profile as it was.
    std::optional<std::string> copied;
  };
  const std::string older = kDir1 + "authtoken.secret";
  const std::string current = kDir2 + "authtoken.secret";
  const Case cases[] = {
      {"the current directory wins over a stale older one", {{older, "old"}, {current, "new"}},
       true, "new"},
      {"equal tokens in both", {{older, "new"}, {current, "new"}}, true, "new"},
      {"only the older directory", {{older, "new"}}, true, "new"},
      {"the current one empty: the older one", {{older, "new"}, {current, " \r\n"}}, true,
       "new"},
      {"the current one not text: the older one", {{older, "new"}, {current, "\xFF"}}, true,
       "new"},
      {"the profile's token folders are missing", {{current, "new"}}, false, "new"},
      {"no token anywhere", {}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeEnvironment env;
    env.files = c.service_files;
    env.files[kCopyOne] = "stale";
    env.files[kCopy] = "stale";
    if (c.profile_folders) {
      env.existing_dirs = {kProfile + "\\AppData\\Local\\Quorvane",
                           kProfile + "\\AppData\\Local\\Quorvane\\One"};
    } else {
      // With no folders there can be no copies either, so this case starts from an empty profile
      // and both files have to be created.
      env.files.erase(kCopyOne);
      env.files.erase(kCopy);
    }
    EXPECT_EQ(copy_token_to_profile(env, kProfile), c.copied.has_value()) << c.name;
    // What a profile copy must still hold if nothing was copied: the stale text, or no file at
    // all.
    const std::optional<std::string> stale =
        c.profile_folders ? std::optional<std::string>("stale") : std::nullopt;
    for (const std::string& copy : {kCopyOne, kCopy}) {
      const auto it = env.files.find(copy);
      const std::optional<std::string> now =
          it == env.files.end() ? std::nullopt : std::optional<std::string>(it->second);
      // Comparing optionals covers contents and existence together: an empty value on both sides
      // means the file is rightly absent.
      EXPECT_EQ(now, c.copied ? c.copied : stale) << c.name << ": " << copy;
    }
    EXPECT_TRUE(env.elevated.empty());
  }
}

}  // namespace
}  // namespace kestrane
