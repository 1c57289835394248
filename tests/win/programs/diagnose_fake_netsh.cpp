// Stands in for netsh.exe in the diagnosis tests.
//
//   KESTRANE_FAKE_NETSH_RECORD  a file to which each run appends one line: its arguments
//                               (as CommandLineToArgvW splits them, like netsh's own
//                               runtime) separated by tabs, in UTF-8
//   KESTRANE_FAKE_NETSH_OUTPUT  a file whose bytes are written to standard output as they are
//   KESTRANE_FAKE_NETSH_EXIT    the exit code (default 0)
#include <windows.h>
// windows.h first: shellapi.h relies on its types.
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/wide_win32.h"

namespace {

std::wstring env(const wchar_t* name) {
  wchar_t buffer[4096];
  const DWORD n = GetEnvironmentVariableW(name, buffer, 4096);
  return n > 0 && n < 4096 ? std::wstring(buffer, n) : std::wstring();
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return 100;

  if (const std::wstring record = env(L"KESTRANE_FAKE_NETSH_RECORD"); !record.empty()) {
    std::string line;
    for (int i = 1; i < argc; ++i) line += (i > 1 ? "\t" : "") + kestrane::narrow(argv[i]);
    line += "\n";
    FILE* f = _wfopen(record.c_str(), L"ab");
    if (!f) return 101;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }

  if (const std::wstring output = env(L"KESTRANE_FAKE_NETSH_OUTPUT"); !output.empty()) {
    FILE* f = _wfopen(output.c_str(), L"rb");
    if (!f) return 102;
    _setmode(_fileno(stdout), _O_BINARY);  // the bytes exactly, no LF -> CR LF
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) std::fwrite(buffer, 1, n, stdout);
    std::fclose(f);
    std::fflush(stdout);
  }

  const std::wstring code = env(L"KESTRANE_FAKE_NETSH_EXIT");
  return code.empty() ? 0 : _wtoi(code.c_str());
}
