// Creates a TrayHost that cannot come up, to show how the process ends.
//   second-init  a native tray already exists in this process, so tray_init fails
//   nul-path     the icon path holds a NUL character
#include <string>
#include <string_view>

#include "native/tray.h"
#include "tray/tray_host.h"

int main(int argc, char** argv) {
  const std::string_view scenario = argc > 1 ? argv[1] : "";
  if (scenario == "second-init") {
    const NativeMenuEntry end{};
    const NativeTray tray{"", &end};
    if (tray_init(&tray) != 0) return 2;
    kestrane::TrayHost host("", {});
    return 0;
  }
  if (scenario == "nul-path") {
    kestrane::TrayHost host(std::string_view("a\0b.ico", 7), {});
    return 0;
  }
  return 3;
}
