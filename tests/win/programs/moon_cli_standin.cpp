// Stands in for the service's command-line executable: appends its arguments to
// "<own path>.record" (one line per run, arguments separated by tabs, UTF-8) and exits with
// the number found in "<own path>.exitcode" (0 when that file is missing).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "base/wide_win32.h"

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return 100;
  wchar_t own[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, own, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 101;
  const std::wstring base(own, n);

  std::string line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? "\t" : "") + kestrane::narrow(argv[i]);
  line += "\n";
  if (FILE* f = _wfopen((base + L".record").c_str(), L"ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
  int code = 0;
  if (FILE* f = _wfopen((base + L".exitcode").c_str(), L"rb")) {
    if (std::fscanf(f, "%d", &code) != 1) code = 0;
    std::fclose(f);
  }
  return code;
}
