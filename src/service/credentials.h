#pragma once
// Finding the service's API port and auth token. The search itself is portable and runs
// over a small environment (file reads and writes, the own executable, the elevated runner)
// so that it can be exercised with a fake; credentials_win32.cpp supplies the real one.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "elevate/elevated.h"

namespace kestrane {

// The token is a secret: it is compared and sent, never printed or logged.
struct Credentials {
  std::string token;
  uint16_t port = 0;

  friend bool operator==(const Credentials&, const Credentials&) = default;
};

class CredentialEnvironment {
 public:
  virtual ~CredentialEnvironment() = default;
  // All bytes of the file, nullopt when it cannot be read.
  virtual std::optional<std::string> read_file(const std::string& path) = 0;
  // Replaces the file; false when it could not be written.
  virtual bool write_file(const std::string& path, std::string_view bytes) = 0;
  virtual std::optional<std::string> own_executable() = 0;
  virtual int32_t run_elevated(const ElevatedCommand& command) = 0;
};

// A port file's text: digits with one optional leading '+', at most 65535.
std::optional<uint16_t> parse_port(std::string_view text);

// Port search, then the token search in at most two passes; with `allow_elevation` the
// program copies the token into `profile_dir` with administrator rights between the passes.
// Ends the process ("home lookup error") when that copy is due and `profile_dir` is absent.
std::optional<Credentials> load_credentials(CredentialEnvironment& env, bool allow_elevation,
                                            const std::optional<std::string>& profile_dir);

// Windows only: real files (paths used as written, so root-relative ones resolve on the
// current drive), the own module path and run_elevated.
std::unique_ptr<CredentialEnvironment> make_system_credential_environment();

// Windows only: USERPROFILE, nullopt when unset or not valid Unicode.
std::optional<std::string> profile_dir_from_environment();

// Windows only: load_credentials against the real system, profile from USERPROFILE.
std::optional<Credentials> load_system_credentials(bool allow_elevation);

// Windows only: the elevated child's work — search with elevation not allowed, which writes
// the profile copies when the token is found in a service directory.
void copy_authtoken(const std::string& profile_dir);

}  // namespace kestrane
