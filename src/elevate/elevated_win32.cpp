/*
 * Quotes the arguments into one parameter text, then starts the program elevated.
 */
#include "elevate/elevated.h"
#include "elevate/elevated_raw.h"

namespace kestrane {

int32_t run_elevated(const ElevatedCommand& command) {
  return run_elevated_raw(command.program, build_parameters(command.arguments), command.hidden);
}

}  // namespace kestrane
