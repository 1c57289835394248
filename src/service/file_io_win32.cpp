#include "service/file_io_win32.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "base/handle_win32.h"
#include "base/wide_win32.h"

namespace kestrane::file_io {
namespace {

bool write_handle(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

constexpr DWORD kAsItself = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

// A link is judged twice: by the handle, opened as the object itself (what Windows
// answers), and by the name's attributes, read while the handle is held so the name cannot
// have changed (what Wine answers for a link it made from a Unix symbolic link).
bool is_plain(HANDLE handle, const std::wstring& path, bool want_directory,
              DWORD* links = nullptr) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  const DWORD by_name = GetFileAttributesW(path.c_str());
  if (by_name == INVALID_FILE_ATTRIBUTES) return false;
  const DWORD attributes = info.dwFileAttributes | by_name;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
  if (((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != want_directory) return false;
  if (links) *links = info.nNumberOfLinks;
  return true;
}

// The folder opened as itself and held: others may read and write in it, not delete or
// rename it. Opened for listing, not only for its attributes: Windows applies the sharing
// mode only to handles that read, write or delete.
UniqueHandle open_plain_folder(const std::wstring& path) {
  UniqueHandle folder(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  kAsItself, nullptr));
  if (!folder || !is_plain(folder.get(), path, true)) return {};
  return folder;
}

// The parts of "\\a\\b\\file"; empty when one is empty, "." or "..".
std::vector<std::wstring> path_parts(std::string_view relative) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  if (!relative.empty() && relative.front() == '\\') start = 1;
  while (start <= relative.size()) {
    size_t end = relative.find('\\', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return {};
    parts.push_back(widen(std::string(part)));
    start = end + 1;
  }
  return parts;
}

}  // namespace

// Every prefix ending before a backslash, then the whole path.
void create_folders(const std::string& dir) {
  for (size_t pos = dir.find('\\'); pos != std::string::npos; pos = dir.find('\\', pos + 1)) {
    if (pos > 0) CreateDirectoryW(widen(dir.substr(0, pos)).c_str(), nullptr);
  }
  CreateDirectoryW(widen(dir).c_str(), nullptr);
}

std::optional<std::string> read_all(const std::string& path) {
  UniqueHandle file(CreateFileW(widen(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
    if (got == 0) return bytes;
    bytes.append(buffer, got);
  }
}

bool write_all(const std::string& path, std::string_view bytes) {
  UniqueHandle file(CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  return file && write_handle(file.get(), bytes);
}

bool write_refusing_links(const std::string& base, std::string_view relative,
                          std::string_view bytes) {
  const std::vector<std::wstring> parts = path_parts(relative);
  if (parts.empty() || base.empty()) return false;
  std::wstring path = widen(base);
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  // Every folder on the way, held until the file is written.
  std::vector<UniqueHandle> held;
  UniqueHandle folder = open_plain_folder(path);
  if (!folder) return false;
  held.push_back(std::move(folder));
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    path += L'\\' + parts[i];
    // An existing name (a folder, or a link put there) is judged when it is opened.
    CreateDirectoryW(path.c_str(), nullptr);
    folder = open_plain_folder(path);
    if (!folder) return false;
    held.push_back(std::move(folder));
  }
  path += L'\\' + parts.back();
  // OPEN_ALWAYS, not CREATE_ALWAYS: nothing is truncated before it has been judged.
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | kAsItself, nullptr));
  if (!file) return false;
  DWORD links = 0;
  if (!is_plain(file.get(), path, false, &links) || links != 1) return false;
  LARGE_INTEGER start{};
  return SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) && SetEndOfFile(file.get()) &&
         write_handle(file.get(), bytes);
}

bool replace_atomically(const std::string& path, std::string_view bytes) {
  const std::wstring target = widen(path);
  const std::wstring temp = target + L".tmp";
  {
    UniqueHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    if (!write_handle(file.get(), bytes) || !FlushFileBuffers(file.get())) {
      file.reset();
      DeleteFileW(temp.c_str());
      return false;
    }
  }
  if (!MoveFileExW(temp.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace kestrane::file_io
