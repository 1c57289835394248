#pragma once
// What every dialog process shares: the window each one is made with, how it starts and
// ends, its buttons and status label, message boxes, the file picker and the confirmation
// window.
//
// Every dialog runs on its process's only thread, so the process-wide handles kept here
// need no lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct uiWindow;
struct uiBox;
struct uiLabel;
struct uiButton;

namespace kestrane {

// What a dialog does when the GUI library cannot be started.
enum class InitFailure {
  ReportWithText,  // "libui init error: " + the library's text on stdout, failure status
  Assert,          // an assertion message on stderr, failure status
  ReportPlain,     // "libui init error" on stdout, status 1
};

struct DialogSkeleton {
  const char* title;
  int width;
  int height;
  bool menubar;
  bool margined;
  bool padded;  // the root vertical box
  InitFailure init_failure;
};

inline constexpr DialogSkeleton kAboutSkeleton{"关于 Kestrane", 500, 250, false, false, false,
                                               InitFailure::ReportWithText};
inline constexpr DialogSkeleton kJoinSkeleton{"加入网络", 350, 100, true, true, true,
                                              InitFailure::Assert};
inline constexpr DialogSkeleton kMoonSkeleton{"Moon 中继 — Kestrane", 300, 500, false, true,
                                              true, InitFailure::ReportPlain};
inline constexpr DialogSkeleton kPlanetSkeleton{"更换 Planet — Kestrane", 180, 250, false,
                                                true, true, InitFailure::ReportPlain};
inline constexpr DialogSkeleton kDiagnoseSkeleton{"连接诊断 — Kestrane", 640, 480, false,
                                                  true, true, InitFailure::ReportPlain};
// The confirmation window inside the planet dialog; its title comes from the caller.
inline constexpr DialogSkeleton kConfirmSkeleton{"", 160, 170, false, true, true,
                                                 InitFailure::ReportPlain};

// The exit status of a dialog whose GUI library could not be started (status 1 for all).
inline constexpr int kInitFailureStatus = 1;

struct InitFailureReport {
  bool to_stderr;
  std::string text;
  int status;
};
InitFailureReport init_failure_report(InitFailure kind, std::string_view library_error);

// ---- Windows only below ----

// uiInit, dialog_quit as the should-quit handler, the window from `skeleton` with
// dialog_quit as its closing handler, and the root vertical box. On a failing uiInit the
// process ends as `skeleton.init_failure` says.
struct DialogFrame {
  uiWindow* window = nullptr;
  uiBox* root = nullptr;
};
DialogFrame start_dialog(const DialogSkeleton& skeleton);

// Sets the root box as the window's child (before any first loading and timer).
void attach_root(const DialogFrame& frame);

// Shows the window and runs the main loop; if the loop ever returns, uiUninit and 0.
int run_dialog(const DialogFrame& frame);

// Ends the process at once with status 0: no window is destroyed, uiUninit is not called.
[[noreturn]] void dialog_quit();
// dialog_quit in the shapes the toolkit calls it.
int dialog_quit_should_quit(void* data);
int dialog_quit_closing(uiWindow* sender, void* data);
void dialog_quit_clicked(uiButton* sender, void* data);

// A button whose click calls `clicked` (with no data).
uiButton* new_button(const char* text, void (*clicked)(uiButton* sender, void* data));
// A button that ends the dialog (" 关闭 ", " 取消 ", the about box's " 确定 ").
uiButton* new_closing_button(const char* text);
// A padded row for buttons; `spacer_first` right-aligns what is appended next.
uiBox* new_button_row(bool spacer_first);

// True when `text` holds a NUL: the toolkit takes NUL-terminated text, so such a text would
// show cut short.
bool holds_nul(std::string_view text);

// The status label, made with one space (not empty) so that it has its line's height.
uiLabel* new_status_label();
// Does nothing while there is no status label or when `text` holds a NUL.
void set_status_text(std::string_view text);

// Message boxes titled "Kestrane" over the dialog's main window; a text holding a NUL is
// not shown.
void show_error_box(std::string_view text);
void show_info_box(std::string_view text);

// The chosen file's path, or nullopt when the user cancelled.
std::optional<std::string> pick_file(uiWindow* parent);

// The confirmation window: not modal, one at a time. A second show_confirm while it is
// open shows the new title and message in the same window (and takes the new reactions).
struct ConfirmReactions {
  void (*confirm)() = nullptr;  // its " 确定 "
  void (*cancel)() = nullptr;   // its " 取消 "
  void (*close)() = nullptr;    // its title-bar close button; the window goes afterwards
};
void show_confirm(std::string_view title, std::string_view message,
                  const ConfirmReactions& reactions);
void close_confirm();

// Draws the main window now: the caller is about to block this thread, and with it all
// painting, while what the window shows still matters.
void paint_main_window_now();

// A copy of a text the library returned, invalid UTF-8 replaced; the library's copy is
// freed. NULL counts as empty.
std::string take_library_text(char* text);

}  // namespace kestrane
