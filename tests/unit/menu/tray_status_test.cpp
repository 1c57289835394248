/*
 * Checks how the tray icon's state, tooltip and colour theme are worked out from plain inputs. The
 * status tests feed tray_status either a flag with a list of status texts or a StateView read from
 * a fixture's client, so both routes must agree on what counts as a network. One test reads a
 * view, changes the client, then builds the menu and status from the older view. The theme and
 * tooltip-cutting tests are tables of inputs and expected results that need no client.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/utf.h"
#include "menu/tray_status.h"
#include "menu_fixture.h"

namespace kestrane {
namespace {

using testing::MenuFixture;

TEST(TrayStatus, StateAndTooltipFollowTheServiceAndTheNetworks) {
  struct Case {
    const char* name;
    bool connected;
    std::vector<std::string> statuses;
    TrayIconState icon;
    const char* tooltip;
  };
  // The connection flag is decided first: offline gives Waiting even with a denied network listed.
  // Online, the match with "OK" is exact, so in the last row "ok" counts with two others as 3 of
  // 4. At zero the last clause is left out.
  const Case cases[] = {
      {"service away, whatever was known", false, {"OK", "ACCESS_DENIED"},
       TrayIconState::Waiting, "Kestrane — 正在等待 Quorvane 核心服务"},
      {"connected, nothing joined", true, {}, TrayIconState::Connected,
       "Kestrane — 已连接，未加入网络"},
      {"connected, all OK", true, {"OK", "OK", "OK"}, TrayIconState::Connected,
       "Kestrane — 已连接，3 个网络"},
      {"one denied among three", true, {"OK", "ACCESS_DENIED", "OK"}, TrayIconState::Attention,
       "Kestrane — 已连接，3 个网络，1 个网络需要处理"},
      {"anything but OK counts, case included", true,
       {"AUTHENTICATION_REQUIRED", "ok", "REQUESTING_CONFIGURATION", "OK"},
       TrayIconState::Attention, "Kestrane — 已连接，4 个网络，3 个网络需要处理"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrayStatus status = tray_status(c.connected, c.statuses);
    EXPECT_EQ(status.icon, c.icon);
    EXPECT_EQ(status.tooltip, c.tooltip);
  }
}

TEST(TrayStatus, ReadsTheSameNetworksAsTheMenu) {
  MenuFixture f;
  EXPECT_EQ(tray_status(read_state_view(f.state)).icon, TrayIconState::Waiting) << "a new client is offline";

  // Only objects with a text id are networks; one without a status is still being set up.
  f.connect(Json::object(),
            Json::array({{{"id", "1111111111111111"}, {"status", "OK"}},
                         {{"id", "2222222222222222"}},
                         {{"status", "ACCESS_DENIED"}},
                         7}));
  // Of the four entries, the one without an id and the bare 7 are dropped, leaving 2; the one
  // without a status counts as not OK, hence 1.
  EXPECT_EQ(tray_status(read_state_view(f.state)),
            (TrayStatus{TrayIconState::Attention, "Kestrane — 已连接，2 个网络，1 个网络需要处理"}));

  // Index 1 is the second entry, which had no status until now.
  f.set_network_status(1, "OK");
  EXPECT_EQ(tray_status(read_state_view(f.state)),
            (TrayStatus{TrayIconState::Connected, "Kestrane — 已连接，2 个网络"}));

  // Only the online flag changes and the answers stay, so Waiting cannot come from an emptied
  // list.
  f.with_client(testing::go_offline);
  EXPECT_EQ(tray_status(read_state_view(f.state)).icon, TrayIconState::Waiting);
}

// A poll that lands between the parts of one redraw changes none of them: the menu and the
// status are made from the view read once, not from the client as it is by then.
TEST(TrayStatus, MenuAndStatusOfOneRedrawComeFromOneRead) {
  MenuFixture f;
  f.connect({{"address", "89e92ceee5"}},
            Json::array({{{"id", "1111111111111111"}, {"status", "OK"}, {"name", "一"}}}));
  // Must be read before the second connect; the checks below fail if the view still follows the
  // client.
  const StateView view = read_state_view(f.state);

  f.connect({{"address", "0000000001"}},
            Json::array({{{"id", "1111111111111111"}, {"status", "OK"}, {"name", "一"}},
                         {{"id", "2222222222222222"}, {"status", "ACCESS_DENIED"}}}));

  EXPECT_EQ(tray_status(view), (TrayStatus{TrayIconState::Connected, "Kestrane — 已连接，1 个网络"}));
  std::vector<std::string> lines;
  testing::render(build_menu(*f.actions, view), lines);
  const auto shows = [&](const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  // The address differs between the two states, so it shows which one the menu used; the first
  // network's id is in both.
  EXPECT_TRUE(shows("89e92ceee5"));
  EXPECT_TRUE(shows("1111111111111111"));
  EXPECT_FALSE(shows("2222222222222222"));
  EXPECT_EQ(tray_status(read_state_view(f.state)).icon, TrayIconState::Attention)
      << "the next redraw reads the new state";
}

TEST(TrayIconTheme, HighContrastWinsAndNoValueMeansADarkTaskbar) {
  struct Case {
    const char* name;
    bool high_contrast;
    std::optional<uint32_t> light_value;
    TrayIconTheme theme;
  };
  // The value 2 rules out a test for exactly 1, and a missing value gives the same result as 0.
  const Case cases[] = {
      {"light taskbar", false, 1, TrayIconTheme::Light},
      {"any non-zero value is light", false, 2, TrayIconTheme::Light},
      {"dark taskbar", false, 0, TrayIconTheme::Dark},
      {"no value: Windows 10 1809 and older, dark", false, std::nullopt, TrayIconTheme::Dark},
      {"high contrast over a light taskbar", true, 1, TrayIconTheme::Contrast},
      {"high contrast without a value", true, std::nullopt, TrayIconTheme::Contrast},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tray_icon_theme(c.high_contrast, c.light_value), c.theme);
  }
}

TEST(CutTooltip, KeepsAtMost127Utf16UnitsAndWholeCharacters) {
  const auto units = [](const std::string& s) { return utf8_to_utf16(s).size(); };
  std::string chinese;
  // Each of these characters is three bytes in UTF-8 but one UTF-16 unit, so substr(0, n * 3)
  // keeps n whole characters.
  for (int i = 0; i < 200; ++i) chinese += "网";
  const std::string rocket = "\xF0\x9F\x9A\x80";  // two UTF-16 units

  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // After 126 units a pair would reach 128, so it is dropped and the text ends at 126, without the
  // next character filling the gap. After 125 it reaches exactly 127 and stays.
  const Case cases[] = {
      {"short text is unchanged", "Kestrane — 已连接", "Kestrane — 已连接"},
      {"Chinese cut after the 127th character", chinese, chinese.substr(0, 127 * 3)},
      {"exactly 127 units stay", chinese.substr(0, 127 * 3), chinese.substr(0, 127 * 3)},
      {"a pair that would straddle the limit goes whole",
       chinese.substr(0, 126 * 3) + rocket + "网", chinese.substr(0, 126 * 3)},
      {"a pair that ends on the limit stays", chinese.substr(0, 125 * 3) + rocket + "网",
       chinese.substr(0, 125 * 3) + rocket},
      {"invalid bytes count as one replacement each", std::string(130, '\xFF'),
       [] {
         std::string r;
         // 130 bad bytes become 127 replacement characters of three bytes each, so the cut text
         // can be longer in bytes than its input.
         for (int i = 0; i < 127; ++i) r += "\xEF\xBF\xBD";
         return r;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cut = cut_tooltip(c.text);
    EXPECT_EQ(cut, c.expected);
    // At most, not equal: short texts and a dropped pair end below the limit.
    EXPECT_LE(units(cut), kTooltipUnits);
  }
}

}  // namespace
}  // namespace kestrane
