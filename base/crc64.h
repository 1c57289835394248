#pragma once
// CRC-64/Jones: polynomial 0xAD93D23594C935A9, reflected in and out, initial value 0, no
// final exclusive-or. The CRC of "123456789" is 0xE9C6D914C4B8D9CA.

#include <cstdint>
#include <string_view>

namespace kestrane {

// Continues `crc` over `bytes`; start with 0.
uint64_t crc64_update(uint64_t crc, std::string_view bytes);

inline uint64_t crc64(std::string_view bytes) { return crc64_update(0, bytes); }

}  // namespace kestrane
