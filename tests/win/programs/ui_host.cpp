// Runs one dialog mode in this process, as the executable's entry point does:
//   ui_host join | ui_host about [service-version]

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "base/wide_win32.h"
#include "dialogs/dialogs.h"

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 0; argv && i < argc; ++i) args.push_back(kestrane::narrow(argv[i]));
  if (argv) LocalFree(argv);
  if (args.size() < 2) return 2;

  const std::vector<std::string> rest(args.begin() + 2, args.end());
  if (args[1] == "join") return kestrane::run_join_prompt();
  if (args[1] == "about") return kestrane::run_about_dialog(kestrane::about_version_argument(rest));
  return 2;
}
