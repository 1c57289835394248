/*
 * Carries the diagnosis from report to repair and back. A recheck polls the client first, then
 * replaces the report text and the fix list together from one build. A one-click fix works through
 * that stored list and ends in another recheck.
 */
#include "dialogs/diagnose_state.h"

#include <utility>

namespace kestrane {

std::string firewall_fix_parameters() { return std::string("/c \"") + kFirewallFixCommand + "\""; }

DiagnosisState start_diagnosis(std::unique_ptr<ServiceClient> client, DiagnosisEnvironment edges) {
  DiagnosisState state{std::move(client), {}, {}, std::move(edges)};
  recheck(state);
  return state;
}

void recheck(DiagnosisState& state) {
  state.client->poll();
  Report report = build_report(*state.client, state.edges.firewall_query, state.edges.status_text);
  state.report = std::move(report.text);
  state.fixes = std::move(report.fixes);
}

void one_click_fix(DiagnosisState& state) {
  bool fix_firewall = false;
  for (const FixItem& fix : state.fixes) {
    switch (fix.kind) {
      case FixItem::Kind::ManagedOff:
        state.client->queue_permission(fix.network_id, NetworkFlag::AllowManaged, true,
                                       BodyLayout::Compact);
        break;
      case FixItem::Kind::NoAddress:
        state.client->queue_join(fix.network_id);
        break;
      case FixItem::Kind::Firewall:
        // Only noted here, so the elevated command runs once at most, after the queued POSTs are
        // flushed.
        fix_firewall = true;
        break;
    }
  }
  state.client->flush_pending();
  if (fix_firewall) (void)state.edges.run_elevated_cmd(firewall_fix_parameters());
  // Stays after the loop: it replaces state.fixes, which the loop walks.
  recheck(state);
}

}  // namespace kestrane
