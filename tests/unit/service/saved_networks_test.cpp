// The saved-network table's file format and the legacy import scan.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/compact_json.h"
#include "service/saved_networks.h"

namespace kestrane {
namespace {

// Input that is not exactly one JSON object gives an empty table, not an error. One byte-order
// mark is skipped, and only at the very first byte. The values inside the object are not checked,
// so a list or a plain string under a key is kept as it is.
TEST(SavedNetworks, LoadsOnlyAnObjectWithNothingElseAround) {
  struct Case {
    const char* name;
    std::string bytes;
    Json table;
  };
  const Case cases[] = {
      {"object with spaces and line breaks after", "{\"a\":{\"id\":\"a\"}}  \r\n\n",
       Json{{"a", {{"id", "a"}}}}},
      {"byte-order mark of an older Notepad", "\xEF\xBB\xBF{\"a\":{\"id\":\"a\"}}\r\n",
       Json{{"a", {{"id", "a"}}}}},
      {"byte-order mark after white space", " \xEF\xBB\xBF{\"a\":1}", Json::object()},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{\"a\":1}", Json::object()},
      {"zero bytes", "", Json::object()},
      {"array", "[{\"id\":\"a\"}]", Json::object()},
      {"null", "null", Json::object()},
      {"trailing data", "{\"a\":1}x", Json::object()},
      {"invalid UTF-8", "{\"a\":\"\xFF\"}", Json::object()},
      {"other shapes are kept", "{\"x\":[1,2],\"y\":\"text\"}",
       Json{{"x", {1, 2}}, {"y", "text"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_saved_networks(c.bytes), c.table) << c.name;
}

// The settings are JSON text stored as a string, so their quotes are escaped twice: a"b is a\"b in
// the settings and a\\\"b in the table. The expected text also fixes the key order, with allowDNS
// before name although name was given first.
TEST(SavedNetworks, NameWithQuotesAndBackslashesRoundTrips) {
  const SavedNetwork network{"0123456789abcdef", "my \"net\" \\\\server\\share\n",
                             *compact_json(Json{{"name", "a\"b"}, {"allowDNS", false}})};
  const Json table = {{network.id, saved_network_record(network)}};
  const std::string text = *compact_json(table);
  EXPECT_EQ(text,
            R"({"0123456789abcdef":{"id":"0123456789abcdef",)"
            R"("name":"my \"net\" \\\\server\\share\n",)"
            R"("settings":"{\"allowDNS\":false,\"name\":\"a\\\"b\"}"}})");
  const Json back = parse_saved_networks(text);
  EXPECT_EQ(back, table);
  EXPECT_EQ(back[network.id]["name"], network.name);
}

// Every 16 digits close one ID and start a fresh run, so IDs do not overlap. In
// "01234567-89abcdef01234567" the dash discards the first eight digits, and the sixteen after it
// make the ID. The binary row passes its length, 2 + 16 + 1 = 19, because its first byte is zero
// and would otherwise end the string.
TEST(LegacyImport, ScansRunsOfLowerCaseHex) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"two IDs in a 32-digit run", "0123456789abcdeffedcba9876543210",
       {"0123456789abcdef", "fedcba9876543210"}},
      {"two lines", "0123456789abcdef\nfedcba9876543210\n",
       {"0123456789abcdef", "fedcba9876543210"}},
      {"upper case gives none", "0123456789ABCDEF", {}},
      {"15 digits give none", "0123456789abcde", {}},
      {"a break empties the run", "01234567-89abcdef01234567", {"89abcdef01234567"}},
      {"remainder after 16 needs 16 more", "0123456789abcdef0123456789abcde", {"0123456789abcdef"}},
      {"binary around", std::string("\x00\x01" "aaaaaaaaaaaaaaaa\xFF", 19), {"aaaaaaaaaaaaaaaa"}},
  };
  for (const Case& c : cases) EXPECT_EQ(scan_legacy_ids(c.bytes), c.ids) << c.name;
}

// The repeated ID collapses into one record, and the records come out ordered by ID, not in the
// order they were found.
TEST(LegacyImport, WritesOneRecordPerIdAndAnEmptyObjectForNone) {
  EXPECT_EQ(legacy_networks_text("fedcba9876543210 0123456789abcdef fedcba9876543210"),
            R"({"0123456789abcdef":{"id":"0123456789abcdef"},)"
            R"("fedcba9876543210":{"id":"fedcba9876543210"}})");
  EXPECT_EQ(legacy_networks_text("nothing here"), "{}");
}

// The first argument wins when present, then the second. With neither, the path is still rooted at
// C:, and the doubled backslash after the drive belongs to the expected text.
TEST(SavedNetworks, HomeFolderFallsBackInOrder) {
  EXPECT_EQ(home_folder("C:\\users\\me", "\\users\\other"), "C:\\users\\me");
  EXPECT_EQ(home_folder(std::nullopt, "\\users\\other"), "\\users\\other");
  EXPECT_EQ(user_data_dir_for(home_folder(std::nullopt, std::nullopt)),
            "C:\\\\AppData\\Local\\Quorvane");
}

}  // namespace
}  // namespace kestrane
