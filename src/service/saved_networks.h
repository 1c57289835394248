#pragma once
// The table of networks the user left through the menu, kept in saved_networks.json in the
// per-user folder. Parsing, the legacy scan and the path rules are portable; the file work
// is in saved_networks_win32.cpp.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrane {

using Json = nlohmann::json;

struct SavedNetwork {
  std::string id;
  std::string name;      // empty when the network had none
  std::string settings;  // the network object as compact JSON; empty when not writable
};

// {"id":..,"name":..,"settings":..}
Json saved_network_record(const SavedNetwork& network);

// The table's valid records (an object with a text id of 16 characters), sorted by id.
std::vector<SavedNetwork> saved_network_list(const Json& table);

// The table from the file's bytes: an object with nothing but white space around it, else
// an empty object.
Json parse_saved_networks(std::string_view bytes);

// Network IDs in a legacy networks.dat: runs of lower-case hex digits cut every 16 digits.
std::vector<std::string> scan_legacy_ids(std::string_view bytes);

// The compact JSON text of {ID: {"id": ID}} for every ID found.
std::string legacy_networks_text(std::string_view legacy_bytes);

// USERPROFILE when set, non-empty and valid, else HOMEPATH likewise, else "C:\".
std::string home_folder(const std::optional<std::string>& userprofile,
                        const std::optional<std::string>& homepath);

// home + "\AppData\Local\Quorvane" (plain concatenation).
std::string user_data_dir_for(std::string_view home);

// Windows only from here on. The path is worked out once per process; on that first use the
// folder is created with its parents.
std::string user_data_dir();
std::string saved_networks_path();

// Any failure gives an empty object.
Json load_saved_networks();

// Writes a temporary file beside the real one and moves it into place, so a crash never
// leaves a half-written table. Failures are ignored.
void store_saved_networks(const Json& table);

// At process start: creates the file from the legacy networks.dat when it does not exist.
void import_legacy_networks();

}  // namespace kestrane
