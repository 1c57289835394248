#pragma once
// Starting a program elevated with a parameter text that is passed exactly as given.
//
// run_elevated quotes each argument the way the C runtime splits a command line. Some
// programs parse their own command line differently — cmd.exe after /c takes the rest of
// the line as a command, where a backslash does not escape a double quote — so a caller
// that knows the target's rules builds the parameter text itself.

#include <cstdint>
#include <string>

namespace kestrane {

// Like run_elevated: blocks until the program has ended and gives its exit code, or -1
// (kNotStarted) when it was not started or its exit code is not available. Windows only.
int32_t run_elevated_raw(const std::string& program, const std::string& raw_parameters,
                         bool hidden);

}  // namespace kestrane
