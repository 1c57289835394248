#include "service/credential_policy.h"

namespace kestrane {

AnswerClass classify_answer(int status) {
  if (status == 200) return AnswerClass::Accepted;
  if (status == 401 || status == 403) return AnswerClass::Refused;
  return AnswerClass::Other;
}

CredentialPolicy::CredentialPolicy(bool may_prompt) : may_prompt_(may_prompt) {}

void CredentialPolicy::forbid_prompts() { may_prompt_ = false; }

void CredentialPolicy::on_answer(const std::string& token, AnswerClass answer) {
  switch (answer) {
    case AnswerClass::Accepted:
      refused_.clear();
      break;
    case AnswerClass::Refused:
      refused_.insert(token);
      break;
    case AnswerClass::Other:
      break;
  }
}

void CredentialPolicy::on_search(const SearchReport& report) {
  // The first reading only sets the baseline: a port file that was there when the tray
  // started is no sign of a restart.
  const bool port_file_changed =
      port_file_seen_ && report.port_file && report.port_file != port_file_;
  port_file_seen_ = true;
  port_file_ = report.port_file;
  first_search_ = false;
  if (report.elevated) {
    // The copy ran for every reason it had, a restart seen by this very search included;
    // none of them allows another.
    prompted_for_.insert(refused_.begin(), refused_.end());
    restart_copy_due_ = false;
  } else if (port_file_changed) {
    restart_copy_due_ = true;
  }
}

bool CredentialPolicy::copy_due() const {
  if (!may_prompt_) return false;
  if (first_search_ || restart_copy_due_) return true;
  for (const std::string& token : refused_) {
    if (!prompted_for_.contains(token)) return true;
  }
  return false;
}

CredentialQuery CredentialPolicy::next_query() const {
  CredentialQuery query;
  query.passed_over = refused_;
  query.allow_elevation = copy_due();
  return query;
}

}  // namespace kestrane
