#pragma once
// The connection diagnosis report: a plain Chinese text (CR LF line ends) built from what
// the service client last saw and from the firewall's rule listing, plus the list of what
// the one-click fix would change.
//
// Everything here is portable: the firewall query and the status texts come in as
// functions, so every branch can be checked with recorded answers and listings.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/service_client.h"

namespace kestrane {

struct FixItem {
  enum class Kind { NoAddress, ManagedOff, Firewall };
  Kind kind;
  std::string network_id;  // empty for Firewall

  bool operator==(const FixItem&) const = default;
};

// The firewall's inbound rule listing as UTF-8 text, or nullopt when the query could not
// be started or did not succeed.
using FirewallQuery = std::function<std::optional<std::string>()>;

// A network status code as the user reads it.
using StatusTextFn = std::function<std::string(std::string_view status)>;

struct Report {
  std::string text;
  std::vector<FixItem> fixes;
};

// Reads only what connected and the snapshot's answers give; runs the firewall query
// once.
Report build_report(const ServiceClient& client, const FirewallQuery& firewall_query,
                    const StatusTextFn& status_text);

// Appends the firewall section to `text`, and a Firewall item to `fixes` when no inbound
// allow rule for port 9993 is found.
void check_firewall(std::string& text, std::vector<FixItem>& fixes,
                    const FirewallQuery& firewall_query);

// True when a block of the listing (blocks are separated by empty lines) names port 9993
// and an allowing action, in English or Chinese. `listing` is lower-cased, LF only.
bool listing_allows_9993(std::string_view listing);

// Whether a peer path address ("IP/port") lies on a local network.
bool is_local_path(std::string_view path_address);

// The console output of the firewall tool as UTF-8: kept when it is valid UTF-8, else
// handed to `legacy_decoder` (the console's code page on Windows). When that decoder fails
// too, invalid bytes become U+FFFD.
std::string decode_console_output(
    std::string_view bytes,
    const std::function<std::optional<std::string>(std::string_view)>& legacy_decoder);

}  // namespace kestrane
