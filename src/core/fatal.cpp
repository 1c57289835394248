/*
 * Writes the message by length, so it needs no terminating NUL, and flushes both streams by hand
 * because _Exit need not do so.
 */
#include "core/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace kestrane {

void fatal_error(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::fflush(stdout);
  std::_Exit(kFatalExitStatus);
}

}  // namespace kestrane
