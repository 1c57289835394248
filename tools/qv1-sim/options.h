#pragma once
// The command line of qv1-sim and its help text.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qv1sim {

enum class Listen { V4, V6, Both };

struct Options {
  std::string data_dir;
  Listen listen = Listen::V4;
  int port = 0;
  std::optional<std::string> token;
  std::optional<std::string> scenario;
  std::optional<std::string> log;
  std::string port_file = "quorvane-one.port";
  bool token_file = true;
  // A slow service from the first request on: every service answer is delayed, or its body
  // trickled (the same as a fault rule for every path, which /_sim/fault/clear removes).
  long long delay_ms = 0;
  long long trickle_bytes_per_s = 0;
};

struct ShowHelp {};

// Options, a request for the help text, or what is wrong with the arguments.
std::variant<Options, ShowHelp, std::string> parse_options(const std::vector<std::string>& args);

extern const char* const kHelpText;

}  // namespace qv1sim
