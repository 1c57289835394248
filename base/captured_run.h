#pragma once
// What a program wrote to its standard output, and its exit code.

#include <cstdint>
#include <string>

namespace kestrane {

struct CapturedRun {
  std::string output;
  uint32_t exit_code = 0;
};

}  // namespace kestrane
