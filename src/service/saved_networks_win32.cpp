/*
 * Ties the saved-network table to its file on disk. The folder and file path are worked out on
 * first use and kept, loading turns a read without bytes into an empty object, and storing
 * replaces the file in one step.
 */
#include "service/saved_networks.h"

#include <windows.h>

#include "base/compact_json.h"
#include "base/environment_win32.h"
#include "base/wide_win32.h"
#include "service/file_io_win32.h"
#include "service/service_interface.h"

namespace kestrane {

std::string user_data_dir() {
  static const std::string dir = user_data_dir_for(home_folder(
      environment_variable(L"USERPROFILE"), environment_variable(L"HOMEPATH")));
  return dir;
}

std::string saved_networks_path() {
  static const std::string path = [] {
    const std::string dir = user_data_dir();
    file_io::create_folders(dir);
    return dir + "\\saved_networks.json";
  }();
  return path;
}

Json load_saved_networks() {
  const std::optional<std::string> bytes = file_io::read_all(saved_networks_path());
  return bytes ? parse_saved_networks(*bytes) : Json::object();
}

void store_saved_networks(const Json& table) {
  // A table that compact_json cannot write leaves the existing file as it was.
  if (const std::optional<std::string> text = compact_json(table)) {
    file_io::replace_atomically(saved_networks_path(), *text);
  }
}

void import_legacy_networks() {
  const std::string path = saved_networks_path();
  const DWORD attributes = GetFileAttributesW(widen(path).c_str());
  // A plain file of that name ends the import, so later starts keep the user's table.
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
  const std::optional<std::string> profile = environment_variable(L"USERPROFILE");
  if (!profile) return;
  const std::optional<std::string> legacy =
      file_io::read_all(*profile + std::string(service::kLegacyNetworksFile));
  if (!legacy) return;
  // Written even when the scan finds no ID.
  file_io::replace_atomically(path, legacy_networks_text(*legacy));
}

}  // namespace kestrane
