/*
 * Turns a failed GUI start into a stream choice, a text and an exit status, leaving the writing
 * and exiting to the caller.
 */
#include "dialogs/dialog_frame.h"

#include <string>

namespace kestrane {

InitFailureReport init_failure_report(InitFailure kind, std::string_view library_error) {
  switch (kind) {
    case InitFailure::ReportWithText:
      return {false, "libui init error: " + std::string(library_error) + "\n",
              kInitFailureStatus};
    case InitFailure::Assert:
      return {true,
              "assertion failed: initialisation of the GUI library did not succeed (" +
                  std::string(library_error) + ")\n",
              kInitFailureStatus};
    // The shared return below ignores library_error, so the library's text is dropped for this
    // kind.
    case InitFailure::ReportPlain:
      break;
  }
  return {false, "libui init error\n", kInitFailureStatus};
}

}  // namespace kestrane
