#pragma once
// The rules that decide which token the client sends and when the elevated token copy (and
// with it, on Windows, an elevation prompt) may run. They remember across polls, so they
// live here, in one value type driven by named events, and nowhere else.
//
// Events: the answers the service gives to a token (accepted: 200; refused: 401 or 403;
// anything else, or no answer at all, which says nothing about the token), and the outcome
// of each credential search (the port file it read, whether an elevated copy ran and
// whether the search ended on a usable token), each with the time it came.
//
// Questions: the query of the next search (the tokens it passes over, whether it may run
// the elevated copy when it finds nothing usable).
//
// Contract, each an invariant:
// - Prompts are off until the owner asks for them: only the tray's client does; the
//   dialogs' clients and the flush at the end of a session never allow a copy.
// - A copy runs for a reason, and each reason is settled by the copy that runs for it. The
//   reasons: the first search of the tray; each token the service refuses that was never
//   refused before a copy ran (a copy settles every token refused until then, those refused
//   before a later 200 included); the port file appearing or changing (a service started or
//   restarted). A copy the user declined (or that could not start) settles every reason it
//   had for good.
// - A copy that ran but brought back only refused tokens (the service had not yet written
//   its new token, or the copy could not write the profile's files) allows one more copy
//   for the same reasons, no sooner than kCopyRetryWait after it; that one settles them for
//   good, whatever it brings. So no surprise prompts: each prompt follows either a new
//   reason, or a prompt for the same reason that the user accepted a minute or more before
//   and that did not help; a declined prompt is never repeated for its reasons.
// - The port file is known by the last port it gave: a read that gives none (missing,
//   empty while the service rewrites it, garbage) keeps it, so a flicker is no new reason.
// - Only 401 and 403 refuse a token. Other answers and unanswered requests change nothing
//   here, whichever loopback address they went to. Within one poll, a token that one
//   endpoint accepted counts as accepted even if another refused it (settle_poll): a 200
//   proves the token, and a 403 beside it is that endpoint's own failure.
// - Every token refused since the last accepted answer is passed over, not only the latest.
//   When every readable token is refused, a copy runs if one is due, and otherwise the
//   search falls back to the refused token that was refused longest ago, so that the
//   service keeps being asked, and in turn with every token (one it refused for a moment,
//   while starting, is tried again).

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrane {

// What one credential search may do.
struct CredentialQuery {
  // Tokens to pass over while another one is readable.
  std::set<std::string> passed_over;
  // The same, the one refused longest ago first: when every token read is passed over, the
  // search falls back on the first of them it read.
  std::vector<std::string> fallback_order;
  // The elevated copy may run when the first pass finds no token that is not passed over.
  bool allow_elevation = false;
};

// What became of the elevated copy of one search.
enum class ElevatedCopy {
  NotRun,
  NotStarted,  // the prompt was declined, or the program could not start
  Ran,         // whatever it brought
};

// What one credential search found.
struct SearchReport {
  std::optional<uint16_t> port_file;  // the valid, non-zero port the port files gave
  ElevatedCopy copy = ElevatedCopy::NotRun;
  // Every token the search read was passed over: it ended on one of them.
  bool fell_back = false;
};

enum class AnswerClass { Accepted, Refused, Other };

// 200 accepts, 401 and 403 refuse, the rest says nothing about the token.
AnswerClass classify_answer(int status);

// One token's answers within one poll, settled: accepted when any endpoint accepted it,
// else refused when any refused it.
AnswerClass settle_poll(bool any_accepted, bool any_refused);

class CredentialPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kCopyRetryWait = std::chrono::seconds(60);

  // The tray's client only.
  void allow_prompts();

  void on_answer(const std::string& token, AnswerClass answer);
  void on_search(const SearchReport& report, Clock::time_point now);

  CredentialQuery next_query(Clock::time_point now) const;

  const std::set<std::string>& refused() const { return refused_; }

  friend bool operator==(const CredentialPolicy&, const CredentialPolicy&) = default;
  friend auto operator<=>(const CredentialPolicy&, const CredentialPolicy&) = default;

 private:
  bool new_reason() const;

  bool may_prompt_ = false;
  bool first_search_ = true;         // the start's copy is due while nothing was searched
  bool restart_copy_due_ = false;    // the port file appeared or changed since the last copy
  std::optional<uint16_t> port_file_;  // the last port the port files gave
  std::set<std::string> refused_;       // refused since the last 200
  std::vector<std::string> refusal_order_;  // the same, the one refused longest ago first
  std::set<std::string> ever_refused_;  // refused at any time
  std::set<std::string> prompted_for_;  // refused tokens a copy has already run for
  // The one more copy that a copy which brought back only refused tokens allows, from then.
  std::optional<Clock::time_point> retry_from_;
};

}  // namespace kestrane
