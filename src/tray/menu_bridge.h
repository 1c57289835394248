#pragma once
// Turns a menu description into the fixed-layout arrays of the native tray layer, together
// with everything those arrays point to.

#include <memory>
#include <vector>

#include "native/tray.h"
#include "tray/menu_item.h"

namespace kestrane {

// What must outlive the native popup menu built from one shown item: the native entry as
// built, the label it points to, the action its context points to and, for a submenu, the
// children's records and array. The pointers in `entry` stay valid when a record moves,
// since they address heap blocks the record owns.
struct KeepAlive {
  NativeMenuEntry entry{};
  std::unique_ptr<char16_t[]> label;     // entries and submenus
  std::unique_ptr<MenuAction> action;    // entries with an action
  std::vector<KeepAlive> children;       // submenus
  std::vector<NativeMenuEntry> children_array;  // submenus, ends with a terminator
};

struct ConvertedMenu {
  std::vector<KeepAlive> keep_alive;
  std::vector<NativeMenuEntry> array;  // copies of the records' entries, then a terminator
};

// Separators become "-" entries; a submenu without children is dropped with its text.
ConvertedMenu convert_menu(Menu menu);

// The one callback of every native entry: runs the action in the entry's context, if any.
extern "C" void entry_trampoline(const NativeMenuEntry* entry) noexcept;

}  // namespace kestrane
