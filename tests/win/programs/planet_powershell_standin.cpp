// Stands in for Windows PowerShell: writes its arguments to "<own path>.record" (one per
// line, UTF-8), copies the file named after -File, opened as PowerShell opens it, to
// "<own path>.script" so a test can see the script as it was while it ran, and exits with
// the number found in "<own path>.exitcode" (0 when that file is missing).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "base/wide_win32.h"

namespace {

// PowerShell opens its script for reading and shares reading only, so a script that some
// other handle holds for writing cannot be read.
void copy_as_powershell_reads(const wchar_t* script, const std::wstring& copy) {
  HANDLE in = CreateFileW(script, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                          nullptr);
  if (in == INVALID_HANDLE_VALUE) return;
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(in);
  if (FILE* f = _wfopen(copy.c_str(), L"wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return 100;
  wchar_t own[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, own, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 101;
  const std::wstring base(own, n);

  std::string record;
  for (int i = 1; i < argc; ++i) {
    record += kestrane::narrow(argv[i]) + "\n";
    if (i + 1 < argc && std::wstring(argv[i]) == L"-File") {
      copy_as_powershell_reads(argv[i + 1], base + L".script");
    }
  }
  if (FILE* f = _wfopen((base + L".record").c_str(), L"wb")) {
    std::fwrite(record.data(), 1, record.size(), f);
    std::fclose(f);
  }
  int code = 0;
  if (FILE* f = _wfopen((base + L".exitcode").c_str(), L"rb")) {
    if (std::fscanf(f, "%d", &code) != 1) code = 0;
    std::fclose(f);
  }
  return code;
}
