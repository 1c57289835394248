// Boxes stack their children in one direction: fixed children at their minimum, padding
// between visible ones, and the rest of the length shared by the stretchy ones. Across
// the box every child gets the full width (or height).

#include <algorithm>

#include "ui/controls_win32.h"
#include "ui/layout.h"

using namespace kestrane::ui::detail;

namespace {

// Padding lies along the stacking direction, so a vertical box takes the y metric and a horizontal
// one the x metric.
int padding_of(const uiBox& b) {
  if (!b.padded) return 0;
  return b.vertical ? b.metrics().y(kPaddingY) : b.metrics().x(kPaddingX);
}

// Holds one item per child, hidden ones included, so that an index means the same child in items,
// spans and children.
struct Line {
  std::vector<LineItem> items;
  int cross = 0;
};

// In a vertical box, children of 80x20 and 120x30 give lengths 20 and 30 and a cross of 120.
// Hidden children add nothing to either.
Line measure(const uiBox& b) {
  Line line;
  for (const uiBox::Child& child : b.children) {
    LineItem item;
    item.stretchy = child.stretchy;
    item.visible = child.control->visible;
    if (item.visible) {
      const Size s = child.control->min_size();
      item.min_length = b.vertical ? s.height : s.width;
      line.cross = std::max(line.cross, b.vertical ? s.width : s.height);
    }
    line.items.push_back(item);
  }
  return line;
}

// WS_EX_CONTROLPARENT lets Tab navigation descend into the children. Returns null if the window
// cannot be created.
uiBox* new_box(bool vertical) {
  HWND hwnd = create_child(kContainerClass, L"", WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT);
  if (!hwnd) return nullptr;
  auto* b = new uiBox;
  b->vertical = vertical;
  b->hwnd.reset(hwnd);
  register_control(hwnd, b);
  return b;
}

}  // namespace

// The box owns the children it still holds.
uiBox::~uiBox() {
  for (Child& child : children) delete child.control;
  children.clear();
}

Size uiBox::min_size() {
  const Line line = measure(*this);
  const int length = line_min_length(line.items, padding_of(*this));
  return vertical ? Size{line.cross, length} : Size{length, line.cross};
}

void uiBox::place(const RECT& r) {
  uiControl::place(r);
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  const Line line = measure(*this);
  const std::vector<Span> spans =
      lay_out_line(line.items, vertical ? height : width, padding_of(*this));
  for (size_t i = 0; i < children.size(); ++i) {
    if (!line.items[i].visible) continue;
    const Span& s = spans[i];
    const RECT cr = vertical ? RECT{0, s.offset, width, s.offset + s.length}
                             : RECT{s.offset, 0, s.offset + s.length, height};
    children[i].control->place(cr);
  }
}

void uiBox::set_dpi(UINT new_dpi) {
  dpi = new_dpi;
  for (Child& child : children) child.control->set_dpi(new_dpi);
}

// One disabled level is enough to disable everything below it.
void uiBox::sync_enabled(bool ancestors_enabled) {
  // The container itself stays enabled: only its children show the state.
  for (Child& child : children) child.control->sync_enabled(enabled && ancestors_enabled);
}

// Drops the entry without deleting the control.
void uiBox::forget_child(uiControl* c) {
  std::erase_if(children, [c](const Child& child) { return child.control == c; });
}

uiBox* uiNewHorizontalBox(void) { return new_box(false); }

uiBox* uiNewVerticalBox(void) { return new_box(true); }

void uiBoxAppend(uiBox* b, uiControl* child, int stretchy) {
  if (!b || !child || child == b) return;
  // Must come before the last child is looked up: a control appended again to the same box could
  // otherwise be placed after itself.
  child->leave_parent();
  HWND after = b->children.empty() ? HWND_TOP : b->children.back().control->hwnd.get();
  b->children.push_back({child, stretchy != 0});
  child->attach(b, b->hwnd.get());
  // Tab order is the order of the windows, which must follow the order of the children.
  SetWindowPos(child->hwnd.get(), after, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
  b->layout_changed();
}

int uiBoxNumChildren(uiBox* b) { return b ? static_cast<int>(b->children.size()) : 0; }

// An index out of range is ignored. The control is detached here, not deleted.
void uiBoxDelete(uiBox* b, int index) {
  if (!b || index < 0 || index >= static_cast<int>(b->children.size())) return;
  b->children[static_cast<size_t>(index)].control->leave_parent();
}

int uiBoxPadded(uiBox* b) { return b && b->padded; }

void uiBoxSetPadded(uiBox* b, int padded) {
  if (!b) return;
  b->padded = padded != 0;
  b->layout_changed();
}
