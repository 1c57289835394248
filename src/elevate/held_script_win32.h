#pragma once
// A temporary script from its write until the elevated program that reads it has ended.
//
// The script lies in the user's writable temporary folder under a fixed name, so another
// program of the same user could put its own text there after the elevation prompt was
// answered, and that text would run as administrator. While a HeldScript lives, the file
// is open with a sharing mode that lets others read it but not write, rename or delete it.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/handle_win32.h"

namespace kestrane {

// WriteFile's shape, so a test can make a write fail half-way.
using WriteBytesFunction = BOOL(WINAPI*)(HANDLE, const void*, DWORD, DWORD*, LPOVERLAPPED);

class HeldScript {
 public:
  // Writes `bytes` (already in the encoding of the program that reads the script) to
  // `path` as a new file (whatever had the name, a link included, is deleted first, never
  // followed), and holds it. On failure: the system's error text, nothing is held and no
  // file is left behind at `path`.
  static std::variant<HeldScript, std::string> write(const std::wstring& path,
                                                     std::string_view bytes,
                                                     WriteBytesFunction write_bytes = nullptr);

  HeldScript(HeldScript&&) noexcept = default;
  HeldScript& operator=(HeldScript&&) = delete;
  HeldScript(const HeldScript&) = delete;
  HeldScript& operator=(const HeldScript&) = delete;
  // Lets go of the file and deletes it, read-only or not; a failure to delete is ignored.
  ~HeldScript();

 private:
  HeldScript(std::wstring path, UniqueHandle hold)
      : path_(std::move(path)), hold_(std::move(hold)) {}

  std::wstring path_;
  UniqueHandle hold_;
};

}  // namespace kestrane
