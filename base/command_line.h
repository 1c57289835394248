#pragma once
// Splits a process command line into arguments. The first argument (the program name)
// follows the loader's rule: quotes toggle and are dropped, no escapes. The rest follows
// the documented C runtime rules for backslashes and quotes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

// An empty command line gives `program_path` alone.
std::vector<std::u16string> split_command_line(std::u16string_view command_line,
                                               std::u16string_view program_path);

// Each argument converted to UTF-8; nullopt when one holds an unpaired surrogate.
std::optional<std::vector<std::string>> arguments_to_utf8(
    const std::vector<std::u16string>& arguments);

}  // namespace kestrane

namespace kestrane {

// The command line that makes split_command_line give back `program` and `arguments`
// exactly: the program name in quotes (it may not hold a quote), each argument quoted when
// it needs to be, backslashes doubled only where they precede a quote.
std::string join_command_line(std::string_view program, const std::vector<std::string>& arguments);

}  // namespace kestrane
