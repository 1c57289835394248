#include <windows.h>

#include <algorithm>

#include "base/environment_win32.h"
#include "base/wide_win32.h"
#include "base/win32_error.h"
#include "elevate/elevated.h"
#include "elevate/held_script_win32.h"

namespace kestrane {
namespace {

// The name itself, read-only or not: a link is deleted, never what it leads to (whose
// attributes SetFileAttributesW on the name would change). A folder is left alone.
void delete_file_even_read_only(const std::wstring& path) {
  const UniqueHandle file(CreateFileW(path.c_str(), DELETE | FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr));
  if (!file) return;
  FILE_BASIC_INFO basic{};  // times left as they are
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof basic);
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition);
}

// Nobody else may write while we do; the file is left behind only on success.
std::optional<std::string> write_whole_file(const std::wstring& path, std::string_view bytes,
                                            WriteBytesFunction write_bytes) {
  // Whatever has the name now goes first: a leftover of an earlier run, or a link planted in
  // the user's temporary folder, which an open would follow to a file the elevated program
  // then runs or we overwrite. Deleting a link deletes the link. The new file is created,
  // never opened: should anything take the name in between, the write fails.
  delete_file_even_read_only(path);
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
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

// Everything through `file`, which nobody can write to while we hold it: one name of a
// plain file (no link), holding exactly `bytes`.
bool holds_exactly(HANDLE file, std::string_view bytes) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info) || info.nNumberOfLinks != 1 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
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
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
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
