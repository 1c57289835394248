#include "service/credentials.h"

#include <algorithm>
#include <vector>

#include "base/fatal.h"
#include "base/text.h"
#include "base/utf.h"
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

struct Place {
  std::string path;
  bool service_dir = false;
};

// The places a pass reads, in order: the profile copies, then the service's directories;
// the other way round while tokens are passed over (the service's own file is the truth
// then, and the copies are what failed).
std::vector<Place> places_in_order(const CredentialQuery& query,
                                   const std::optional<std::string>& profile_dir) {
  std::vector<Place> profile;
  if (profile_dir) {
    for (const std::string_view copy : service::kProfileTokenCopies) {
      profile.push_back({*profile_dir + std::string(copy)});
    }
  }
  std::vector<Place> service_dirs;
  for (const std::string_view dir : service::kServiceDirs) {
    service_dirs.push_back({join(dir, service::kTokenFileName), true});
  }
  const bool service_first = !query.passed_over.empty();
  std::vector<Place> order = service_first ? service_dirs : profile;
  const std::vector<Place>& rest = service_first ? profile : service_dirs;
  order.insert(order.end(), rest.begin(), rest.end());
  return order;
}

// Both profile copies get the service's token: the second first, as the elevated child
// always has. Failures are ignored. The search does not create a missing folder; the
// elevated copy does.
void write_profile_copies(CredentialEnvironment& env, const std::string& profile_dir,
                          const std::string& token) {
  env.write_file(profile_dir + std::string(service::kProfileTokenCopies[1]), token);
  env.write_file(profile_dir + std::string(service::kProfileTokenCopies[0]), token);
}

// The elevated copy's writes, in the same order, through the primitive that refuses links
// and creates the folders.
void copy_into_profile(CredentialEnvironment& env, const std::string& profile_dir,
                       const std::string& token) {
  env.write_into_profile(profile_dir, service::kProfileTokenCopies[1], token);
  env.write_into_profile(profile_dir, service::kProfileTokenCopies[0], token);
}

// One pass: reads the places in order until one holds a token the query does not pass over;
// a token found in a service directory refreshes the profile copies. The first token passed
// over that comes first in the query's fallback order goes to `fallback`.
std::optional<std::string> search_token_once(CredentialEnvironment& env,
                                             const CredentialQuery& query,
                                             const std::optional<std::string>& profile_dir,
                                             std::optional<std::string>& fallback) {
  fallback.reset();
  size_t fallback_rank = 0;
  for (const Place& place : places_in_order(query, profile_dir)) {
    std::optional<std::string> token = read_text(env, place.path);
    if (!token || token->empty()) continue;
    if (query.passed_over.contains(*token)) {
      // The token refused longest ago: falling back goes round every refused token, so one
      // that the service refused only for a moment is sent again.
      const auto at = std::find(query.fallback_order.begin(), query.fallback_order.end(), *token);
      const size_t rank = static_cast<size_t>(at - query.fallback_order.begin());
      if (!fallback || rank < fallback_rank) {
        fallback = *token;
        fallback_rank = rank;
      }
      continue;
    }
    if (place.service_dir && profile_dir) {
      write_profile_copies(env, *profile_dir, *token);
    }
    return token;
  }
  return std::nullopt;
}

ElevatedCopy run_elevated_copy(CredentialEnvironment& env,
                               const std::optional<std::string>& profile_dir) {
  if (!profile_dir) fatal_error("home lookup error");
  const std::optional<std::string> exe = env.own_executable();
  if (!exe) fatal_error("executable path lookup error");
  ElevatedCommand command;
  command.program = *exe;
  command.arguments = {std::string(service::kCopyAuthtokenMode), *profile_dir};
  // The exit code says nothing reliable; the second pass sees whether the copy arrived. Only
  // whether the prompt was accepted is told apart.
  return env.run_elevated(command) == kNotStarted ? ElevatedCopy::NotStarted
                                                  : ElevatedCopy::Ran;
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
  if (from_files != 0) outcome.report.port_file = from_files;
  const uint16_t port = from_files != 0 ? from_files : static_cast<uint16_t>(service::kDefaultPort);
  std::optional<std::string> fallback;
  for (int pass = 0; pass < 2; ++pass) {
    if (std::optional<std::string> token = search_token_once(env, query, profile_dir, fallback)) {
      outcome.credentials = Credentials{std::move(*token), port};
      return outcome;
    }
    if (pass == 0 && query.allow_elevation) outcome.report.copy = run_elevated_copy(env, profile_dir);
  }
  // Every token there is was refused: the service keeps being asked with one of them, so
  // that a restarted service which accepts it again is noticed.
  if (fallback) {
    outcome.credentials = Credentials{std::move(*fallback), port};
    outcome.report.fell_back = true;
  }
  return outcome;
}

bool copy_token_to_profile(CredentialEnvironment& env, const std::string& profile_dir) {
  // The current directory first: the older one may hold a token from before an upgrade that
  // the service no longer accepts.
  for (const std::string_view dir : {service::kServiceDirs[1], service::kServiceDirs[0]}) {
    const std::optional<std::string> token = read_text(env, join(dir, service::kTokenFileName));
    if (!token || token->empty()) continue;
    copy_into_profile(env, profile_dir, *token);
    return true;
  }
  return false;
}

}  // namespace kestrane
