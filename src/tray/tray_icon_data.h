#pragma once
// The icon files (.ico, PNG-compressed images of 16, 20, 24, 32, 40, 48, 64, 128 and 256 px),
// compiled into the program: the executable's own icon, and the notification-area icon for
// each state and taskbar theme.

#include <span>

namespace kestrane {

// What the notification-area icon shows: the service is missing (a greyed icon), all is
// well, or a network needs the user (the icon with a mark).
enum class TrayIconState { Waiting, Connected, Attention };

// The taskbar the icon is drawn for: light, dark, or a high-contrast theme, whose icon is a
// mask that the tray draws in the theme's own colours.
enum class TrayIconTheme { Light, Dark, Contrast };

extern const std::span<const unsigned char> kTrayIcon;

extern const std::span<const unsigned char> kTrayIcon_waiting_light;
extern const std::span<const unsigned char> kTrayIcon_waiting_dark;
extern const std::span<const unsigned char> kTrayIcon_connected_light;
extern const std::span<const unsigned char> kTrayIcon_connected_dark;
extern const std::span<const unsigned char> kTrayIcon_attention_light;
extern const std::span<const unsigned char> kTrayIcon_attention_dark;
extern const std::span<const unsigned char> kTrayIcon_waiting_contrast;
extern const std::span<const unsigned char> kTrayIcon_connected_contrast;
extern const std::span<const unsigned char> kTrayIcon_attention_contrast;

}  // namespace kestrane
