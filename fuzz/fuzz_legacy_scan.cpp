// The legacy networks.dat scan: any bytes give only 16-digit lower-case hex IDs taken from
// the bytes, and the imported table holds exactly those IDs.

#include "base/json_read.h"
#include "fuzz_support.h"
#include "service/saved_networks.h"

using namespace kestrane;

// Runs the ID scan and the table import on the same bytes, then compares their results in both
// directions. The input is not cut at NULs, so the scan sees them as they come.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> ids = scan_legacy_ids(bytes);
  // Holds only if matches never share bytes: 31 bytes allow one ID, 32 allow two.
  fuzz::require(ids.size() <= size / 16, "more IDs than the bytes can hold");
  for (const std::string& id : ids) {
    fuzz::require(id.size() == 16, "ID of the wrong length");
    for (const char c : id) {
      fuzz::require((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'), "ID with a non-hex digit");
    }
    fuzz::require(bytes.find(id) != std::string_view::npos, "ID not in the bytes");
  }

  const std::optional<Json> table = parse_json_text(legacy_networks_text(bytes));
  fuzz::require(table && table->is_object(), "imported table is not a JSON object");
  for (const std::string& id : ids) {
    // The record must equal {"id": id}, with no further member.
    fuzz::require(table->contains(id) && (*table)[id] == Json{{"id", id}}, "ID missing from table");
  }
  for (const auto& [key, record] : table->items()) {
    // The reverse check: a key the scan did not return fails here.
    fuzz::require(std::find(ids.begin(), ids.end(), key) != ids.end(), "table has an ID not found");
  }
  return 0;
}
