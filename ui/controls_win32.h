#pragma once
// The concrete controls. Each is a thin owner of one Win32 child window.

#include <climits>
#include <vector>

#include "ui/control_win32.h"

struct uiWindow : uiControl {
  uiControl* child = nullptr;
  bool margined = false;
  bool shown_before = false;
  HWND last_focus = nullptr;
  HWND cancel_button = nullptr;  // what Esc presses; none: Esc closes
  int (*on_closing)(uiWindow*, void*) = nullptr;
  void* on_closing_data = nullptr;

  ~uiWindow() override;
  kestrane::ui::detail::Size min_size() override;  // of the client area
  void place(const RECT&) override {}
  void set_dpi(UINT new_dpi) override;
  void sync_enabled(bool) override;
  void forget_child(uiControl* c) override;
  uiWindow* as_window() override { return this; }

  // The client size the window needs at least: its child's minimum plus the margins.
  kestrane::ui::detail::Size min_client();
  void grow_to_minimum();
  void relayout();
};

struct uiBox : uiControl {
  struct Child {
    uiControl* control;
    bool stretchy;
  };
  bool vertical = true;
  bool padded = false;
  std::vector<Child> children;

  ~uiBox() override;
  kestrane::ui::detail::Size min_size() override;
  void place(const RECT& r) override;
  void set_dpi(UINT new_dpi) override;
  void sync_enabled(bool ancestors_enabled) override;
  void forget_child(uiControl* c) override;
};

struct uiGroup : uiControl {
  kestrane::UniqueWindow frame;  // the group box, behind the child
  std::wstring title;
  uiControl* child = nullptr;
  bool margined = false;

  ~uiGroup() override;
  kestrane::ui::detail::Size min_size() override;
  void place(const RECT& r) override;
  void set_dpi(UINT new_dpi) override;
  void sync_enabled(bool ancestors_enabled) override;
  void forget_child(uiControl* c) override;
};

struct uiLabel : uiControl {
  std::wstring text;
  // The most the label asks for across: a single line set while its window is on screen
  // gets no more than the widest the label has been there, and ends in an ellipsis when it
  // does not fit.
  int width_limit = INT_MAX;
  int widest_on_screen = 0;
  bool live = false;  // a polite live region
  kestrane::ui::detail::Size min_size() override;
  void place(const RECT& r) override;
};

struct uiEntry : uiControl {
  bool setting_text = false;  // text set by the program: no changed callback
  HWND default_button = nullptr;  // what Enter presses
  void (*on_changed)(uiEntry*, void*) = nullptr;
  void* on_changed_data = nullptr;
  kestrane::ui::detail::Size min_size() override;
  void on_command(WORD code) override;
};

struct uiMultilineEntry : uiControl {
  bool setting_text = false;
  void (*on_changed)(uiMultilineEntry*, void*) = nullptr;
  void* on_changed_data = nullptr;
  kestrane::ui::detail::Size min_size() override;
  void on_command(WORD code) override;
};

struct uiButton : uiControl {
  void (*on_clicked)(uiButton*, void*) = nullptr;
  void* on_clicked_data = nullptr;
  kestrane::ui::detail::Size min_size() override;
  void on_command(WORD code) override;
};

struct uiSeparator : uiControl {
  kestrane::ui::detail::Size min_size() override;
};

namespace kestrane::ui::detail {
// EVENT_OBJECT_LIVEREGIONCHANGED for a live label whose text has just changed.
void announce_live_change(const uiLabel& l);
}  // namespace kestrane::ui::detail
