/*
 * Checks what the tray shows for the service state, the taskbar theme, the DPI and sign-on notices
 * by looking at the calls that reach the shell. The fixture installs record_shell_call, which
 * copies each call into the shared g_calls; a test then sends a message to the tray's hidden
 * window or calls a tray function, and reads the newest matching record. Icons are compared by
 * pixels: icon_pixels reads the one shown, while variant_pixels and image_pixels decode the
 * expected one from embedded .ico bytes. Tests that write the real theme value must first
 * construct a ThemeValue, which remembers what to put back.
 */
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/tray_status_win32.h"
#include "base/wide_win32.h"
#include "menu/tray_status.h"
#include "tests/unit/menu/menu_fixture.h"
#include "tray/tray_host.h"
#include "tray/tray_icon_file.h"
#include "tray/tray_icon_data.h"
#include "tray_test_support.h"

namespace kestrane {
namespace {

using testing::MenuFixture;
using test::tray_window;

// What the tray layer handed to the shell, call by call. The shell's own answer is not
// what these tests are about, so every call counts as accepted.
struct ShellCall {
  DWORD message;
  // Copied by value, so flags, tooltip and balloon text stay as they were at the call. hIcon is
  // still just a handle: its pixels can be read only while the tray keeps that icon.
  NOTIFYICONDATAW data;
};
// Global because the shell hook is a plain function pointer. SetUp empties it; a later push_back
// can move the records, so a pointer from last_call is good only until the next shell call.
std::vector<ShellCall> g_calls;

// Records first, then passes the call on to the real shell and drops its result, so the tests run
// the same with or without a taskbar to accept the icon.
int record_shell_call(unsigned long message, void* data) {
  auto* icon_data = static_cast<NOTIFYICONDATAW*>(data);
  g_calls.push_back({static_cast<DWORD>(message), *icon_data});
  Shell_NotifyIconW(static_cast<DWORD>(message), icon_data);
  return 1;
}

// The 32-bit pixels of an icon's colour image, to tell the icons apart.
std::vector<unsigned char> icon_pixels(HICON icon) {
  std::vector<unsigned char> pixels;
  ICONINFO info{};
  // GetIconInfo creates two new bitmaps that the caller owns, hence the two DeleteObject calls
  // below. A null or unreadable icon gives an empty vector.
  if (icon == nullptr || !GetIconInfo(icon, &info)) return pixels;
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = bitmap.bmWidth;
  // A positive height asks for bottom-up rows, so the vector starts with the lowest line of the
  // icon.
  format.bmiHeader.biHeight = bitmap.bmHeight;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  // At 32 bits a pixel the rows need no padding: a 16 x 16 icon takes 16 * 16 * 4 = 1024 bytes.
  pixels.resize(static_cast<size_t>(bitmap.bmWidth) * bitmap.bmHeight * 4);
  HDC dc = GetDC(nullptr);
  GetDIBits(dc, info.hbmColor, 0, bitmap.bmHeight, pixels.data(), &format, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return pixels;
}

// Takes the width from the colour bitmap, since an icon handle has no size to ask for directly.
// Gives 0 when there is no icon.
int icon_width(HICON icon) {
  ICONINFO info{};
  if (icon == nullptr || !GetIconInfo(icon, &info)) return 0;
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return bitmap.bmWidth;
}

// The pixels of the image of exactly `size` px in an .ico file, decoded on its own: what the
// tray must show at that size, rather than a neighbouring size scaled.
std::vector<unsigned char> image_pixels(std::span<const unsigned char> ico, int size) {
  // The image count is a little-endian word at bytes 4 and 5 of the file: 05 00 means 5 images.
  const int count = ico[4] | ico[5] << 8;
  for (int i = 0; i < count; ++i) {
    // The directory follows the 6-byte header in entries of 16 bytes, so entry 2 starts at byte
    // 38.
    const unsigned char* entry = ico.data() + 6 + 16 * i;
    // The width is a single byte, in which 0 stands for 256. The first entry of the wanted width
    // is used.
    if ((entry[0] == 0 ? 256 : entry[0]) != size) continue;
    // Little-endian length of the image: 68 04 00 00 gives 0x468 = 1128 bytes. The top byte is
    // widened to DWORD first so that its shift by 24 stays unsigned.
    const DWORD bytes = entry[8] | entry[9] << 8 | entry[10] << 16 | DWORD{entry[11]} << 24;
    const DWORD offset = entry[12] | entry[13] << 8 | entry[14] << 16 | DWORD{entry[15]} << 24;
    // Takes the bare image without the file's directory. The wanted size equals the image's own,
    // so nothing is scaled.
    HICON icon = CreateIconFromResourceEx(const_cast<unsigned char*>(ico.data()) + offset,
                                          bytes, TRUE, 0x00030000, size, size, 0);
    std::vector<unsigned char> pixels = icon_pixels(icon);
    if (icon) DestroyIcon(icon);
    return pixels;
  }
  // A size the file does not hold gives an empty vector.
  return {};
}

// The small icon the tray loads from the embedded bytes of one variant.
std::vector<unsigned char> variant_pixels(std::span<const unsigned char> bytes) {
  wchar_t temp[MAX_PATH + 1];
  // GetTempPathW returns the length it wrote, which becomes the string's length; the path already
  // ends in a backslash.
  const std::wstring path =
      std::wstring(temp, GetTempPathW(MAX_PATH + 1, temp)) + L"变体 对照.ico";
  // Opened without sharing and replacing any leftover file, so it must be closed before
  // ExtractIconExW can read it.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  HICON icon = nullptr;
  // Asks for the small icon only. The handle belongs to the caller, and stays null if the file
  // yields no icon.
  ExtractIconExW(path.c_str(), 0, nullptr, &icon, 1);
  std::vector<unsigned char> pixels = icon_pixels(icon);
  if (icon) DestroyIcon(icon);
  DeleteFileW(path.c_str());
  return pixels;
}

const wchar_t kPersonalize[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// The user's own theme value, put back when the test ends.
class ThemeValue {
 public:
  // A value that does not exist leaves saved_ empty, so the destructor deletes the value again
  // instead of writing a 0.
  ThemeValue() {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, kPersonalize, L"SystemUsesLightTheme", RRF_RT_REG_DWORD,
                     nullptr, &value, &size) == ERROR_SUCCESS) {
      saved_ = value;
    }
  }
  // Runs on an early return from a failed ASSERT as well, so the user's theme does not stay
  // changed.
  ~ThemeValue() { set(saved_); }
  // Writes the value, or deletes it for nullopt. Static, and it leaves saved_ alone, so a test can
  // call it repeatedly while its ThemeValue is alive.
  static void set(std::optional<DWORD> value) {
    if (value) {
      RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"SystemUsesLightTheme", REG_DWORD,
                      &*value, sizeof *value);
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"SystemUsesLightTheme");
    }
  }

