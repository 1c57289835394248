#pragma once
// Starting a child process that inherits exactly the handles meant for it, and reading
// what it writes to a pipe.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/captured_run.h"
#include "base/handle_win32.h"

namespace kestrane {

// The child's standard handles; a null or invalid one is not handed down.
struct ChildStreams {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
};

// Starts `program` (a full path) with `arguments` quoted for its command line. Only the
// handles in `streams` are inherited, whatever else in this process is inheritable.
// Returns the process handle; empty when it could not be started.
UniqueHandle start_child_process(const std::string& program,
                                 const std::vector<std::string>& arguments,
                                 const ChildStreams& streams, DWORD creation_flags = 0);

// Reads until the writing end is closed everywhere (or the read fails).
std::string read_to_end(HANDLE pipe);

// Runs `program` with standard input and error on the NUL device and standard output on a
// pipe, and waits for it; nullopt when it could not be started or its end not be seen.
// `started`, when given, is called with the process's ID once it runs.
std::optional<CapturedRun> run_capturing_output(
    const std::string& program, const std::vector<std::string>& arguments,
    DWORD creation_flags = 0, const std::function<void(DWORD process_id)>& started = {});

// A console program's standard output while it runs without a window, and its exit code;
// nullopt when it could not be started. Standard input and error are the NUL device.
std::optional<CapturedRun> run_console_program(const std::string& program,
                                               const std::vector<std::string>& arguments);

}  // namespace kestrane
