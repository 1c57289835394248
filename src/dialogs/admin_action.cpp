/*
 * Derives the service's data folder from the value of ProgramData, with a fixed fallback, without
 * reading the environment itself.
 */
#include "dialogs/admin_action.h"

#include <string>

#include "service/service_interface.h"

namespace kestrane {

std::string program_data_root(const std::optional<std::string>& program_data) {
  return program_data ? *program_data : std::string("C:\\ProgramData");
}

std::string service_data_dir_from(const std::optional<std::string>& program_data) {
  std::string dir = program_data_root(program_data);
  // "C:\ProgramData" and "C:\ProgramData\" thus give the same folder; an empty root gets no
  // separator.
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir.push_back('\\');
  return dir + std::string(service::kDataDirUnderProgramData);
}

}  // namespace kestrane
