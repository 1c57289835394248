// Reads a shortcut back for the installer tests: prints its target, working folder and
// application user model ID as UTF-8 lines, "target=...", "directory=..." and "app_id=...",
// then "app_id_from=shell" or "app_id_from=file". Exit status 1 when the link cannot be
// loaded.
//
// The ID is asked of the shell's link object (IShellLinkW + IPropertyStore) first. Where
// the shell cannot answer (Wine's link object has no GetValue), the property-store block of
// the file is decoded here, independently of the code that wrote it.

#include <windows.h>

#include <shellapi.h>

#include <objbase.h>
#include <propkey.h>
#include <propvarutil.h>
#include <shobjidl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/wide_win32.h"

#include "com_owners.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t u32(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

std::uint16_t u16(const Bytes& b, std::size_t at) {
  std::uint16_t v = 0;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

std::optional<std::size_t> skip_to_extra_data(const Bytes& b) {
  if (b.size() < 0x4C) return std::nullopt;
  const std::uint32_t flags = u32(b, 0x14);
  std::size_t at = 0x4C;
  auto fits = [&](std::size_t n) { return at + n <= b.size(); };
  if (flags & 0x1) {
    if (!fits(2)) return std::nullopt;
    at += 2 + u16(b, at);
  }
  if (flags & 0x2) {
    if (!fits(4)) return std::nullopt;
    at += u32(b, at);
  }
  const std::size_t unit = (flags & 0x80) ? 2 : 1;
  for (std::uint32_t bit : {0x4u, 0x8u, 0x10u, 0x20u, 0x40u}) {
    if (!(flags & bit)) continue;
    if (!fits(2)) return std::nullopt;
    at += 2 + unit * u16(b, at);
  }
  return fits(0) ? std::optional<std::size_t>(at) : std::nullopt;
}

// The VT_LPWSTR value (format ID, property ID) of the file's property-store blocks.
std::optional<std::wstring> app_id_from_file(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  const Bytes b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto at = skip_to_extra_data(b);
  if (!at) return std::nullopt;
  for (std::size_t block = *at; block + 8 <= b.size();) {
    const std::uint32_t block_size = u32(b, block);
    if (block_size < 8 || block + block_size > b.size()) break;
    if (u32(b, block + 4) == 0xA0000009) {
      const std::size_t end = block + block_size;
      for (std::size_t storage = block + 8; storage + 24 <= end;) {
        const std::uint32_t storage_size = u32(b, storage);
        if (storage_size < 24 || storage + storage_size > end) break;
        GUID fmtid;
        std::memcpy(&fmtid, b.data() + storage + 8, sizeof fmtid);
        for (std::size_t value = storage + 24; value + 17 <= storage + storage_size;) {
          const std::uint32_t value_size = u32(b, value);
          if (value_size < 17 || value + value_size > storage + storage_size) break;
          const std::uint32_t chars = u32(b, value + 13);
          if (IsEqualGUID(fmtid, PKEY_AppUserModel_ID.fmtid) &&
              u32(b, value + 4) == PKEY_AppUserModel_ID.pid && u16(b, value + 9) == VT_LPWSTR &&
              chars > 0 && 17 + 2 * static_cast<std::size_t>(chars) <= value_size) {
            std::wstring text(chars - 1, L'\0');
            std::memcpy(text.data(), b.data() + value + 17, 2 * (chars - 1));
            return text;
          }
          value += value_size;
        }
        storage += storage_size;
      }
    }
    block += block_size;
  }
  return std::nullopt;
}

}  // namespace

// Test programs are linked with a plain main; the UTF-16 arguments come from the
// command line itself.
int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return 2;
  if (argc != 2) {
    std::fputs("usage: installer_lnk_reader LINK_PATH\n", stderr);
    return 2;
  }
  const std::wstring path = argv[1];
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  ComPtr<IShellLinkW> link;
  ComPtr<IPersistFile> file;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(link.out()))) ||
      FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.out()))) ||
      FAILED(file->Load(path.c_str(), STGM_READ))) {
    std::fputs("installer_lnk_reader: cannot load the link\n", stderr);
    return 1;
  }
  wchar_t target[MAX_PATH] = {};
  if (FAILED(link->GetPath(target, MAX_PATH, nullptr, 0))) target[0] = L'\0';
  std::printf("target=%s\n", kestrane::narrow(target).c_str());
  wchar_t directory[MAX_PATH] = {};
  if (FAILED(link->GetWorkingDirectory(directory, MAX_PATH))) directory[0] = L'\0';
  std::printf("directory=%s\n", kestrane::narrow(directory).c_str());

  std::optional<std::wstring> app_id;
  const char* from = "shell";
  ComPtr<IPropertyStore> store;
  PROPVARIANT value;
  PropVariantInit(&value);
  if (SUCCEEDED(link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(store.out()))) &&
      SUCCEEDED(store->GetValue(PKEY_AppUserModel_ID, &value)) && value.vt == VT_LPWSTR) {
    app_id = value.pwszVal;
  } else {
    app_id = app_id_from_file(path);
    from = "file";
  }
  PropVariantClear(&value);
  std::printf("app_id=%s\napp_id_from=%s\n", app_id ? kestrane::narrow(*app_id).c_str() : "",
              from);
  return 0;
}
