#include "service/credentials.h"

#include "core/fatal.h"
#include "core/text.h"
#include "core/utf.h"
#include "service/service_interface.h"

namespace kestrane {
namespace {

// Missing when unreadable or not UTF-8; white space around the text removed.
std::optional<std::string> read_text(CredentialEnvironment& env, const std::string& path) {
  const std::optional<std::string> bytes = env.read_file(path);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return std::string(trim(*bytes));
}

std::string join(std::string_view dir, std::string_view name) {
  return std::string(dir) + "\\" + std::string(name);
}

// A directory's first valid port file ends the look at that directory; the next
// directory is still read, and a valid number found there (in either of its files)
// replaces the one before, so a current "One" port file beats a stale one in the older
// directory. A file holding 0 sets the port back to 0 and lets the search go on.
// Returns 0 when no usable port file gave a port.
uint16_t search_port_files(CredentialEnvironment& env) {
  uint16_t port = 0;
  for (const std::string_view dir : service::kServiceDirs) {
    for (const std::string_view name : service::kPortFileNames) {
      const std::optional<std::string> text = read_text(env, join(dir, name));
      const std::optional<uint16_t> parsed = text ? parse_port(*text) : std::nullopt;
      if (!parsed) continue;
      port = *parsed;
      if (port != 0) break;
    }
  }
  return port;
}

struct FoundToken {
  std::string token;
  bool stale = false;
};

// The first profile copy that is present and not empty; a copy holding `skipped` is passed
// over.
std::optional<std::string> read_profile_copies(CredentialEnvironment& env,
                                               const std::string& profile_dir,
                                               const std::optional<std::string>& skipped) {
  for (const std::string_view copy : service::kProfileTokenCopies) {
    std::optional<std::string> token = read_text(env, profile_dir + std::string(copy));
    if (!token || token->empty() || token == skipped) continue;
    return token;
  }
  return std::nullopt;
}

// The service's own token file is the truth, rejected or not; finding it there refreshes
// both profile copies.
std::optional<std::string> read_service_dirs(CredentialEnvironment& env,
                                             const std::optional<std::string>& profile_dir) {
  for (const std::string_view dir : service::kServiceDirs) {
    std::optional<std::string> token = read_text(env, join(dir, service::kTokenFileName));
    if (!token || token->empty()) continue;
    if (profile_dir) {
      // The second copy first, as the elevated child always has; failures are ignored
      // (a missing folder is not created).
      env.write_file(*profile_dir + std::string(service::kProfileTokenCopies[1]), *token);
      env.write_file(*profile_dir + std::string(service::kProfileTokenCopies[0]), *token);
    }
    return token;
  }
  return std::nullopt;
}

// One pass. Without a rejected token the profile copies come first and a token found there
// ends the search before the service directories are read. After a rejection the service
// directories come first, and the rejected token itself is taken from a profile copy only
// in the last pass, when nothing else is left to try.
std::optional<FoundToken> search_token_once(CredentialEnvironment& env,
                                            const CredentialQuery& query,
                                            const std::optional<std::string>& profile_dir,
                                            bool last_pass) {
  const bool service_first = query.service_first || query.rejected_token.has_value();
  if (service_first) {
    if (std::optional<std::string> token = read_service_dirs(env, profile_dir)) {
      return FoundToken{std::move(*token), false};
    }
  }
  if (profile_dir) {
    if (std::optional<std::string> token =
            read_profile_copies(env, *profile_dir, query.rejected_token)) {
      return FoundToken{std::move(*token), false};
    }
    if (last_pass && query.rejected_token) {
      if (std::optional<std::string> token = read_profile_copies(env, *profile_dir, {})) {
        return FoundToken{std::move(*token), true};
      }
    }
  }
  if (!service_first) {
    if (std::optional<std::string> token = read_service_dirs(env, profile_dir)) {
      return FoundToken{std::move(*token), false};
    }
  }
  return std::nullopt;
}

void run_elevated_copy(CredentialEnvironment& env,
                       const std::optional<std::string>& profile_dir) {
  if (!profile_dir) fatal_error("home lookup error");
  const std::optional<std::string> exe = env.own_executable();
  if (!exe) fatal_error("executable path lookup error");
  ElevatedCommand command;
  command.program = *exe;
  command.arguments = {std::string(service::kCopyAuthtokenMode), *profile_dir};
  // The exit code says nothing reliable; the second pass sees whether the copy arrived.
  env.run_elevated(command);
}

}  // namespace

std::optional<uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

CredentialOutcome load_credentials(CredentialEnvironment& env, const CredentialQuery& query,
                                   const std::optional<std::string>& profile_dir) {
  CredentialOutcome outcome;
  const uint16_t from_files = search_port_files(env);
  if (from_files != 0) outcome.port_file = from_files;
  const uint16_t port = from_files != 0 ? from_files : static_cast<uint16_t>(service::kDefaultPort);
  const bool service_appeared = query.elevate_when_port_file_changes && outcome.port_file &&
                                outcome.port_file != query.port_file_before;
  const bool elevate = query.allow_elevation || service_appeared;
  for (int pass = 0; pass < 2; ++pass) {
    if (std::optional<FoundToken> found = search_token_once(env, query, profile_dir, pass == 1)) {
      outcome.credentials = Credentials{std::move(found->token), port};
      outcome.stale = found->stale;
      return outcome;
    }
    if (pass == 0 && elevate) {
      run_elevated_copy(env, profile_dir);
      outcome.elevated = true;
    }
  }
  return outcome;
}

}  // namespace kestrane
