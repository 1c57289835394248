// shortcut_app_id: gives an existing shortcut (.lnk) an application user model ID, so the
// shell attributes the program's notifications and taskbar button to the shortcut's name
// and icon. Run by the installer from its temporary plug-in folder; never installed.
//
//   shortcut_app_id LINK_PATH APP_ID      exit 0 when the link carries the ID afterwards
//
// NSIS's CreateShortcut cannot set the ID, and doing this COM dance with System::Call
// vtable indices and hand-laid PROPVARIANTs inside the script would be unreadable and
// untestable; a small program of ours is neither.
//
// The shell's own link object (IShellLinkW + IPropertyStore) does the work where it can.
// Some shell implementations accept the property but do not save it in the file (Wine's
// returns S_OK from SetValue and writes nothing); when reading the link back does not give
// the ID, the documented property-store extra-data block is written into the file directly.

#include <windows.h>

#include <objbase.h>
#include <propkey.h>
#include <propvarutil.h>
#include <shobjidl.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "com_owners.h"

namespace {

bool load_link(const std::wstring& path, DWORD mode, ComPtr<IShellLinkW>& link,
               ComPtr<IPersistFile>& file) {
  return SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IShellLinkW, reinterpret_cast<void**>(link.out()))) &&
         SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.out()))) &&
         SUCCEEDED(file->Load(path.c_str(), mode));
}

bool set_through_shell(const std::wstring& path, const std::wstring& app_id) {
  ComPtr<IShellLinkW> link;
  ComPtr<IPersistFile> file;
  ComPtr<IPropertyStore> store;
  if (!load_link(path, STGM_READWRITE, link, file) ||
      FAILED(link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(store.out()))))
    return false;
  PROPVARIANT value;
  if (FAILED(InitPropVariantFromString(app_id.c_str(), &value))) return false;
  const bool stored = SUCCEEDED(store->SetValue(PKEY_AppUserModel_ID, value)) &&
                      SUCCEEDED(store->Commit());
  PropVariantClear(&value);
  return stored && SUCCEEDED(file->Save(path.c_str(), TRUE));
}

// What a fresh link object reads back from the file; nullopt when the shell cannot say.
std::optional<std::wstring> read_through_shell(const std::wstring& path) {
  ComPtr<IShellLinkW> link;
  ComPtr<IPersistFile> file;
  ComPtr<IPropertyStore> store;
  if (!load_link(path, STGM_READ, link, file) ||
      FAILED(link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(store.out()))))
    return std::nullopt;
  PROPVARIANT value;
  PropVariantInit(&value);
  if (FAILED(store->GetValue(PKEY_AppUserModel_ID, &value))) return std::nullopt;
  std::optional<std::wstring> text;
  if (value.vt == VT_LPWSTR && value.pwszVal) text = value.pwszVal;
  PropVariantClear(&value);
  return text;
}

// --- the file format (shell link binary format, property store data block) -------------

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kPropertyStoreSignature = 0xA0000009;
constexpr std::uint32_t kSerializedStorageVersion = 0x53505331;  // "1SPS"
constexpr std::size_t kHeaderSize = 0x4C;

std::uint32_t read_u32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void put_u16(Bytes& b, std::uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}

void put_u32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

void put_guid(Bytes& b, const GUID& g) {
  put_u32(b, g.Data1);
  put_u16(b, g.Data2);
  put_u16(b, g.Data3);
  b.insert(b.end(), std::begin(g.Data4), std::end(g.Data4));
}

