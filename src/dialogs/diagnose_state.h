#pragma once
// What the diagnosis dialog keeps between clicks — its service client, the report on
// show and the fixes that report found — and what its buttons do with it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dialogs/diagnose_report.h"
#include "service/service_client.h"

namespace kestrane {

// The two rules the firewall fix adds, one command each, joined for cmd.exe.
inline constexpr const char* kFirewallFixCommand =
    "netsh advfirewall firewall add rule name=\"Harbolt UDP 9993\" dir=in action=allow "
    "protocol=UDP localport=9993 profile=any enable=yes & "
    "netsh advfirewall firewall add rule name=\"Harbolt TCP 9993\" dir=in action=allow "
    "protocol=TCP localport=9993 profile=any enable=yes";

// cmd.exe's parameters for the fix: "/c", then the command in one outer pair of double
// quotes with its own quotes as they stand. cmd drops the outer pair and reads the rest as
// it would a typed line, so "&" separates the two netsh runs and each rule name reaches
// netsh as one argument. (Backslash-escaped quotes would reach netsh as broken pieces.)
std::string firewall_fix_parameters();

// The outside world of the dialog; tests put stand-ins here.
struct DiagnosisEnvironment {
  FirewallQuery firewall_query;
  StatusTextFn status_text;
  // Runs cmd.exe elevated, window shown, with the parameter text exactly as given.
  std::function<int32_t(const std::string& raw_parameters)> run_elevated_cmd;
};

struct DiagnosisState {
  std::unique_ptr<ServiceClient> client;
  std::string report;
  std::vector<FixItem> fixes;
  DiagnosisEnvironment edges;
};

// Sets the client's elevation budget to 0 (a dialog never starts the token copy), polls
// once and builds the first report.
DiagnosisState start_diagnosis(std::unique_ptr<ServiceClient> client, DiagnosisEnvironment edges);

// Polls and replaces the report and its fixes.
void recheck(DiagnosisState& state);

// Queues the fixes' POSTs in order and sends them, runs the firewall fix if the report
// asked for it (its exit code is not used: the next report shows the outcome), then
// rechecks.
void one_click_fix(DiagnosisState& state);

// ---- Windows only below ----

// The firewall's inbound rule listing from netsh (run from the system directory, not
// elevated, without a window), decoded; nullopt when it did not start or exit with 0.
std::optional<std::string> query_firewall_rules();

// cmd.exe from the system directory, elevated, with `raw_parameters` as given.
int32_t run_elevated_system_cmd(const std::string& raw_parameters);

}  // namespace kestrane
