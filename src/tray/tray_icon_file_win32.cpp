#include <windows.h>

#include <span>
#include <string>

#include "base/environment_win32.h"
#include "base/fatal.h"
#include "base/handle_win32.h"
#include "base/utf.h"
#include "tray/tray_icon_file.h"
#include "tray/tray_icon_data.h"

namespace kestrane {

namespace {

std::string write_icon_file(const std::wstring& name, std::span<const unsigned char> bytes) {
  const std::wstring path = temp_directory() + name;
  // Rewritten on every call, so an icon file deleted while the tray runs comes back.
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file) {
    DWORD written = 0;
    WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
  const std::optional<std::string> utf8 = utf16_to_utf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(path.data()), path.size()));
  if (!utf8) fatal_error("temporary directory path is not valid Unicode");
  return *utf8;
}

}  // namespace

std::string write_tray_icon() { return write_icon_file(L"quorvane-tray-icon.ico", kTrayIcon); }

std::string write_tray_state_icon(TrayIconState state, TrayIconTheme theme) {
  struct Variant {
    const wchar_t* name;
    std::span<const unsigned char> bytes;
  };
  // One file per state and theme: the path tells the native layer which icon to load, and
  // the executable's own icon file stays as it is for notifications.
  const Variant variants[3][3] = {
      {{L"quorvane-tray-icon-waiting-light.ico", kTrayIcon_waiting_light},
       {L"quorvane-tray-icon-connected-light.ico", kTrayIcon_connected_light},
       {L"quorvane-tray-icon-attention-light.ico", kTrayIcon_attention_light}},
      {{L"quorvane-tray-icon-waiting-dark.ico", kTrayIcon_waiting_dark},
       {L"quorvane-tray-icon-connected-dark.ico", kTrayIcon_connected_dark},
       {L"quorvane-tray-icon-attention-dark.ico", kTrayIcon_attention_dark}},
      {{L"quorvane-tray-icon-waiting-contrast.ico", kTrayIcon_waiting_contrast},
       {L"quorvane-tray-icon-connected-contrast.ico", kTrayIcon_connected_contrast},
       {L"quorvane-tray-icon-attention-contrast.ico", kTrayIcon_attention_contrast}},
  };
  const Variant& v = variants[static_cast<int>(theme)][static_cast<int>(state)];
  return write_icon_file(v.name, v.bytes);
}

}  // namespace kestrane