 private:
  std::optional<DWORD> saved_;
};

class TrayStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::drain_messages();
    g_calls.clear();
    // Installed before the host exists, so that calls made while the host starts are recorded too.
    tray_set_shell_notify(&record_shell_call);
    TrayHooks hooks{};
    // The hooks keep a pointer into f_, so f_ has to outlive the host.
    hooks.context = &f_.state;
    hooks.theme_change = &taskbar_theme_changed;
    host_ = std::make_unique<TrayHost>(write_tray_icon(), Menu{MenuItem::entry("x")}, hooks);
  }
  void TearDown() override {
    // The host goes first, while the recorder is still installed; the queue is drained last so
    // that messages from the teardown do not reach the next test.
    host_.reset();
    tray_set_shell_notify(nullptr);
    test::drain_messages();
  }

  // One pass of the tray loop's redraw: status first, then the menu with the state's icon.
  std::string redraw() {
    const std::string path = show_tray_status(read_state_view(f_.state));
    update_tray(*host_, path, Menu{MenuItem::entry("x")});
    return path;
  }

  // The tooltip and icon of the last call that changed the icon.
  const NOTIFYICONDATAW* last_modify() const { return last_call(NIM_MODIFY); }

  // Searches from the newest record back and skips calls without NIF_ICON, such as ones that
  // change just the text. Null when nothing matches.
  const NOTIFYICONDATAW* last_call(DWORD message) const {
    for (auto it = g_calls.rbegin(); it != g_calls.rend(); ++it) {
      if (it->message == message && (it->data.uFlags & NIF_ICON)) return &it->data;
    }
    return nullptr;
  }

  // Declared before host_, so it is destroyed after it.
  MenuFixture f_;
  std::unique_ptr<TrayHost> host_;
};

