#pragma once
// The file probes of the moon and planet dialogs, on UTF-8 paths.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dialogs/moon.h"

namespace kestrane {

// An existing file that is not a directory.
bool is_regular_file_at(const std::string& path);
// The size from the file's metadata; nullopt when that cannot be read.
std::optional<uint64_t> file_size_at(const std::string& path);
// Opens the file for reading only, reads one byte and closes it again.
FirstByteRead read_first_byte_at(const std::string& path);
// The names of a directory's entries; nullopt when it cannot be read.
std::optional<std::vector<std::string>> list_directory(const std::string& dir);

}  // namespace kestrane
