// Creates a TrayHost that cannot come up, to show how the process ends.
//   second-init  a native tray already exists in this process, so tray_init fails
//   nul-path     the icon path holds a NUL character
// and one whose tray is up when another thread ends the process with a fatal error:
//   after-icon   the shell's calls are written to stderr ("icon added", "icon removed")
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "base/fatal.h"
#include "native/tray.h"
#include "tray/tray_host.h"
#include "tray/tray_icon_file.h"

namespace {

int logging_shell(unsigned long message, void*) {
  if (message == 0 /* NIM_ADD */) std::fputs("icon added\n", stderr);
  if (message == 2 /* NIM_DELETE */) std::fputs("icon removed\n", stderr);
  std::fflush(stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view scenario = argc > 1 ? argv[1] : "";
  if (scenario == "second-init") {
    const NativeMenuEntry end{};
    const NativeTray tray{"", &end};
    if (tray_init(&tray, nullptr) != 0) return 2;
    kestrane::TrayHost host("", {});
    return 0;
  }
  if (scenario == "nul-path") {
    kestrane::TrayHost host(std::string_view("a\0b.ico", 7), {});
    return 0;
  }
  if (scenario == "after-icon") {
    tray_set_shell_notify(&logging_shell);
    kestrane::TrayHost host(kestrane::write_tray_icon(), {});
    // As the credential search does on the refresh thread when there is no home folder.
    std::thread([] { kestrane::fatal_error("home lookup error"); }).join();
    return 0;
  }
  return 3;
}
