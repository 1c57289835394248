/*
 * Works out the failure output for a GUI library that did not start, and the service's data
 * directory from an optional ProgramData path.
 */
#include "dialogs/dialog_common.h"

#include <string>

#include "service/service_interface.h"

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
    case InitFailure::ReportPlain:
      break;
  }
  return {false, "libui init error\n", kInitFailureStatus};
}

// Only nullopt takes the fallback; a present but empty string is returned as it is.
std::string program_data_root(const std::optional<std::string>& program_data) {
  return program_data ? *program_data : std::string("C:\\ProgramData");
}

std::string service_data_dir_from(const std::optional<std::string>& program_data) {
  std::string dir = program_data_root(program_data);
  // An empty root gets no separator; "D:\Data" gains a backslash and "D:\Data/" keeps its slash.
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir.push_back('\\');
  return dir + std::string(service::kDataDirUnderProgramData);
}

}  // namespace kestrane
