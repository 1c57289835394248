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

// For a process with more rights than the owner of `base` (the elevated token copy writing
// into a user's profile): writes `base` + `relative` ("\\a\\b\\file"), creating the
// folders below `base` that are missing, and refuses to let a link lead it elsewhere.
// Each folder from `base` down is opened as itself (a link is not followed) and refused
// when it is a reparse point (junction, mount point, symbolic link); those handles stay
// open, without sharing deletion, until the file is written, so no folder on the way can
// be renamed or replaced meanwhile. The file is opened without following a link, and
// refused when it is a reparse point, a folder, or has more than one hard link (another
// name of someone else's file). False when refused or when the write failed.
bool write_refusing_links(const std::string& base, std::string_view relative,
                          std::string_view bytes);

// Writes a temporary file beside `path`, flushes it to disk and moves it over `path`, so
// the file holds either the old or the new content whatever happens mid-way.
bool replace_atomically(const std::string& path, std::string_view bytes);

}  // namespace kestrane::file_io
