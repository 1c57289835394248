/*
 * Answers the dialogs' questions about files through Win32 calls, widening UTF-8 paths on the way
 * in and narrowing found names on the way out. Failures come back as false, nullopt or an error
 * text, and handles are held by owning wrappers.
 */
#include "dialogs/moon_files_win32.h"

#include <windows.h>

#include "base/handle_win32.h"
#include "base/wide_win32.h"
#include "base/win32_error.h"

namespace kestrane {
namespace {

struct FindTraits {
  static HANDLE empty() { return INVALID_HANDLE_VALUE; }
  static bool valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  static void close(HANDLE h) { FindClose(h); }
};
using UniqueFind = UniqueResource<HANDLE, FindTraits>;

std::optional<WIN32_FILE_ATTRIBUTE_DATA> attributes(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) {
    return std::nullopt;
  }
  return data;
}

}  // namespace

bool is_regular_file_at(const std::string& path) {
  const auto data = attributes(path);
  return data && !(data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<uint64_t> file_size_at(const std::string& path) {
  const auto data = attributes(path);
  if (!data) return std::nullopt;
  // The cast must come before the shift, as moving a 32-bit value by 32 is undefined. High 1 and
  // low 5 give 4294967301.
  return (static_cast<uint64_t>(data->nFileSizeHigh) << 32) | data->nFileSizeLow;
}

FirstByteRead read_first_byte_at(const std::string& path) {
  FirstByteRead result;
  const UniqueHandle file(CreateFileW(widen(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    result.open_error = last_error_text();
    return result;
  }
  unsigned char byte = 0;
  DWORD read = 0;
  // At the end of a file ReadFile succeeds with a count of 0, so the count is tested as well.
  if (ReadFile(file.get(), &byte, 1, &read, nullptr) && read == 1) result.byte = byte;
  return result;
}

std::optional<std::vector<std::string>> list_directory(const std::string& dir) {
  WIN32_FIND_DATAW entry{};
  const UniqueFind find(FindFirstFileW(widen(dir + "\\*").c_str(), &entry));
  if (!find) return std::nullopt;
  std::vector<std::string> names;
  // FindFirstFileW has already filled the first entry, so it is stored before asking for the next.
  // "." and ".." are not filtered out.
  do {
    names.push_back(narrow(entry.cFileName));
  } while (FindNextFileW(find.get(), &entry));
  return names;
}

}  // namespace kestrane
