/*
 * Converts between a JSON table of saved networks and SavedNetwork records, and builds such a
 * table from older bytes by picking out what looks like an ID. It also composes the user's data
 * folder path.
 */
#include "service/saved_networks.h"

#include <algorithm>

#include "base/compact_json.h"
#include "base/json_read.h"
#include "service/records.h"

namespace kestrane {

std::vector<SavedNetwork> saved_network_list(const Json& table) {
  std::vector<SavedNetwork> saved;
  if (!table.is_object()) return saved;
  for (const auto& [key, record] : table.items()) {
    auto id = string_field(record, "id");
    // The ID comes from the record, not from its key; a record without a 16-character one is
    // skipped, while a missing name or settings becomes empty.
    if (!record.is_object() || !id || id->size() != 16) continue;
    saved.push_back({*id, string_field(record, "name").value_or(""),
                     string_field(record, "settings").value_or("")});
  }
  // Stable, so records sharing an ID keep their table order.
  std::stable_sort(saved.begin(), saved.end(),
                   [](const SavedNetwork& a, const SavedNetwork& b) { return a.id < b.id; });
  return saved;
}

Json saved_network_record(const SavedNetwork& network) {
  return Json{{"id", network.id}, {"name", network.name}, {"settings", network.settings}};
}

Json parse_saved_networks(std::string_view bytes) {
  std::optional<Json> table = parse_json_text(bytes);
  if (!table || !table->is_object()) return Json::object();
  return std::move(*table);
}

std::vector<std::string> scan_legacy_ids(std::string_view bytes) {
  std::vector<std::string> ids;
  std::string run;
  for (const char c : bytes) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
      run.push_back(c);
      // A full run is cut at once, so 32 digits in a row give two IDs, while a shorter run is
      // dropped at the next other character. Uppercase hex breaks a run.
      if (run.size() == 16) {
        ids.push_back(std::move(run));
        run.clear();
      }
    } else {
      run.clear();
    }
  }
  return ids;
}

std::string legacy_networks_text(std::string_view legacy_bytes) {
  Json table = Json::object();
  // Keyed by ID, so an ID found twice yields one entry.
  for (const std::string& id : scan_legacy_ids(legacy_bytes)) table[id] = Json{{"id", id}};
  // IDs are plain hex, so the writer cannot fail here.
  return compact_json(table).value_or("{}");
}

std::string home_folder(const std::optional<std::string>& userprofile,
                        const std::optional<std::string>& homepath) {
  if (userprofile) return *userprofile;
  if (homepath) return *homepath;
  return "C:\\";
}

std::string user_data_dir_for(std::string_view home) {
  return std::string(home) + "\\AppData\\Local\\Quorvane";
}

}  // namespace kestrane
