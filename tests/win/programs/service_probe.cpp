// Drives the real ServiceClient (socket transport) for the end-to-end tests, which start
// qv1-sim on the Linux side and read what this program prints: one JSON line per step.
//
//   service_probe --port N --token T [--endpoints status,network] STEP...
//   STEP: poll | post PATH BODY_FILE | delete PATH   (PATH: network/ID)
//
// The token is never printed; "has_token" tells whether the client still holds one.

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/compact_json.h"
#include "base/wide_win32.h"
#include "service/file_io_win32.h"
#include "service/service_client.h"
#include "service/service_interface.h"
#include "tests/unit/service/client_builder.h"

namespace {

using kestrane::Json;
using Access = kestrane::testing::ServiceClientAccess;

// Empty parts are kept: "a,,b" gives "a", "" and "b", and a text without the separator comes back
// whole as the single part, so the result has at least one element.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t pos; (pos = text.find(sep, start)) != std::string::npos; start = pos + 1) {
    parts.push_back(text.substr(start, pos - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// The type of each snapshot entry, and the value itself when it is small.
Json describe(const kestrane::ServiceClient& client) {
  // Starting from an object rather than a default Json makes an empty result print as {} instead
  // of null.
  Json out = Json::object();
  const Json& snapshot = Access::snapshot(client);
  for (const std::string& endpoint : Access::endpoints(client)) {
    const auto it = snapshot.find(endpoint);
    // An endpoint with no snapshot entry is left out, so a reader tells "absent" from an entry
    // whose type is "null".
    if (it == snapshot.end()) continue;
    Json entry = {{"type", it->type_name()}};
    // Counts bytes of UTF-8, not characters.
    if (it->is_string()) entry["length"] = it->get_ref<const std::string&>().size();
    const auto text = kestrane::compact_json(*it);
    // The limit is on the compact text: 4095 bytes are still included, 4096 are not. A larger
    // value, or one that cannot be serialised, is reported by its type alone, plus the length for
    // a string.
    if (text && text->size() < 4096) entry["value"] = *it;
    out[endpoint] = entry;
  }
  return out;
}

void print(Json line, const kestrane::ServiceClient& client, double ms) {
  line["online"] = Access::online(client);
  line["host"] = Access::host(client);
  line["port"] = Access::port(client);
  line["has_token"] = !Access::token(client).empty();
  line["error_count"] = Access::error_count(client);
  // Reading the flag also clears it, so each line reports changes since the previous line, not
  // since the start.
  line["changed"] = client.changed_flag()->exchange(false);
  line["ms"] = static_cast<int64_t>(ms);
  line["snapshot"] = describe(client);
  // The fallback is itself valid JSON, so the one-line-per-step format holds even when serialising
  // fails.
  const std::string text = kestrane::compact_json(line).value_or("{\"error\":\"unprintable\"}");
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  // Output to a pipe is buffered in full, so without the flush a reader would not see a step's
  // line until later.
  std::fflush(stdout);
}

// The network of a path "network/ID", which is all the client writes to.
std::optional<std::string> network_of(const std::string& path) {
  const std::string_view prefix = kestrane::service::kNetworkItemPrefix;
  if (!path.starts_with(prefix)) return std::nullopt;
  // A path that is just the prefix yields an empty ID, not nullopt.
  return path.substr(prefix.size());
}

int usage() {
  std::fputs("usage: service_probe --port N --token T [--endpoints a,b] STEP...\n", stderr);
  return 2;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return usage();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(kestrane::narrow(argv[i]));
  LocalFree(argv);

  kestrane::Credentials credentials;
  std::vector<std::string> endpoints = {"status", "network"};
  size_t i = 0;
  // Options come in pairs and end at the first argument without "--", where i stays for the step
  // loop. With "--port N --token T poll" it goes 0, 2, 4 and stops at "poll". An option with no
  // value after it also ends the loop and is then refused as an unknown step.
  for (; i + 1 < args.size() && args[i].starts_with("--"); i += 2) {
    if (args[i] == "--port") {
      credentials.port = static_cast<uint16_t>(std::stoi(args[i + 1]));
    } else if (args[i] == "--token") {
      credentials.token = args[i + 1];
    } else if (args[i] == "--endpoints") {
      endpoints = split(args[i + 1], ',');
    } else {
      return usage();
    }
  }

  kestrane::ServiceEnvironment deps;
  deps.make_transport = kestrane::make_socket_transport;
  // The lambda holds a copy, so it must be created after the options have been parsed.
  deps.load_credentials = [credentials](const kestrane::CredentialQuery&) {
    return kestrane::CredentialOutcome{credentials};
  };
  // Saved networks start empty and writes are dropped, so no run depends on an earlier one.
  deps.load_saved_networks = [] { return Json::object(); };
  deps.store_saved_networks = [](const Json&) {};
  auto [client, flag] = kestrane::create_service_client(endpoints, std::move(deps));

  for (; i < args.size(); ++i) {
    const auto start = std::chrono::steady_clock::now();
    Json line;
    if (args[i] == "poll") {
      client->poll();
      line["step"] = "poll";
    } else if (args[i] == "post" && i + 2 < args.size()) {
      const auto body = kestrane::file_io::read_all(args[i + 2]);
      if (!body) return usage();
      const std::optional<std::string> network = network_of(args[i + 1]);
      if (!network) return usage();
      client->queue_join(*network, *body);
      line["step"] = "post";
      // Flushing within the step lets the printed state and time include the write.
      line["flushed"] = client->flush_pending();
      // Skips PATH and BODY_FILE; the loop's own ++i then reaches the next step. From "post" at 4,
      // i becomes 6, then 7.
      i += 2;
    } else if (args[i] == "delete" && i + 1 < args.size()) {
      const std::optional<std::string> network = network_of(args[i + 1]);
      if (!network) return usage();
      client->queue_leave(*network);
      line["step"] = "delete";
      line["flushed"] = client->flush_pending();
      i += 1;
    } else {
      // Steps are checked only when reached, so lines for earlier steps may already have been
      // printed.
      return usage();
    }
    // Taken before print, so describing the snapshot is not counted.
    const std::chrono::duration<double, std::milli> took =
        std::chrono::steady_clock::now() - start;
    print(std::move(line), *client, took.count());
  }
  return 0;
}
