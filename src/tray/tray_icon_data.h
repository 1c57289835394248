#pragma once
// The icon files (.ico, seven PNG-compressed sizes), compiled into the program: the
// executable's own icon, and the notification-area icon for each state and taskbar theme.

#include <span>

namespace kestrane {

// What the notification-area icon shows: the service is missing (a greyed icon), all is
// well, or a network needs the user (the icon with a mark).
enum class TrayIconState { Waiting, Connected, Attention };

extern const std::span<const unsigned char> kTrayIcon;

extern const std::span<const unsigned char> kTrayIcon_waiting_light;
extern const std::span<const unsigned char> kTrayIcon_waiting_dark;
extern const std::span<const unsigned char> kTrayIcon_connected_light;
extern const std::span<const unsigned char> kTrayIcon_connected_dark;
extern const std::span<const unsigned char> kTrayIcon_attention_light;
extern const std::span<const unsigned char> kTrayIcon_attention_dark;

}  // namespace kestrane