TEST_F(TrayStatusTest, TooltipAndIconFollowTheServiceAndTheNetworks) {
  ThemeValue theme;
  // Fixes the taskbar to light, which is why the cases expect the -light files whatever the user
  // has set.
  ThemeValue::set(1);
  const Json ok = {{"id", "1111111111111111"}, {"status", "OK"}};
  const Json denied = {{"id", "2222222222222222"}, {"status", "ACCESS_DENIED"}};
  // The cases are steps of one story: each arrange works on the client as the step before left it,
  // so their order matters.
  struct Case {
    const char* name;
    std::function<void(ServiceClient&)> arrange;
    std::wstring tooltip;
    std::span<const unsigned char> icon;
    const char* file;
  };
  const Case cases[] = {
      {"service away", [](ServiceClient&) {}, L"Kestrane — 正在等待 Quorvane 核心服务",
       kTrayIcon_waiting_light, "quorvane-tray-icon-waiting-light.ico"},
      {"connected, none joined",
       [](ServiceClient& c) {
         testing::connect(c, "t", {{"status", Json::object()}, {"network", Json::array()}});
       },
       L"Kestrane — 已连接，未加入网络", kTrayIcon_connected_light,
       "quorvane-tray-icon-connected-light.ico"},
      {"two joined, one denied",
       [&](ServiceClient& c) {
         testing::ServiceClientAccess::set_answer(c, "network", Json::array({ok, denied}));
       },
       L"Kestrane — 已连接，2 个网络，1 个网络需要处理", kTrayIcon_attention_light,
       "quorvane-tray-icon-attention-light.ico"},
      {"the denied one is OK again",
       [&](ServiceClient& c) {
         // Index 1 is the denied network of the previous step. With it at OK the count stays 2 and
         // the part about networks needing attention goes.
         testing::change_answer(c, "network", [](Json& n) { n[1]["status"] = "OK"; });
       },
       L"Kestrane — 已连接，2 个网络", kTrayIcon_connected_light,
       "quorvane-tray-icon-connected-light.ico"},
      {"service gone again", [](ServiceClient& c) { testing::go_offline(c); },
       L"Kestrane — 正在等待 Quorvane 核心服务", kTrayIcon_waiting_light,
       "quorvane-tray-icon-waiting-light.ico"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f_.with_client(c.arrange);
    const std::string path = redraw();
    // The leading backslash makes the whole file name count, not just its ending.
    EXPECT_TRUE(path.ends_with(std::string("\\") + c.file)) << path;

    const NOTIFYICONDATAW* shown = last_modify();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->uFlags & NIF_TIP);
    EXPECT_EQ(std::wstring(shown->szTip), c.tooltip);
    EXPECT_EQ(icon_pixels(shown->hIcon), variant_pixels(c.icon));
    wchar_t title[256] = {};
    GetWindowTextW(tray_window(), title, 256);
    EXPECT_EQ(std::wstring(title), c.tooltip);
  }
  // Guards the comparisons above: if two variants decoded to the same pixels, a wrong icon would
  // pass unnoticed.
  EXPECT_NE(variant_pixels(kTrayIcon_waiting_light), variant_pixels(kTrayIcon_connected_light));
  EXPECT_NE(variant_pixels(kTrayIcon_connected_light), variant_pixels(kTrayIcon_attention_light));
}

