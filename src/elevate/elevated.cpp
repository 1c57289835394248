#include "elevate/elevated.h"

#include "base/utf.h"

namespace kestrane {

std::string ElevatedRun::failure_reason(std::string_view code_prefix) const {
  if (!exit_code) return write_error;
  return std::string(code_prefix) + std::to_string(*exit_code);
}

// Not join_command_line's rule, and it must not become it: inside quotes every backslash is
// doubled, not only those before a quote. This parameter text is a fixed format that the
// elevated programs are handed byte for byte; with the usual command-line rules they read
// the doubled backslashes as they stand, and a path with a doubled separator still names
// the same file, since Windows takes a run of backslashes inside a path as one.
std::string build_parameters(const std::vector<std::string>& arguments) {
  std::string out;
  for (const std::string& raw : arguments) {
    const std::string arg = sanitize_utf8(raw);
    out.push_back(' ');
    if (arg.empty()) {
      out += "\"\"";
    } else if (arg.find_first_of(" \t\"") != std::string::npos) {
      out.push_back('"');
      for (char c : arg) {
        if (c == '\\') {
          out += "\\\\";
        } else if (c == '"') {
          out += "\\\"";
        } else {
          out.push_back(c);
        }
      }
      out.push_back('"');
    } else {
      out += arg;
    }
  }
  return out;
}

}  // namespace kestrane
