#pragma once
// Whole-file reads and writes through the W-APIs, shared by the credential search and the
// saved-network store. Paths are UTF-8 and used as written (root-relative ones resolve on
// the current drive).

#include <optional>
#include <string>
#include <string_view>

namespace kestrane::file_io {

std::optional<std::string> read_all(const std::string& path);

// Creates `dir` and the folders above it that are missing; failures (existing folders, a
// drive root, a doubled backslash) are passed over: the write that follows tells.
void create_folders(const std::string& dir);

// Creates or truncates the file in place.
bool write_all(const std::string& path, std::string_view bytes);

// Writes a temporary file beside `path`, flushes it to disk and moves it over `path`, so
// the file holds either the old or the new content whatever happens mid-way.
bool replace_atomically(const std::string& path, std::string_view bytes);

}  // namespace kestrane::file_io
