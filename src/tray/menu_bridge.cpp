/*
 * Converts a menu depth first into records that own the labels, actions and child arrays, then
 * copies the records' entries into flat native arrays. Children are converted before their
 * submenu, so its entry can point to a finished array. Each entry carries entry_trampoline as its
 * callback, which finds the action through the entry's context.
 */
#include "tray/menu_bridge.h"

#include <algorithm>

#include "base/utf.h"

namespace kestrane {

namespace {

constexpr char16_t kSeparatorText[] = u"-";

// Its null text sets it apart from shown entries; convert_item also starts from it, so fields it
// leaves alone stay zero.
NativeMenuEntry terminator() {
  NativeMenuEntry e{};
  e.callback = entry_trampoline;
  return e;
}

// Even an empty text gives an array holding the final NUL, so a label is never null like the
// terminator's text.
std::unique_ptr<char16_t[]> to_label(const std::string& text) {
  const std::u16string wide = utf8_to_utf16(text);
  auto label = std::make_unique<char16_t[]>(wide.size() + 1);  // value-initialised: NUL end
  std::copy(wide.begin(), wide.end(), label.get());
  return label;
}

std::vector<NativeMenuEntry> native_array(const std::vector<KeepAlive>& records) {
  std::vector<NativeMenuEntry> array;
  array.reserve(records.size() + 1);
  for (const KeepAlive& r : records) array.push_back(r.entry);
  array.push_back(terminator());
  return array;
}

KeepAlive convert_item(MenuItem& item, std::vector<KeepAlive> children) {
  KeepAlive r;
  r.entry = terminator();
  switch (item.kind) {
    case MenuItem::Kind::Separator:
      r.entry.narrow_text = "-";
      r.entry.text = kSeparatorText;
      break;
    case MenuItem::Kind::Entry:
      r.label = to_label(item.text);
      r.entry.text = r.label.get();
      r.entry.disabled = item.disabled ? 1 : 0;
      r.entry.checked = item.checked ? 1 : 0;
      // Without an action the context stays null, which the trampoline ignores.
      if (item.action) {
        r.action = std::make_unique<MenuAction>(std::move(item.action));
        r.entry.context = r.action.get();
      }
      break;
    case MenuItem::Kind::Submenu:
      r.label = to_label(item.text);
      r.entry.text = r.label.get();
      r.entry.checked = item.checked ? 1 : 0;
      r.children = std::move(children);
      // Built from r.children, as the parameter has been moved from; two children give three
      // entries.
      r.children_array = native_array(r.children);
      r.entry.submenu = r.children_array.data();
      break;
  }
  return r;
}

std::vector<KeepAlive> convert_items(Menu& menu) {
  std::vector<KeepAlive> records;
  records.reserve(menu.size());
  for (MenuItem& item : menu) {
    std::vector<KeepAlive> children;
    if (item.kind == MenuItem::Kind::Submenu) {
      // A submenu with nothing to show would open an empty popup: it is dropped, and so is
      // one whose children are all such submenus.
      children = convert_items(item.children);
      if (children.empty()) continue;
    }
    records.push_back(convert_item(item, std::move(children)));
  }
  return records;
}

}  // namespace

ConvertedMenu convert_menu(Menu menu) {
  ConvertedMenu converted;
  converted.keep_alive = convert_items(menu);
  converted.array = native_array(converted.keep_alive);
  return converted;
}

// Being noexcept, it ends the process if an action throws, rather than unwinding into the native
// caller.
extern "C" void entry_trampoline(const NativeMenuEntry* entry) noexcept {
  if (entry == nullptr || entry->context == nullptr) return;
  (*static_cast<MenuAction*>(entry->context))();
}

}  // namespace kestrane
