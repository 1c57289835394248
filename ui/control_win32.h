#pragma once
// The toolkit's insides: the control base every public type derives from, the message
// font and dialog units per DPI, and the registry that routes notifications to controls.

#include <windows.h>

#include <string>
#include <string_view>

#include "base/handle_win32.h"
#include "ui/ui.h"

// The public cast macros would swallow constructor-like spellings in here.
#undef uiControl
#undef uiWindow
#undef uiBox
#undef uiGroup
#undef uiLabel
#undef uiEntry
#undef uiMultilineEntry
#undef uiButton
#undef uiSeparator

namespace kestrane::ui::detail {

struct Size {
  int width = 0;
  int height = 0;
};

// The message font at one DPI and the dialog-unit scale taken from it: 4 horizontal units
// are one average character width, 8 vertical units one character height.
struct Metrics {
  UINT dpi = 96;
  HFONT font = nullptr;
  int base_x = 6;
  int base_y = 13;
  int x(int dialog_units) const { return MulDiv(dialog_units, base_x, 4); }
  int y(int dialog_units) const { return MulDiv(dialog_units, base_y, 8); }
};

// Computed once per DPI and kept until uiUninit.
const Metrics& metrics_for(UINT dpi);

// Width of the widest line and the number of lines (LF or CR LF separated; at least 1).
struct TextExtent {
  int width = 0;
  int lines = 1;
};
TextExtent measure_text(const Metrics& metrics, std::wstring_view text);

// Spacing in dialog units.
inline constexpr int kWindowMargin = 7;
inline constexpr int kPaddingX = 4;
inline constexpr int kPaddingY = 4;
inline constexpr int kEntryWidth = 107;
inline constexpr int kEntryHeight = 14;
inline constexpr int kButtonHeight = 14;
inline constexpr int kButtonTextMargin = 4;  // on each side of a button's caption
inline constexpr int kLabelLineHeight = 8;

HINSTANCE instance();
// The hidden top-level window that owns timers, hears the end of the session and parents
// controls that have not been put into a window yet.
HWND utility_window();
UINT system_dpi();
extern const wchar_t* const kContainerClass;

// A child window of the utility window, visible, with the given class and styles.
HWND create_child(const wchar_t* window_class, std::wstring_view text, DWORD style,
                  DWORD ex_style);

void register_control(HWND hwnd, uiControl* control);
void unregister_control(HWND hwnd);
uiControl* control_from(HWND hwnd);
bool is_toolkit_window(HWND hwnd);

// Held while a handler of the program runs (a click, a change, closing, a timer tick). A
// timer tick that falls due meanwhile is run after the outermost one has returned.
class HandlerScope {
 public:
  HandlerScope();
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;
  ~HandlerScope();
};

// WM_COMMAND and WM_NOTIFY arrive at the parent of a control; both name the control's
// window, which leads back to the control. Every window procedure of the toolkit passes
// its messages here; true when a control took the message, with its answer in `result`.
bool route_control_message(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result);

std::wstring window_text(HWND hwnd);
// A malloc'd UTF-8 copy for the caller, freed with uiFreeText.
char* owned_copy(std::string_view utf8);
// NULL counts as an empty text.
std::wstring widen_c(const char* utf8);

}  // namespace kestrane::ui::detail

// Every control is a real child window (containers included), created as a child of the
// utility window and moved under its container when it is appended.
struct uiControl {
  uiControl() = default;
  uiControl(const uiControl&) = delete;
  uiControl& operator=(const uiControl&) = delete;
  virtual ~uiControl();

  uiControl* parent = nullptr;
  bool visible = true;
  bool enabled = true;
  UINT dpi = kestrane::ui::detail::system_dpi();
  kestrane::UniqueWindow hwnd;  // destroyed with the control
  std::wstring accessible_name;  // empty: the one the system makes up

  const kestrane::ui::detail::Metrics& metrics() const {
    return kestrane::ui::detail::metrics_for(dpi);
  }

  // The smallest size in pixels at the current DPI.
  virtual kestrane::ui::detail::Size min_size() = 0;
  // Moves the control to `r`, in its parent window's client coordinates.
  virtual void place(const RECT& r);
  virtual void on_command(WORD code) {}
  virtual bool on_notify(NMHDR* header, LRESULT* result) { return false; }
  // Takes the font of `new_dpi`; containers pass it on.
  virtual void set_dpi(UINT new_dpi);
  // Win32 disables only the window itself; a disabled container disables its subtree.
  virtual void sync_enabled(bool ancestors_enabled);
  // A container forgets `child`, which is being removed or destroyed.
  virtual void forget_child(uiControl* child) {}
  virtual uiWindow* as_window() { return nullptr; }

  // Moves the control's window under `parent_hwnd` (the utility window when detached).
  void attach(uiControl* new_parent, HWND parent_hwnd);
  void detach();
  // Takes the control out of the container that holds it, if any, which then lays itself
  // out again.
  void leave_parent();
  bool effective_enabled() const;
  // Something that decides a minimum size changed: the window that holds this control
  // grows when it has to and lays itself out again.
  void layout_changed();
};
