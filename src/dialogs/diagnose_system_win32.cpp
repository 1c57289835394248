#include <windows.h>

#include "base/child_process_win32.h"
#include "base/code_page.h"
#include "base/wide_win32.h"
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

}  // namespace

std::optional<std::string> query_firewall_rules() {
  const std::optional<CapturedRun> run =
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
