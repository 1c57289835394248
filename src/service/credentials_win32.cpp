/*
 * Binds the portable credential search to real files, environment and elevation; the adapter holds
 * no state, so each entry point can build its own.
 */
#include "service/credentials.h"

#include <windows.h>

#include "base/environment_win32.h"
#include "service/file_io_win32.h"

namespace kestrane {
namespace {

class SystemCredentialEnvironment : public CredentialEnvironment {
 public:
  std::optional<std::string> read_file(const std::string& path) override {
    return file_io::read_all(path);
  }
  bool write_file(const std::string& path, std::string_view bytes) override {
    return file_io::write_all(path, bytes);
  }
  bool write_into_profile(const std::string& profile_dir, std::string_view relative,
                          std::string_view bytes) override {
    return file_io::write_refusing_links(profile_dir, relative, bytes);
  }
  std::optional<std::string> own_executable() override { return own_executable_path(); }
  int32_t run_elevated(const ElevatedCommand& command) override {
    // The qualification matters: inside the class the plain name finds this member, which would
    // call itself without end.
    return kestrane::run_elevated(command);
  }
};

}  // namespace

std::unique_ptr<CredentialEnvironment> make_system_credential_environment() {
  return std::make_unique<SystemCredentialEnvironment>();
}

std::optional<std::string> profile_dir_from_environment() {
  return environment_variable(L"USERPROFILE");
}

CredentialOutcome load_system_credentials(const CredentialQuery& query) {
  SystemCredentialEnvironment env;
  // Without a profile the search reads just the service's directories, and ends the process if an
  // elevated copy comes due.
  return load_credentials(env, query, profile_dir_from_environment());
}

void copy_authtoken(const std::string& profile_dir) {
  SystemCredentialEnvironment env;
  // The result is dropped: the process that asked for the copy learns whether it arrived by
  // reading the places again.
  copy_token_to_profile(env, profile_dir);
}

}  // namespace kestrane
