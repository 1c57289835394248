#include "service/file_io_win32.h"

#include <windows.h>

#include <algorithm>

#include "core/handle_win32.h"
#include "core/wide_win32.h"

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