// Offset of the extra-data section: after the header, the ID list, the link info and the
// string data that the header's flags announce. nullopt for a file that is cut short.
std::optional<std::size_t> extra_data_offset(const Bytes& b) {
  if (b.size() < kHeaderSize || read_u32(b, 0) != kHeaderSize) return std::nullopt;
  const std::uint32_t flags = read_u32(b, 0x14);
  std::size_t at = kHeaderSize;
  if (flags & 0x1) {  // HasLinkTargetIDList: a 16-bit size, then the list
    if (at + 2 > b.size()) return std::nullopt;
    at += 2 + (b[at] | b[at + 1] << 8);
  }
  if (flags & 0x2) {  // HasLinkInfo: a 32-bit size that counts itself
    if (at + 4 > b.size()) return std::nullopt;
    at += read_u32(b, at);
  }
  const std::size_t unit = (flags & 0x80) ? 2 : 1;  // IsUnicode
  for (std::uint32_t bit : {0x4u, 0x8u, 0x10u, 0x20u, 0x40u}) {  // name .. icon location
    if (!(flags & bit)) continue;
    if (at + 2 > b.size()) return std::nullopt;
    at += 2 + unit * (b[at] | b[at + 1] << 8);
  }
  return at <= b.size() ? std::optional<std::size_t>(at) : std::nullopt;
}

// One property-store block holding only the ID: a serialized storage for the format ID of
// PKEY_AppUserModel_ID with one VT_LPWSTR value, then the store's empty terminator.
Bytes app_id_block(const std::wstring& app_id) {
  Bytes value;
  put_u32(value, 0);  // size, patched below
  put_u32(value, PKEY_AppUserModel_ID.pid);
  value.push_back(0);  // reserved
  put_u16(value, VT_LPWSTR);
  put_u16(value, 0);  // padding
  put_u32(value, static_cast<std::uint32_t>(app_id.size() + 1));
  for (wchar_t c : app_id) put_u16(value, static_cast<std::uint16_t>(c));
  put_u16(value, 0);
  while ((value.size() - 17) % 4 != 0) value.push_back(0);  // characters padded to 4 bytes
  const auto value_size = static_cast<std::uint32_t>(value.size());
  for (int i = 0; i < 4; ++i) value[i] = (value_size >> (8 * i)) & 0xFF;

  Bytes storage;
  put_u32(storage, static_cast<std::uint32_t>(4 + 4 + 16 + value.size() + 4));
  put_u32(storage, kSerializedStorageVersion);
  put_guid(storage, PKEY_AppUserModel_ID.fmtid);
  storage.insert(storage.end(), value.begin(), value.end());
  put_u32(storage, 0);  // end of the storage's values

  Bytes block;
  put_u32(block, static_cast<std::uint32_t>(8 + storage.size() + 4));
  put_u32(block, kPropertyStoreSignature);
  block.insert(block.end(), storage.begin(), storage.end());
  put_u32(block, 0);  // end of the store
  return block;
}

// Rewrites the extra-data section with any earlier property-store block dropped and ours
// placed before the terminal block.
bool write_block_into_file(const std::wstring& path, const std::wstring& app_id) {
  Bytes b;
  {
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in) return false;
    b.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const auto start = extra_data_offset(b);
  if (!start) return false;
  Bytes out(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(*start));
  std::size_t at = *start;
  while (at + 4 <= b.size()) {
    const std::uint32_t size = read_u32(b, at);
    if (size < 8) break;  // the terminal block
    if (at + size > b.size()) return false;
    if (read_u32(b, at + 4) != kPropertyStoreSignature)
      out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                 b.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  }
  const Bytes block = app_id_block(app_id);
  out.insert(out.end(), block.begin(), block.end());
  put_u32(out, 0);  // terminal block

  std::ofstream file(path.c_str(), std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(file.flush());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Run with administrator rights (SYSTEM, from the MSI) from a folder others may write: what
  // is loaded from here on comes from the system folder, never from beside this file.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (argc != 3) {
    std::fputs("usage: shortcut_app_id LINK_PATH APP_ID\n", stderr);
    return 2;
  }
  const std::wstring path = argv[1];
  const std::wstring app_id = argv[2];
  ComScope com;
  if (!set_through_shell(path, app_id)) {
    std::fputs("shortcut_app_id: the shell could not open or save the link\n", stderr);
    return 1;
  }
  if (read_through_shell(path) == app_id) return 0;
  if (!write_block_into_file(path, app_id)) {
    std::fputs("shortcut_app_id: could not write the property block into the link\n", stderr);
    return 1;
  }
  return 0;
}
