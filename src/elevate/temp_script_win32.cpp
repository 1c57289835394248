#include <windows.h>

#include <algorithm>

#include "core/handle_win32.h"
#include "core/wide_win32.h"
#include "core/win32_error.h"
#include "elevate/elevated.h"

namespace kestrane {
namespace {

std::optional<std::string> write_file_bytes(const std::wstring& path, std::string_view bytes) {
  // A read-only leftover of an earlier run would refuse CREATE_ALWAYS.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return last_error_text();
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr)) {
      return last_error_text();
    }
    done += written;
  }
  return std::nullopt;
}

void delete_file_even_read_only(const std::wstring& path) {
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path.c_str());
}

}  // namespace

std::string temp_script_path(std::string_view file_name) {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  std::wstring dir = n > 0 && n <= MAX_PATH ? std::wstring(buffer, n) : std::wstring();
  if (!dir.empty() && dir.back() != L'\\') dir.push_back(L'\\');
  return narrow(dir) + std::string(file_name);
}

ScriptRun run_temp_script(std::string_view file_name, std::string_view text,
                          const ElevatedCommand& command) {
  const std::wstring path = widen(temp_script_path(file_name));
  ScriptRun run;
  if (auto error = write_file_bytes(path, text)) {
    run.write_error = std::move(*error);
    return run;
  }
  run.exit_code = run_elevated(command);
  delete_file_even_read_only(path);
  return run;
}

}  // namespace kestrane
