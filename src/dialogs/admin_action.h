#pragma once
// The administrator actions of the moon and planet dialogs, and the service's data folder
// they act on.

#include <optional>
#include <string>

#include "elevate/elevated.h"

namespace kestrane {

// The service's data directory from the value of ProgramData (nullopt when that variable
// is not set, empty or not valid text): "<ProgramData>\Quorvane\One".
std::string program_data_root(const std::optional<std::string>& program_data);
std::string service_data_dir_from(const std::optional<std::string>& program_data);

// A script the action writes to the temporary directory before running.
struct TempScript {
  std::string file_name;
  std::string text;  // the file's bytes: a batch script's in the OEM code page
};

struct AdminAction {
  std::string starting_text;  // status text shown before anything is run
  ElevatedCommand command;    // always run hidden by the moon and planet dialogs
  std::optional<TempScript> script;
};

// ---- Windows only below ----

// The service's data directory, computed from the environment at each call.
std::string service_data_dir();
// What service_data_dir starts from: ProgramData, or "C:\ProgramData".
std::string program_data_dir();

// Sets the starting status text, writes the script if there is one, runs the command
// elevated (blocking this thread), deletes the script, and gives the outcome. The caller
// turns the outcome into its own message.
ElevatedRun run_admin_action(const AdminAction& action);

}  // namespace kestrane
