// The saved-networks loader takes whatever saved_networks.json holds. A table it accepts
// must go back to disk unchanged after a network is remembered and forgotten, so a damaged
// or odd file never costs the user the networks already in it.

#include "base/compact_json.h"
#include "base/json_read.h"
#include "fuzz_service.h"
#include "fuzz_support.h"
#include "tests/unit/service/client_builder.h"

using namespace kestrane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Json table = parse_saved_networks(bytes);
  fuzz::require(table.is_object(), "loaded table is not an object");
  fuzz::require(fuzz::json_depth(table) <= kMaxJsonDepth, "loaded table nests too deep");

  auto stored = std::make_shared<std::vector<Json>>();
  CreatedServiceClient created = fuzz::polled_client({}, {}, bytes, stored);
  ServiceClient& client = *created.client;
  fuzz::require(testing::ServiceClientAccess::saved_table(client) == table,
                "client holds another table than the file");

  const SavedNetwork left{"0123456789abcdef", "\xE5\xAE\xB6", R"({"id":"0123456789abcdef"})"};
  client.remember_saved_network(left);
  client.forget_saved_network(left.id);
  fuzz::require(stored->size() == 2, "a change was not stored");

  // The file on disk is the compact text of the stored table.
  const bool loaded_writable = compact_json(table).has_value();
  const std::optional<std::string> written = compact_json(stored->back());
  fuzz::require(!loaded_writable || written.has_value(), "a writable table became unwritable");
  if (written) {
    fuzz::require(parse_saved_networks(*written) == stored->back(), "stored table reads back changed");
    Json expected = table;
    expected.erase(left.id);
    fuzz::require(stored->back() == expected, "remember + forget changed other entries");
  }
  return 0;
}
