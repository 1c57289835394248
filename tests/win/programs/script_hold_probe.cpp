// Run from inside a held temporary script: tries, as another program of the same user
// would, to change the script, and records what happened, one line per attempt.
// Usage: script_hold_probe <script path> <record file>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

std::string opened(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE) return "denied";
  CloseHandle(h);
  return "allowed";
}

std::string open_for(const std::wstring& path, DWORD access, DWORD share) {
  return opened(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr));
}

// Reads the first line the way a reader with `share` would.
std::string read_with(const std::wstring& path, DWORD share) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "denied";
  char buffer[64] = {};
  DWORD got = 0;
  ReadFile(h, buffer, sizeof buffer - 1, &got, nullptr);
  CloseHandle(h);
  std::string text(buffer, got);
  return text.substr(0, text.find('\r'));
}

std::string moved(BOOL ok, const std::wstring& from, const std::wstring& to) {
  if (!ok) return "denied";
  MoveFileExW(to.c_str(), from.c_str(), MOVEFILE_REPLACE_EXISTING);  // put it back
  return "allowed";
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc != 3) return 100;
  const std::wstring script = argv[1];
  const std::wstring aside = script + L".aside";
  const std::wstring other = script + L".other";
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

  std::string record;
  record += "write: " + open_for(script, GENERIC_WRITE, kShareAll) + "\n";
  record += "delete access: " + open_for(script, DELETE, kShareAll) + "\n";
  record += "rename: " +
            moved(MoveFileExW(script.c_str(), aside.c_str(), 0), script, aside) + "\n";
  HANDLE h = CreateFileW(other.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    DWORD n = 0;
    WriteFile(h, "exit 99\r\n", 9, &n, nullptr);
    CloseHandle(h);
  }
  const BOOL replaced = MoveFileExW(other.c_str(), script.c_str(), MOVEFILE_REPLACE_EXISTING);
  record += std::string("replace: ") + (replaced ? "allowed" : "denied") + "\n";
  DeleteFileW(other.c_str());
  record += std::string("delete: ") + (DeleteFileW(script.c_str()) ? "allowed" : "denied") + "\n";
  // cmd.exe shares everything; PowerShell opens its script sharing reading only.
  record += "read sharing all: " + read_with(script, kShareAll) + "\n";
  record += "read sharing reading: " + read_with(script, FILE_SHARE_READ) + "\n";

  FILE* f = _wfopen(argv[2], L"wb");
  if (!f) return 101;
  std::fwrite(record.data(), 1, record.size(), f);
  std::fclose(f);
  return 0;
}
