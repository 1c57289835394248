#include <windows.h>

#include <string>

#include "core/fatal.h"
#include "core/handle_win32.h"
#include "core/utf.h"
#include "tray/tray_host.h"
#include "tray/tray_icon_data.h"

namespace kestrane {

namespace {

// With a trailing backslash, as the system reports it.
std::wstring temp_directory() {
  std::wstring buffer(GetTempPathW(0, nullptr), L'\0');
  const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  buffer.resize(length < buffer.size() ? length : 0);
  return buffer;
}

}  // namespace

std::string write_tray_icon() {
  const std::wstring path = temp_directory() + L"quorvane-tray-icon.ico";
  // Rewritten on every call, so an icon file deleted while the tray runs comes back.
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file) {
    DWORD written = 0;
    WriteFile(file.get(), kTrayIcon.data(), static_cast<DWORD>(kTrayIcon.size()), &written,
              nullptr);
  }
  const std::optional<std::string> utf8 = utf16_to_utf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(path.data()), path.size()));
  if (!utf8) fatal_error("temporary directory path is not valid Unicode");
  return *utf8;
}

}  // namespace kestrane
