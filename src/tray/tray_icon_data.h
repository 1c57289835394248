#pragma once
// The tray icon file (.ico, seven PNG-compressed sizes), compiled into the program.

#include <span>

namespace kestrane {

extern const std::span<const unsigned char> kTrayIcon;

}  // namespace kestrane