TEST_F(TrayStatusTest, LongTooltipIsCutAt127UnitsBetweenCharacters) {
  // Each of these characters is three bytes in UTF-8 but one UTF-16 unit, so a cut counted in
  // bytes would come out wrong.
  std::string chinese;
  for (int i = 0; i < 200; ++i) chinese += "网";
  std::string before_pair;
  // 126 units plus a surrogate pair make 128. A cut at 127 would keep half of the pair, so the
  // whole pair has to go and 126 units remain.
  for (int i = 0; i < 126; ++i) before_pair += "络";
  struct Case {
    const char* name;
    std::string text;
    std::wstring shown;
  };
  const Case cases[] = {
      {"already cut by the status", cut_tooltip(chinese), std::wstring(127, L'网')},
      {"cut by the tray layer itself", chinese, std::wstring(127, L'网')},
      {"never inside a surrogate pair", before_pair + "\xF0\x9F\x9A\x80",
       std::wstring(126, L'络')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_tray_tooltip(c.text);
    // back() must not be called on an empty vector. The newest record is read directly, because
    // last_modify would pass over a call without NIF_ICON.
    ASSERT_FALSE(g_calls.empty());
    EXPECT_EQ(g_calls.back().message, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_EQ(std::wstring(g_calls.back().data.szTip), c.shown);
  }
}

TEST_F(TrayStatusTest, TaskbarThemeIsReadAndFollowedWhileRunning) {
  ThemeValue theme;
  f_.connect(Json::object(), Json::array());

  struct Case {
    const char* name;
    std::optional<DWORD> value;
    const char* suffix;
  };
  const Case cases[] = {
      {"dark taskbar", 0, "-connected-dark.ico"},
      {"light taskbar", 1, "-connected-light.ico"},
      {"no value: Windows 10 1809 and older, dark", std::nullopt, "-connected-dark.ico"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThemeValue::set(c.value);
    // Cleared first, so a set flag afterwards comes from this message. SendMessageW returns only
    // when the window has handled it.
    f_.state.changed_flag->store(false);
    SendMessageW(tray_window(), WM_SETTINGCHANGE, 0,
                 reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
    EXPECT_TRUE(f_.state.changed_flag->exchange(false)) << "the tray redraws for the new theme";
    EXPECT_TRUE(redraw().ends_with(c.suffix));
  }

  // High contrast switched, or the system colours changed (the contrast icon is drawn in
  // them): the icon is redrawn as well.
  for (const auto& [message, wparam] : {std::pair<UINT, WPARAM>{WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST},
                                        std::pair<UINT, WPARAM>{WM_SYSCOLORCHANGE, 0}}) {
    SCOPED_TRACE(message);
    SendMessageW(tray_window(), message, wparam, 0);
    EXPECT_TRUE(f_.state.changed_flag->exchange(false));
  }

  // Other settings leave the icon alone.
  SendMessageW(tray_window(), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"));
  SendMessageW(tray_window(), WM_SETTINGCHANGE, SPI_SETWORKAREA, 0);
  // The loop above left the flag clear, so it would be set here only by one of these two messages.
  EXPECT_FALSE(f_.state.changed_flag->load());
}

UINT g_dpi = USER_DEFAULT_SCREEN_DPI;
// The DPI source given to the tray. It reads g_dpi at each call, so a new value counts from the
// next time the tray asks.
unsigned test_dpi() { return g_dpi; }

TEST_F(TrayStatusTest, IconSizeFollowsTheDpiAndIsLoadedAgainWhenItChanges) {
  tray_set_icon_dpi(&test_dpi);
  // Also runs when an ASSERT leaves the test early; otherwise later tests would load their icons
  // at this test's DPI.
  struct Restore {
    ~Restore() {
      tray_set_icon_dpi(nullptr);
      g_dpi = USER_DEFAULT_SCREEN_DPI;
    }
  } restore;
  // Registering the same name gives the same message number throughout the session, so this is the
  // number the shell broadcasts.
  const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  RECT suggested = {0, 0, 100, 100};
  struct Change {
    const char* name;
    std::function<void()> send;
    DWORD shell_message;  // how the reloaded icon reaches the shell
  };
  // A restarted taskbar has lost the icon, so it must come back with NIM_ADD; the other two
  // changes modify an icon that is still there.
  const Change changes[] = {
      {"display change",
       [] { SendMessageW(tray_window(), WM_DISPLAYCHANGE, 32, MAKELPARAM(1920, 1080)); },
       NIM_MODIFY},
      {"DPI change",
       [&] {
         // Reads g_dpi when sent, after the loop has set it, not when the table is built.
         SendMessageW(tray_window(), WM_DPICHANGED, MAKEWPARAM(g_dpi, g_dpi),
                      reinterpret_cast<LPARAM>(&suggested));
       },
       NIM_MODIFY},
      {"taskbar restarted", [&] { SendMessageW(tray_window(), taskbar_created, 0, 0); }, NIM_ADD},
  };
  // The scalings Windows offers and the small-icon size the shell shows at each.
  const struct {
    UINT dpi;
    int size;
  } scalings[] = {{96, 16}, {120, 20}, {144, 24}, {192, 32}, {240, 40}};
  for (const Change& change : changes) {
    for (const auto& scaling : scalings) {
      SCOPED_TRACE(std::string(change.name) + " to " + std::to_string(scaling.dpi) + " dpi");
      // Checks the table against Windows itself: 16 px at 96 dpi becomes 16 * 120 / 96 = 20 at 120
      // dpi.
      EXPECT_EQ(GetSystemMetricsForDpi(SM_CXSMICON, scaling.dpi), scaling.size);
      g_dpi = scaling.dpi;
      // Without this an icon recorded in an earlier pass could satisfy last_call.
      g_calls.clear();
      change.send();
      const NOTIFYICONDATAW* shown = last_call(change.shell_message);
      ASSERT_NE(shown, nullptr) << "the icon was not loaded again";
      EXPECT_EQ(icon_width(shown->hIcon), scaling.size);
      EXPECT_TRUE(icon_pixels(shown->hIcon) == image_pixels(kTrayIcon, scaling.size))
          << "not the file's own image of that size";
    }
  }

  // A menu update loads it at the size of the moment too.
  g_dpi = 120;
  // The last pass ran at 240 dpi with 40 px icons, so a width of 20 can come only from this
  // update.
  update_tray(*host_, std::nullopt, Menu{MenuItem::entry("x")});
  ASSERT_NE(last_modify(), nullptr);
  EXPECT_EQ(icon_width(last_modify()->hIcon), 20);
}

TEST_F(TrayStatusTest, HighContrastIconIsDrawnInTheThemesColours) {
  const COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
  const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
  int elements[2] = {COLOR_WINDOWTEXT, COLOR_HIGHLIGHT};
  // SetSysColors changes the whole desktop, so the old colours must come back even after a failed
  // ASSERT. The array it points to is declared earlier and so lives longer.
  struct Restore {
    int* elements;
    COLORREF colours[2];
    ~Restore() {
      SetSysColors(2, elements, colours);
      tray_draw_icon_in_theme_colours(0);
    }
  } restore{elements, {text, highlight}};

  // What the mask holds, per pixel: its alpha, and whether it is the red accent.
  const std::vector<unsigned char> mask = image_pixels(kTrayIcon_attention_contrast, 16);
  ASSERT_EQ(mask.size(), 16u * 16 * 4);
  // Loads the contrast icon afresh and checks it pixel by pixel against the mask. A failed ASSERT
  // leaves just this lambda, not the test.
  const auto shown_in = [&](COLORREF want_text, COLORREF want_highlight) {
    update_tray(*host_, write_tray_state_icon(TrayIconState::Attention, TrayIconTheme::Contrast),
                Menu{MenuItem::entry("x")});
    ASSERT_NE(last_modify(), nullptr);
    const std::vector<unsigned char> pixels = icon_pixels(last_modify()->hIcon);
    ASSERT_EQ(pixels.size(), mask.size());
    int texts = 0, highlights = 0;
    // Four bytes a pixel in the order blue, green, red, alpha.
    for (size_t i = 0; i < pixels.size(); i += 4) {
      // The bitmap is bottom-up, as is what icon_pixels reads from the mask.
      EXPECT_EQ(pixels[i + 3], mask[i + 3]) << "alpha of pixel " << i / 4;
      // A fully transparent pixel has no visible colour, so its alpha is all that is compared.
      if (mask[i + 3] == 0) continue;
      const COLORREF colour = RGB(pixels[i + 2], pixels[i + 1], pixels[i]);
      // Red well above green marks the accent: 200 against 30 differs by 170, while black, white
      // and greys differ by 0 and count as text.
      const bool accent = mask[i + 2] - mask[i + 1] > 64;
      EXPECT_EQ(colour, accent ? want_highlight : want_text) << "pixel " << i / 4;
      (accent ? highlights : texts) += 1;
    }
    // Both kinds must occur, or one of the two colours would go untested.
    EXPECT_GT(texts, 0);
    EXPECT_GT(highlights, 0) << "the warning triangle";
  };

  tray_draw_icon_in_theme_colours(1);
  shown_in(text, highlight);
  // The user picks other theme colours: drawn in them at the next load.
  COLORREF chosen[2] = {RGB(255, 255, 0), RGB(0, 255, 0)};
  ASSERT_TRUE(SetSysColors(2, elements, chosen));
  shown_in(chosen[0], chosen[1]);

  // Off again: the file's own colours.
  tray_draw_icon_in_theme_colours(0);
  update_tray(*host_, write_tray_state_icon(TrayIconState::Attention, TrayIconTheme::Light),
              Menu{MenuItem::entry("x")});
  EXPECT_TRUE(icon_pixels(last_modify()->hIcon) == image_pixels(kTrayIcon_attention_light, 16));
}

TEST_F(TrayStatusTest, SignOnBalloonClickOpensTheWebLinkOnly) {
  const SignOnNotifier notify = sign_on_balloons(*f_.actions);
  const auto click = [] {
    // A balloon click arrives as the icon's callback message with the event in lParam.
    SendMessageW(tray_window(), test::kIconMessage, 0, NIN_BALLOONUSERCLICK);
  };
  const std::string web = "https://sso.example.com/登录?network=8056c2e21c000001";

  notify(sso_notice("8056c2e21c000001"), web);
  ASSERT_FALSE(g_calls.empty());
  EXPECT_TRUE(g_calls.back().data.uFlags & NIF_INFO) << "shown as the icon's balloon";
  click();
  EXPECT_EQ(f_.rec->opened_urls, (std::vector<std::string>{web}));
  // The first click used the link up, so the count stays at 1.
  click();
  EXPECT_EQ(f_.rec->opened_urls.size(), 1u) << "a click after the balloon has gone";

  notify(sso_notice("8056c2e21c000002"), "file:///C:/Windows/System32/calc.exe");
  click();
  notify_balloon("已复制网络 ID 到剪贴板。");
  click();
  EXPECT_EQ(f_.rec->opened_urls.size(), 1u) << "a file: link and other balloons open nothing";

  // Raised together, each balloon keeps its own link until its turn comes.
  const std::string second = "https://sso.example.com/登录?network=8056c2e21c000003";
  notify(sso_notice("8056c2e21c000001"), web);
  notify(sso_notice("8056c2e21c000003"), second);
  notify_balloon("已复制网络 ID 到剪贴板。");
  click();
  click();
  click();
  // The first entry is from the start of the test. The three clicks then take the balloons in the
  // order raised: web, second, and nothing for the one without a link.
  EXPECT_EQ(f_.rec->opened_urls, (std::vector<std::string>{web, web, second}));
}

}  // namespace
}  // namespace kestrane
