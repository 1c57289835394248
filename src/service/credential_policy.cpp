#include "service/credential_policy.h"

namespace kestrane {

AnswerClass classify_answer(int status) {
  if (status == 200) return AnswerClass::Accepted;
  if (status == 401 || status == 403) return AnswerClass::Refused;
  return AnswerClass::Other;
}

AnswerClass settle_poll(bool any_accepted, bool any_refused) {
  if (any_accepted) return AnswerClass::Accepted;
  if (any_refused) return AnswerClass::Refused;
  return AnswerClass::Other;
}

void CredentialPolicy::allow_prompts() { may_prompt_ = true; }

void CredentialPolicy::on_answer(const std::string& token, AnswerClass answer) {
  switch (answer) {
    case AnswerClass::Accepted:
      refused_.clear();
      refusal_order_.clear();
      retry_from_.reset();  // nothing is missing any more
      break;
    case AnswerClass::Refused:
      refused_.insert(token);
      ever_refused_.insert(token);
      std::erase(refusal_order_, token);
      refusal_order_.push_back(token);
      break;
    case AnswerClass::Other:
      break;
  }
}

void CredentialPolicy::on_search(const SearchReport& report, Clock::time_point now) {
  // The first reading only sets the baseline: a port file that was there when the tray
  // started is no sign of a restart.
  const bool port_file_changed =
      !first_search_ && report.port_file && report.port_file != port_file_;
  if (report.port_file) port_file_ = report.port_file;
  const bool had_new_reason = new_reason() || port_file_changed;
  first_search_ = false;
  if (report.copy == ElevatedCopy::NotRun) {
    if (port_file_changed) restart_copy_due_ = true;
    return;
  }
  // The copy ran for every reason it had, a restart seen by this very search included, and
  // for every token refused so far: one that comes back from it is no new reason.
  prompted_for_.insert(ever_refused_.begin(), ever_refused_.end());
  restart_copy_due_ = false;
  // A copy that ran and helped nothing may be tried once more, later; the one more copy
  // itself (which had no new reason) allows none, nor does a declined one.
  if (report.copy == ElevatedCopy::Ran && report.fell_back && had_new_reason) {
    retry_from_ = now + kCopyRetryWait;
  } else {
    retry_from_.reset();
  }
}

bool CredentialPolicy::new_reason() const {
  if (first_search_ || restart_copy_due_) return true;
  for (const std::string& token : refused_) {
    if (!prompted_for_.contains(token)) return true;
  }
  return false;
}

CredentialQuery CredentialPolicy::next_query(Clock::time_point now) const {
  CredentialQuery query;
  query.passed_over = refused_;
  query.fallback_order = refusal_order_;
  query.allow_elevation = may_prompt_ && (new_reason() || (retry_from_ && now >= *retry_from_));
  return query;
}

}  // namespace kestrane
