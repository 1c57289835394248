#include <windows.h>

#include "core/command_line.h"
#include "core/handle_win32.h"
#include "core/wide_win32.h"
#include "dialogs/diagnose_state.h"
#include "elevate/elevated_raw.h"

namespace kestrane {
namespace {

// Windows' own tools are started from the system directory by full path: a bare name
// would be looked up in the current directory (and, for the shell, the application paths)
// first, where any file called netsh.exe or cmd.exe would be run in their place — the
// latter with administrator rights.
std::string system_program(const wchar_t* file_name) {
  wchar_t buffer[MAX_PATH];
  const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  std::wstring dir = (n > 0 && n < MAX_PATH) ? std::wstring(buffer, n) : L"C:\\Windows\\System32";
  if (dir.back() != L'\\') dir.push_back(L'\\');
  return narrow(dir + file_name);
}

std::string read_all(HANDLE pipe) {
  std::string out;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
  return out;
}

}  // namespace

std::optional<ConsoleRun> run_console_program(const std::string& program,
                                              const std::vector<std::string>& arguments) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, &inheritable, 0)) return std::nullopt;
  UniqueHandle out_read(read);
  UniqueHandle out_write(write);
  // Only the child's end is handed down; ours must not be, or the read never ends.
  SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
  UniqueHandle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                       OPEN_EXISTING, 0, nullptr));
  HANDLE nul = null_device ? null_device.get() : nullptr;

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = out_write.get();
  startup.hStdError = nul;

  const std::wstring application = widen(program);
  std::wstring command_line = widen(join_command_line(program, arguments));
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr,
                                      TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
  // Our copies of the child's handles go now, so the pipe ends when the child exits.
  out_write.reset();
  null_device.reset();
  if (!started) return std::nullopt;
  CloseHandle(info.hThread);
  const UniqueHandle process(info.hProcess);

  ConsoleRun run;
  run.output = read_all(out_read.get());
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return std::nullopt;
  run.exit_code = code;
  return run;
}

std::optional<std::string> decode_code_page(std::string_view bytes, unsigned code_page) {
  if (bytes.empty()) return std::string();
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
  const int length = static_cast<int>(bytes.size());
  const int wide = MultiByteToWideChar(code_page, 0, bytes.data(), length, nullptr, 0);
  if (wide <= 0) return std::nullopt;
  std::wstring text(static_cast<size_t>(wide), L'\0');
  if (MultiByteToWideChar(code_page, 0, bytes.data(), length, text.data(), wide) != wide) {
    return std::nullopt;
  }
  return narrow(text);
}

std::optional<std::string> query_firewall_rules() {
  const std::optional<ConsoleRun> run =
      run_console_program(system_program(L"netsh.exe"),
                          {"advfirewall", "firewall", "show", "rule", "name=all", "dir=in"});
  if (!run || run->exit_code != 0) return std::nullopt;
  // netsh writes in the console's OEM code page (GBK on Chinese Windows), unless it was
  // told to write UTF-8.
  return decode_console_output(
      run->output, [](std::string_view bytes) { return decode_code_page(bytes, GetOEMCP()); });
}

int32_t run_elevated_system_cmd(const std::string& raw_parameters) {
  return run_elevated_raw(system_program(L"cmd.exe"), raw_parameters, false);
}

}  // namespace kestrane
