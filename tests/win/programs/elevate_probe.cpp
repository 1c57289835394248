// Records the arguments it was started with and exits with a chosen code.
// Usage: elevate_probe <record file> <exit code> [arguments to record...]
// The record file gets every argument after the exit code, one per line, as UTF-8
// (CommandLineToArgvW splits the line, as the C runtime of a started program would).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "base/wide_win32.h"

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 3) return 100;
  std::string record;
  for (int i = 3; i < argc; ++i) record += kestrane::narrow(argv[i]) + "\n";
  FILE* f = _wfopen(argv[1], L"wb");
  if (!f) return 101;
  std::fwrite(record.data(), 1, record.size(), f);
  std::fclose(f);
  return _wtoi(argv[2]);
}
