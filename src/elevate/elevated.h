#pragma once
// Starting a program with administrator rights (the shell's "runas" verb) and waiting for
// its exit code, plus the temporary-script convention of the callers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

struct ElevatedCommand {
  std::string program;  // a path or a bare file name (found by the shell's search)
  std::vector<std::string> arguments;
  bool hidden = false;
};

// -1: nothing was started (refused prompt, program not found) or no exit code available.
inline constexpr int32_t kNotStarted = -1;

// The argument list as one parameter text: each argument preceded by a space; "" for an
// empty one; quoted with \\ and \" when it holds a space, tab or double quote.
std::string build_parameters(const std::vector<std::string>& arguments);

// Blocks until the started program has ended. Windows only.
int32_t run_elevated(const ElevatedCommand& command);

// Where a temporary script named `file_name` lives: the user's temporary directory.
std::string temp_script_path(std::string_view file_name);

// The outcome of an elevated run: the program's exit code, or the file system's text when
// its script could not be written (nothing ran then).
struct ElevatedRun {
  std::optional<int32_t> exit_code;  // nullopt: the script could not be written
  std::string write_error;           // the file system's text when it could not

  bool succeeded() const { return exit_code && *exit_code == 0; }
  // Why it failed, for the caller's own message: the write error, or `code_prefix`
  // followed by the exit code in decimal.
  std::string failure_reason(std::string_view code_prefix) const;
};

// Writes `text` (bytes as given) to the temporary script `file_name`, runs
// `command` elevated (the caller puts the script path into it), then deletes the script,
// read-only or not, whatever the exit code. Windows only.
ElevatedRun run_temp_script(std::string_view file_name, std::string_view text,
                            const ElevatedCommand& command);

}  // namespace kestrane
