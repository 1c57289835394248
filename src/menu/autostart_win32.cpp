/*
 * Reads, repairs and toggles the Run value that starts the tray at login. The registry is the
 * source of truth, and an atomic flag caches whether the value existed at the last check, so the
 * menu can ask without touching the registry. Both public operations go through check_autostart,
 * which refreshes that flag; a toggle checks before it decides and again after it has written.
 */
#include "menu/autostart.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/environment_win32.h"
#include "base/handle_win32.h"
#include "base/utf.h"
#include "base/wide_win32.h"

namespace kestrane {
namespace {

std::atomic<bool> g_autostart_enabled{false};

// The value as text, or nullopt when it is missing, unreadable or of a non-text type.
std::optional<std::string> read_run_value() {
  HKEY raw = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, widen(kRunKey).c_str(), 0, KEY_READ, &raw) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  const UniqueRegKey key(raw);
  const std::wstring name = widen(kRunValueName);
  std::vector<BYTE> data(2048);
  DWORD type = 0;
  DWORD size = static_cast<DWORD>(data.size());
  LSTATUS status = RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, data.data(), &size);
  // The first buffer was too small and size now holds the bytes needed, so a second read with that
  // size follows.
  if (status == ERROR_MORE_DATA) {
    data.resize(size);
    status = RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, data.data(), &size);
  }
  if (status != ERROR_SUCCESS) return std::nullopt;
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return std::nullopt;

  // Size counts bytes: 10 bytes give 5 units, and an odd last byte is dropped.
  std::u16string units(size / 2, u'\0');
  std::memcpy(units.data(), data.data(), units.size() * 2);
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  // Runs after the trailing NULs are gone, so just the separators between strings become line
  // breaks: "a", NUL, "b", NUL, NUL reads as "a\nb".
  if (type == REG_MULTI_SZ) {
    for (char16_t& c : units) {
      if (c == u'\0') c = u'\n';
    }
  }
  return utf16_to_utf8_lossy(units);
}

bool is_existing_file(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

UniqueRegKey create_run_key() {
  HKEY raw = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, widen(kRunKey).c_str(), 0, nullptr,
                      REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &raw,
                      nullptr) != ERROR_SUCCESS) {
    return UniqueRegKey();
  }
  return UniqueRegKey(raw);
}

void write_run_value(HKEY key, const std::string& path) {
  const std::wstring data = widen(path);
  // The length is in bytes and includes the terminator: a path of 4 units is written as 10 bytes.
  RegSetValueExW(key, widen(kRunValueName).c_str(), 0, REG_SZ,
                 reinterpret_cast<const BYTE*>(data.c_str()),
                 static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

bool autostart_enabled() { return g_autostart_enabled.load(); }

void check_autostart() {
  const std::optional<std::string> value = read_run_value();
  g_autostart_enabled.store(value.has_value());
  // An empty value counts as enabled but is left as it is.
  if (!value || value->empty() || is_existing_file(*value)) return;
  for (std::string_view candidate : kAutostartRepairCandidates) {
    if (!is_existing_file(std::string(candidate))) continue;
    if (UniqueRegKey key = create_run_key()) write_run_value(key.get(), std::string(candidate));
    return;
  }
}

void toggle_autostart(const SharedFlag& changed_flag) {
  // The cached flag may be stale, so the choice between deleting and writing rests on a fresh
  // read.
  check_autostart();
  UniqueRegKey key = create_run_key();
  if (!key) {
    check_autostart();
    changed_flag->store(true);
    return;
  }
  if (autostart_enabled()) {
    RegDeleteValueW(key.get(), widen(kRunValueName).c_str());
  } else if (const std::optional<std::string> exe = own_executable_path()) {
    // Without our own path there is nothing sensible to write; the entry stays unchecked.
    write_run_value(key.get(), *exe);
  }
  key.reset();
  // Reads back what is really there, so a failed write or delete does not show as done.
  check_autostart();
  changed_flag->store(true);
}

}  // namespace kestrane
