#pragma once
// The tray process: single-instance lock, service client, refresh thread, menu and the
// notification-area icon, until the user quits.

#include "service/service_client.h"

namespace kestrane {

// Returns the exit status when another tray is running; otherwise runs until the user
// quits and ends the process itself. The client reaches the service and its files through
// `service_deps` (test programs put a stand-in for a part of the system there).
int run_tray(ServiceEnvironment service_deps = system_service_environment());

}  // namespace kestrane
