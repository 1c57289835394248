#pragma once
// A menu described as data: an ordered list of MenuItem, always rebuilt whole and turned
// into a native popup menu in one place (menu_bridge).

#include <functional>
#include <string>
#include <vector>

namespace kestrane {

using MenuAction = std::function<void()>;

struct MenuItem {
  enum class Kind { Entry, Separator, Submenu };

  Kind kind = Kind::Entry;
  std::string text;  // entries and submenus
  bool checked = false;
  bool disabled = false;           // entries only; a submenu is never disabled
  MenuAction action;               // entries only; may be empty
  std::vector<MenuItem> children;  // submenus only; an empty submenu is not shown

  static MenuItem entry(std::string text, MenuAction action = {}, bool checked = false,
                        bool disabled = false) {
    MenuItem m;
    m.text = std::move(text);
    m.action = std::move(action);
    m.checked = checked;
    m.disabled = disabled;
    return m;
  }
  static MenuItem separator() {
    MenuItem m;
    m.kind = Kind::Separator;
    return m;
  }
  static MenuItem submenu(std::string text, std::vector<MenuItem> children,
                          bool checked = false) {
    MenuItem m;
    m.kind = Kind::Submenu;
    m.text = std::move(text);
    m.children = std::move(children);
    m.checked = checked;
    return m;
  }
};

using Menu = std::vector<MenuItem>;

}  // namespace kestrane
