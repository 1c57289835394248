#include <windows.h>

#include <algorithm>

#include "core/environment_win32.h"
#include "core/wide_win32.h"
#include "core/win32_error.h"
#include "elevate/elevated.h"
#include "elevate/held_script_win32.h"

namespace kestrane {
namespace {

void delete_file_even_read_only(const std::wstring& path) {
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path.c_str());
}

// Nobody else may write while we do; the file is left behind only on success.
std::optional<std::string> write_whole_file(const std::wstring& path, std::string_view bytes,
                                            WriteBytesFunction write_bytes) {
  // A read-only leftover of an earlier run would refuse CREATE_ALWAYS.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return last_error_text();
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    if (!write_bytes(file.get(), bytes.data() + done, chunk, &written, nullptr)) {
      std::string error = last_error_text();
      // A half-written script (disk full, say) must not stay in the temporary folder.
      file.reset();
      delete_file_even_read_only(path);
      return error;
    }
    done += written;
  }
  return std::nullopt;
}

// Everything through `file`, which nobody can write to while we hold it.
bool holds_exactly(HANDLE file, std::string_view bytes) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || static_cast<uint64_t>(size.QuadPart) != bytes.size()) {
    return false;
  }
  std::string read(bytes.size(), '\0');
  size_t done = 0;
  while (done < read.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(read.size() - done, 1u << 20));
    DWORD got = 0;
    if (!ReadFile(file, read.data() + done, chunk, &got, nullptr) || got == 0) return false;
    done += got;
  }
  return read == bytes;
}

}  // namespace

std::variant<HeldScript, std::string> HeldScript::write(const std::wstring& path,
                                                        std::string_view bytes,
                                                        WriteBytesFunction write_bytes) {
  if (auto error = write_whole_file(path, bytes, write_bytes ? write_bytes : &WriteFile)) {
    return std::move(*error);
  }
  // The hold is a read handle that shares reading only. It cannot be the write handle
  // itself: a reader must then share writing, and PowerShell opens its script sharing
  // reading only. Opening it succeeds only while nobody else has the file open for
  // writing or deleting, and from then on nobody can; the text read back through it is
  // therefore what the elevated program will read, even if something slipped in between
  // the write and the hold.
  UniqueHandle hold(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!hold) {
    std::string error = last_error_text();
    delete_file_even_read_only(path);
    return error;
  }
  if (!holds_exactly(hold.get(), bytes)) {
    hold.reset();
    delete_file_even_read_only(path);
    return error_text(ERROR_SHARING_VIOLATION);
  }
  return HeldScript(path, std::move(hold));
}

HeldScript::~HeldScript() {
  if (!hold_) return;  // moved from
  hold_.reset();
  delete_file_even_read_only(path_);
}

std::string temp_script_path(std::string_view file_name) {
  return narrow(temp_directory()) + std::string(file_name);
}

ElevatedRun run_temp_script(std::string_view file_name, std::string_view text,
                            const ElevatedCommand& command) {
  ElevatedRun run;
  auto written = HeldScript::write(widen(temp_script_path(file_name)), text);
  if (auto* error = std::get_if<std::string>(&written)) {
    run.write_error = std::move(*error);
    return run;
  }
  // Held until the elevated program has ended, then deleted.
  const HeldScript script = std::move(std::get<HeldScript>(written));
  run.exit_code = run_elevated(command);
  return run;
}

}  // namespace kestrane
