// The diagnosis dialog's buttons against a stand-in service, firewall and elevated runner.

#include "dialogs/diagnose_state.h"

#include <gtest/gtest.h>

#include "diagnose_fixture.h"

namespace kestrane {
namespace {

using namespace diagnose_test;

constexpr const char* kNet = "8056c2e21c000001";

// The callbacks built by edges() capture this and read the members when called, so a test can
// change firewall or service after start_diagnosis and see the change in the next poll. The Bench
// must outlive the state and must not be copied or moved while that state is in use.
struct Bench {
  FakeService service;
  std::optional<std::string> firewall = read_fixture("netsh-en.txt");
  std::vector<std::string> elevated;  // parameters of each elevated cmd.exe run

  DiagnosisEnvironment edges() {
    return {[this] { return firewall; }, fake_status_text,
            [this](const std::string& parameters) {
              elevated.push_back(parameters);
              // Zero stands for a run that went well; no command is started, only its parameters
              // are kept.
              return 0;
            }};
  }
};

// The outer array holds exactly one network object. Passing false with an empty address array
// makes a network that needs both service-side repairs; true with an address makes one that needs
// none.
Json one_network(bool managed, Json addresses) {
  return Json::array({{{"id", kNet},
                       {"status", "REQUESTING_CONFIGURATION"},
                       {"allowManaged", managed},
                       {"assignedAddresses", std::move(addresses)}}});
}

// Replaces the whole answer table, so nothing from an earlier call is left behind.
void serve(FakeService& s, Json networks) {
  s.answers = {{"status", {{"address", "4f1c9e2a7b"}}},
               {"network", std::move(networks)},
               {"peer", Json::array()}};
}

TEST(Diagnosis, StartNeverAllowsTheElevatedTokenCopyAndReportsWhatItPolled) {
  Bench b;
  serve(b.service, Json::array());
  DiagnosisState state = start_diagnosis(client_of(b.service), b.edges());
  // One entry for three requests: the permission is recorded once for the client, not once per
  // request.
  EXPECT_EQ(b.service.elevation_allowed, (std::vector<bool>{false}));
  EXPECT_EQ(b.service.requests,
            (std::vector<std::string>{"GET status", "GET network", "GET peer"}));
  EXPECT_NE(state.report.find("  节点地址 : 4f1c9e2a7b\r\n"), std::string::npos);
  EXPECT_TRUE(state.fixes.empty());
}

TEST(Diagnosis, OneClickFixPostsManagedFirstThenReaddressThenFixesFirewallAndRechecks) {
  Bench b;
  b.firewall = read_fixture("netsh-blocked.txt");
  serve(b.service, one_network(false, Json::array()));
  DiagnosisState state = start_diagnosis(client_of(b.service), b.edges());
  // One entry each for the managed switch being off, the missing address and the blocked firewall.
  ASSERT_EQ(state.fixes.size(), 3u);

  // What the service does with the POSTs shows in the report that follows.
  b.service.on_post = [&b](const std::string&, const std::string& body) {
    // Only the first POST changes the network answer; the later one with body {} falls through.
    // The body must match this text exactly, without spaces.
    if (body == R"({"allowManaged":true})") {
      b.service.answers["network"] = one_network(true, {"10.147.20.34/24"});
    }
  };
  // Drops the polls made by start_diagnosis, so the list below holds only what one_click_fix sent.
  b.service.requests.clear();
  one_click_fix(state);

  EXPECT_EQ(b.service.requests,
            (std::vector<std::string>{"POST network/8056c2e21c000001 {\"allowManaged\":true}",
                                      "POST network/8056c2e21c000001 {}", "GET status",
                                      "GET network", "GET peer"}));
  EXPECT_EQ(b.elevated, (std::vector<std::string>{firewall_fix_parameters()}));
  EXPECT_NE(state.report.find("      允许受管地址 : 是\r\n"), std::string::npos);
  EXPECT_NE(state.report.find("      内网 IP      : 10.147.20.34/24\r\n"), std::string::npos);
  // The stand-in firewall still lacks the rule, so the fix is offered again.
  EXPECT_EQ(state.fixes, (std::vector<FixItem>{{FixItem::Kind::Firewall, ""}}));
}

TEST(Diagnosis, OneClickFixWithNothingToFixOnlyRechecks) {
  Bench b;
  serve(b.service, one_network(true, {"10.147.20.34/24"}));
  DiagnosisState state = start_diagnosis(client_of(b.service), b.edges());
  ASSERT_TRUE(state.fixes.empty());
  // Changed after the first poll, so finding the version in the report proves that the service was
  // asked again.
  b.service.answers["status"]["version"] = "2.3.2";
  b.service.requests.clear();
  one_click_fix(state);
  EXPECT_EQ(b.service.requests,
            (std::vector<std::string>{"GET status", "GET network", "GET peer"}));
  EXPECT_TRUE(b.elevated.empty());
  EXPECT_NE(state.report.find("  客户端版本 : 2.3.2\r\n"), std::string::npos);
}

TEST(Diagnosis, RecheckAfterTheServiceStoppedShowsItGone) {
  Bench b;
  serve(b.service, one_network(true, {"10.147.20.34/24"}));
  DiagnosisState state = start_diagnosis(client_of(b.service), b.edges());
  b.service.reachable = false;
  recheck(state);
  EXPECT_NE(state.report.find("  [x] 无法连接到 Quorvane 核心服务。\r\n"), std::string::npos);
  // The network section has to disappear, not linger from the first report.
  EXPECT_EQ(state.report.find("【网络状态】"), std::string::npos);
}

TEST(Diagnosis, FirewallFixParametersKeepTheRuleNamesQuotedForCmd) {
  // With more than two quotes after /c, cmd.exe strips only the first and last one, which leaves
  // the quotes round the rule names in place. The single & runs the TCP rule even if adding the
  // UDP rule failed.
  EXPECT_EQ(firewall_fix_parameters(),
            "/c \"netsh advfirewall firewall add rule name=\"Harbolt UDP 9993\" dir=in "
            "action=allow protocol=UDP localport=9993 profile=any enable=yes & netsh "
            "advfirewall firewall add rule name=\"Harbolt TCP 9993\" dir=in action=allow "
            "protocol=TCP localport=9993 profile=any enable=yes\"");
}

}  // namespace
}  // namespace kestrane
