// The diagnosis report from arbitrary answers and an arbitrary firewall listing. Input: the
// "status", "network" and "peer" bodies and the firewall tool's raw output, cut at NULs.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/utf.h"
#include "dialogs/diagnose_report.h"
#include "fuzz_service.h"
#include "fuzz_support.h"
#include "service/network_status.h"

using namespace kestrane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string_view> parts = fuzz::split_input(data, size, 4);
  auto stored = std::make_shared<std::vector<Json>>();
  const CreatedServiceClient created = fuzz::polled_client(
      {"status", "network", "peer"}, {parts[0], parts[1], parts[2]}, "", stored);

  // The console output as the Windows side decodes it, with no code page that helps.
  const std::string listing = decode_console_output(
      parts[3], [](std::string_view) { return std::optional<std::string>(); });
  fuzz::require(is_valid_utf8(listing), "decoded listing is not UTF-8");
  int queries = 0;
  const FirewallQuery query = [&] {
    ++queries;
    // An empty last part stands for a firewall tool that could not be run.
    return parts[3].empty() ? std::optional<std::string>() : std::optional<std::string>(listing);
  };

  const Report report = build_report(*created.client, query, status_text);
  fuzz::require(queries == 1, "the firewall was not asked exactly once");
  fuzz::require(is_valid_utf8(report.text), "report is not UTF-8");
  for (size_t i = 0; i < report.text.size(); ++i) {
    if (report.text[i] == '\n') {
      fuzz::require(i > 0 && report.text[i - 1] == '\r', "line end without CR");
    }
  }

  const auto networks = networks_of(created.client->snapshot_value({"network"}));
  for (const FixItem& fix : report.fixes) {
    if (fix.kind == FixItem::Kind::Firewall) {
      fuzz::require(fix.network_id.empty(), "firewall fix names a network");
      continue;
    }
    const bool known = std::any_of(networks.begin(), networks.end(),
                                   [&](const auto& n) { return n.first == fix.network_id; });
    fuzz::require(known, "fix names a network the service did not report");
  }
  return 0;
}
