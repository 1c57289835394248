#include "elevate/elevated.h"

#include "core/utf.h"

namespace kestrane {

std::string ElevatedRun::failure_reason(std::string_view code_prefix) const {
  if (!exit_code) return write_error;
  return std::string(code_prefix) + std::to_string(*exit_code);
}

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
