/*
 * Parses the embedded tray icons byte by byte and checks that each one offers the pixel sizes the
 * test lists. icon_sizes walks the .ico directory, compares every entry with the PNG it points at,
 * and returns the sizes found or a fault text. The two readers do no bounds checks, so icon_sizes
 * tests the length before it reads.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <span>
#include <string>

#include "tray/tray_icon_data.h"

namespace kestrane {
namespace {

uint32_t read_le(std::span<const unsigned char> bytes, size_t at, int width) {
  uint32_t value = 0;
  // Starts at the highest byte, so the bytes 20 00 (hex) with width 2 give 0, then 0x20, which is
  // 32. Widths above 4 would lose the top bytes.
  for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[at + i];
  return value;
}

uint32_t read_be32(std::span<const unsigned char> bytes, size_t at) {
  // Widening before the shift matters: a byte of 0x80 or more shifted by 24 would not fit a signed
  // int.
  return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 |
         bytes[at + 3];
}

// The square sizes an .ico file holds, each checked against its image: a directory entry
// must point at a 32-bit PNG of the size it names. Empty when the file is malformed.
std::set<uint32_t> icon_sizes(std::span<const unsigned char> ico, std::string& fault) {
  std::set<uint32_t> sizes;
  if (ico.size() < 6 || read_le(ico, 0, 2) != 0 || read_le(ico, 2, 2) != 1) {
    fault = "not an icon file";
    return {};
  }
  // A count of zero is no fault here and returns an empty set; the test then reports each needed
  // size as missing.
  const uint32_t count = read_le(ico, 4, 2);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = 6 + 16 * size_t{i};
    if (entry + 16 > ico.size()) return fault = "directory cut short", std::set<uint32_t>{};
    // One byte cannot hold 256, so the format writes that size as 0.
    const uint32_t size = ico[entry] == 0 ? 256 : ico[entry];
    const uint32_t bytes = read_le(ico, entry + 8, 4);
    const uint32_t offset = read_le(ico, entry + 12, 4);
    // The sum is taken in 64 bits so that a huge offset cannot wrap past the check, and 26 bytes
    // is the least that makes image[25] readable.
    if (ico[entry + 1] != ico[entry] || read_le(ico, entry + 6, 2) != 32 ||
        uint64_t{offset} + bytes > ico.size() || bytes < 26) {
      fault = "entry " + std::to_string(i) + " is not a square 32-bit image inside the file";
      return {};
    }
    // Width starts at 16: 8 signature bytes, 4 of chunk length and 4 of chunk type.
    const auto image = ico.subspan(offset, bytes);
    // PNG signature, then the IHDR chunk: width, height, bit depth 8, colour type 6 (RGBA).
    if (image[1] != 'P' || image[2] != 'N' || image[3] != 'G' || read_be32(image, 16) != size ||
        read_be32(image, 20) != size || image[24] != 8 || image[25] != 6) {
      fault = "image " + std::to_string(size) + " px is not an RGBA PNG of that size";
      return {};
    }
    sizes.insert(size);
  }
  return sizes;
}

TEST(TrayIconFiles, EveryIconHoldsEverySizeTheShellAsksFor) {
  // 16 to 40 px: the notification area at 100, 125, 150, 200 and 250 %; 48 at 300 %.
  const std::set<uint32_t> needed = {16, 20, 24, 32, 40, 48};
  const struct {
    const char* name;
    std::span<const unsigned char> bytes;
  } icons[] = {
      {"app", kTrayIcon},
      {"waiting light", kTrayIcon_waiting_light},
      {"waiting dark", kTrayIcon_waiting_dark},
      {"waiting contrast", kTrayIcon_waiting_contrast},
      {"connected light", kTrayIcon_connected_light},
      {"connected dark", kTrayIcon_connected_dark},
      {"connected contrast", kTrayIcon_connected_contrast},
      {"attention light", kTrayIcon_attention_light},
      {"attention dark", kTrayIcon_attention_dark},
      {"attention contrast", kTrayIcon_attention_contrast},
  };
  for (const auto& icon : icons) {
    SCOPED_TRACE(icon.name);
    std::string fault;
    const std::set<uint32_t> sizes = icon_sizes(icon.bytes, fault);
    EXPECT_EQ(fault, "");
    // Sizes beyond the needed ones are allowed.
    for (uint32_t size : needed) EXPECT_TRUE(sizes.contains(size)) << size << " px missing";
  }
}

}  // namespace
}  // namespace kestrane
