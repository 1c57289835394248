#include "base/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace kestrane {
namespace {

std::atomic<void (*)()> g_cleanup{nullptr};

}  // namespace

void set_fatal_cleanup(void (*cleanup)()) { g_cleanup.store(cleanup); }

void fatal_error(std::string_view message) {
  // Taken out first, so a fault inside it, or a second thread failing too, ends plainly.
  if (void (*cleanup)() = g_cleanup.exchange(nullptr)) cleanup();
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::fflush(stdout);
  std::_Exit(kFatalExitStatus);
}

}  // namespace kestrane
