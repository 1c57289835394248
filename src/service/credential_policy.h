#pragma once
// The rules that decide which token the client sends and when the elevated token copy (and
// with it, on Windows, an elevation prompt) may run. They remember across polls, so they
// live here, in one value type driven by named events, and nowhere else.
//
// Events: the answers the service gives to a token (accepted: 200; refused: 401 or 403;
// anything else, or no answer at all, which says nothing about the token), and the outcome
// of each credential search (the port file it read, the places its tokens came from,
// whether an elevated copy ran).
//
// Questions: the query of the next search (the tokens it passes over, whether it may run
// the elevated copy when it finds nothing usable).
//
// Contract, each an invariant:
// - An elevated copy runs at most once for each token the service has refused, plus at most
//   once each time the port file appears or changes (a service started or restarted), plus
//   once at the first search of a tray that may prompt. A copy settles every reason it had:
//   one that brought nothing new, or a declined prompt, is followed by another only after a
//   token is refused that no copy has run for, or the port file appears or changes again.
// - Only 401 and 403 refuse a token. Other answers and unanswered requests change nothing
//   here, whichever loopback address they went to.
// - Every token refused since the last accepted answer is passed over, not only the latest.
//   When every readable token is refused, a copy runs if one is due, and otherwise the
//   search falls back to a refused token, so that the service keeps being asked.
// - A policy made without prompts (the dialogs' clients, the flush at the end of a session)
//   never allows a copy.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrane {

// Where a token was read.
enum class TokenPlace { ProfileCopy, LegacyProfileCopy, ServiceDir, LegacyServiceDir };

struct TokenCandidate {
  TokenPlace place;
  std::string token;

  friend bool operator==(const TokenCandidate&, const TokenCandidate&) = default;
};

// What one credential search may do.
struct CredentialQuery {
  // Tokens to pass over while another one is readable.
  std::set<std::string> passed_over;
  // The elevated copy may run when the first pass finds no token that is not passed over.
  bool allow_elevation = false;
};

// What one credential search found.
struct SearchReport {
  std::optional<uint16_t> port_file;  // the valid, non-zero port the port files gave
  std::vector<TokenCandidate> read;   // every token read, in the order read
  bool elevated = false;              // the elevated copy ran (whatever it brought)
};

enum class AnswerClass { Accepted, Refused, Other };

// 200 accepts, 401 and 403 refuse, the rest says nothing about the token.
AnswerClass classify_answer(int status);

class CredentialPolicy {
 public:
  // `may_prompt`: the tray's client; the dialogs' never prompt.
  explicit CredentialPolicy(bool may_prompt = true);

  void on_answer(const std::string& token, AnswerClass answer);
  void on_search(const SearchReport& report);

  CredentialQuery next_query() const;

  // No copy from here on, whatever happens (dialogs; the end of a session).
  void forbid_prompts();

  const std::set<std::string>& refused() const { return refused_; }

  friend bool operator==(const CredentialPolicy&, const CredentialPolicy&) = default;
  friend auto operator<=>(const CredentialPolicy&, const CredentialPolicy&) = default;

 private:
  bool copy_due() const;

  bool may_prompt_;
  bool first_search_ = true;         // the start's copy is due while nothing was searched
  bool restart_copy_due_ = false;    // the port file appeared or changed since the last copy
  bool port_file_seen_ = false;      // a search has read the port files
  std::optional<uint16_t> port_file_;
  std::set<std::string> refused_;      // refused since the last 200
  std::set<std::string> prompted_for_; // refused tokens a copy has already run for
};

}  // namespace kestrane
