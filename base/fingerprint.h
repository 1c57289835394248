#pragma once
// The change fingerprint of a service answer: a CRC-64 (crc64.h) over a walk of the value
// that leaves out the values of members named "clock" and "netconfRevision" at any depth,
// so answers that differ only in those count as unchanged.

#include <cstdint>

#include <nlohmann/json.hpp>

namespace kestrane {

using Json = nlohmann::json;

// Every value visited feeds one zero byte, then: null nothing; a boolean one byte 0 or 1;
// a number its text as compact_json writes it; a string its bytes; an array its elements;
// an object, per member in key order, the key's bytes and then the member's value.
uint64_t fingerprint(const Json& value);

}  // namespace kestrane
