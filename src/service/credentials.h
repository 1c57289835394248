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

// What a credential search may do, from what the client knows.
struct CredentialQuery {
  // An elevated copy may run when the first pass finds nothing.
  bool allow_elevation = false;
  // The service answered other than 200 to this token: the service directories are read
  // before the profile copies, and a profile copy holding this token counts only in the
  // second pass, once the elevated copy (if allowed) has had its chance.
  std::optional<std::string> rejected_token;
  // The service directories first even without a rejected token (the elevated child).
  bool service_first = false;
  // The last elevated copy found nothing: it may run once more when the search reads a
  // valid port file other than `port_file_before` (the service showed itself).
  bool elevate_when_port_file_changes = false;
  std::optional<uint16_t> port_file_before;
};

struct CredentialOutcome {
  CredentialOutcome() = default;
  // A search that says nothing but what it found (tests' stand-ins).
  CredentialOutcome(std::optional<Credentials> found) : credentials(std::move(found)) {}

  std::optional<Credentials> credentials;
  bool elevated = false;  // an elevated copy ran
  bool stale = false;     // the token found is the rejected one: nothing better was there
  // The valid, non-zero port read from the port files; nullopt when none was usable (the
  // search then uses the default port).
  std::optional<uint16_t> port_file;
};

// A port file's text: digits with one optional leading '+', at most 65535.
std::optional<uint16_t> parse_port(std::string_view text);

// Port search, then the token search in at most two passes; when elevation is allowed the
// program copies the token into `profile_dir` with administrator rights between the passes.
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

// Windows only: the elevated child's work — a search that reads the service directories
// first, with elevation not allowed, and writes both profile copies when it finds the token
// there; a stale profile copy is thus replaced by the service's current token.
void copy_authtoken(const std::string& profile_dir);

// Windows, test programs only: the tray's reads of the paths for which `deny` returns true
// fail as an unreadable file would, as the service's token file does for a user without
// administrator rights. The elevated child is a process of its own and reads normally.
void deny_system_credential_reads(std::function<bool(const std::string& path)> deny);

}  // namespace kestrane
