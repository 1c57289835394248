#pragma once
// The Win32 side of the menu actions: clipboard, notifications, the browser, elevated
// scripts, the Run key and the dialog processes.

#include "menu/actions.h"

namespace kestrane {

TrayEnvironment make_tray_environment();

}  // namespace kestrane
