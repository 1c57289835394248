#pragma once
// Finding the service's API port and auth token. The search itself is portable and runs
// over a small environment (file reads and writes, the own executable, the elevated runner)
// so that it can be exercised with a fake; credentials_win32.cpp supplies the real one.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "elevate/elevated.h"
#include "service/credential_policy.h"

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
  // The elevated copy's write into a profile that its user controls: `profile_dir` +
  // `relative`, the missing folders below `profile_dir` created, and refused (false) when a
  // link (junction, symbolic or hard link) is met on the way.
  virtual bool write_into_profile(const std::string& profile_dir, std::string_view relative,
                                  std::string_view bytes) = 0;
  virtual std::optional<std::string> own_executable() = 0;
  virtual int32_t run_elevated(const ElevatedCommand& command) = 0;
};

// What a credential search brought back: the credentials to use, or nothing, and what it
// read on the way (for the rules that decide the next search, credential_policy.h).
struct CredentialOutcome {
  explicit CredentialOutcome(std::optional<Credentials> found = std::nullopt)
      : credentials(std::move(found)) {}

  std::optional<Credentials> credentials;
  SearchReport report;
};

// A port file's text: digits with one optional leading '+', at most 65535.
std::optional<uint16_t> parse_port(std::string_view text);

// Port search, then the token search in at most two passes. A pass reads the places in
// order and takes the first token the query does not pass over; with tokens passed over,
// the service's directories come before the profile copies. When the first pass finds
// nothing to take and the query allows it, the program copies the token into `profile_dir`
// with administrator rights before the second pass. When the second pass finds nothing to
// take either, the first token it read (a refused one) is returned all the same.
// Ends the process ("home lookup error") when that copy is due and `profile_dir` is absent.
CredentialOutcome load_credentials(CredentialEnvironment& env, const CredentialQuery& query,
                                   const std::optional<std::string>& profile_dir);

// Windows only: real files (paths used as written, so root-relative ones resolve on the
// current drive), the own module path and run_elevated.
std::unique_ptr<CredentialEnvironment> make_system_credential_environment();

// Windows only: USERPROFILE, nullopt when unset or not valid Unicode.
std::optional<std::string> profile_dir_from_environment();

// Windows only: load_credentials against the real system, profile from USERPROFILE.
CredentialOutcome load_system_credentials(const CredentialQuery& query);

// The elevated child's work: the token from the service's current directory
// ("\ProgramData\Quorvane\One"), or else from the older one, is written to both profile
// copies through write_into_profile (which creates their folders and refuses links), so a
// stale profile copy is replaced by the service's current token (the older directory may
// keep a token from before an upgrade). False when neither directory held a token.
bool copy_token_to_profile(CredentialEnvironment& env, const std::string& profile_dir);

// Windows only: copy_token_to_profile on the real system.
void copy_authtoken(const std::string& profile_dir);

}  // namespace kestrane
