/*
 * Wraps the toolkit for dialogs that each have a process to themselves. start_dialog initialises
 * the library and makes the window and root box, the caller fills the box, attach_root puts it in
 * the window, and run_dialog shows it and enters the main loop. One process-wide state holds the
 * main window, status label and confirmation window for the helpers that need them later. Closing
 * goes through dialog_quit, which ends the process from inside the callback rather than returning
 * to the loop.
 */
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "base/utf.h"
#include "base/wide_win32.h"
#include "dialogs/dialog_frame.h"
#include "ui/ui.h"
#include "ui/ui_access.h"

namespace kestrane {
namespace {

// The handles the shared operations need, set while the window is built.
struct DialogState {
  uiWindow* main_window = nullptr;
  uiLabel* status_label = nullptr;
  uiWindow* confirm_window = nullptr;
  uiLabel* confirm_label = nullptr;
  ConfirmReactions reactions;
};

DialogState& state() {
  static DialogState s;
  return s;
}

// _Exit does not flush streams, so the text is flushed by hand first. A null library text becomes
// "" because a string_view cannot be built from a null pointer.
[[noreturn]] void fail_init(InitFailure kind, const char* library_error) {
  const InitFailureReport report =
      init_failure_report(kind, library_error ? library_error : "");
  std::FILE* stream = report.to_stderr ? stderr : stdout;
  std::fwrite(report.text.data(), 1, report.text.size(), stream);
  std::fflush(stream);
  std::_Exit(report.status);
}

// Both pointers are cleared together: show_confirm tests only confirm_window and then uses
// confirm_label unchecked.
void forget_confirm() {
  state().confirm_window = nullptr;
  state().confirm_label = nullptr;
}

// A click runs the reaction and nothing else; the window stays open unless the reaction calls
// close_confirm.
void confirm_clicked(uiButton*, void*) {
  if (state().reactions.confirm) state().reactions.confirm();
}

void cancel_clicked(uiButton*, void*) {
  if (state().reactions.cancel) state().reactions.cancel();
}

// The close reaction must not call close_confirm: that would destroy the window here, and the
// toolkit would destroy it again after the return of 1.
int confirm_closing(uiWindow*, void*) {
  if (state().reactions.close) state().reactions.close();
  forget_confirm();
  return 1;  // the toolkit destroys the window
}

void build_confirm(std::string_view title, std::string_view message) {
  const DialogSkeleton& s = kConfirmSkeleton;
  uiWindow* w = uiNewWindow(std::string(title).c_str(), s.width, s.height, s.menubar);
  // confirm_window then stays null, so show_confirm shows nothing and its next call tries to build
  // the window again.
  if (!w) return;
  uiWindowSetMargined(w, s.margined);
  uiWindowOnClosing(w, confirm_closing, nullptr);
  uiBox* box = uiNewVerticalBox();
  uiBoxSetPadded(box, s.padded);
  uiLabel* label = uiNewLabel(std::string(message).c_str());
  // The label stretches over the spare height, which keeps the button row at the bottom.
  uiBoxAppend(box, uiControl(label), 1);
  uiBox* row = new_button_row(true);
  uiButton* ok = uiNewButton(" 确定 ");
  uiButtonOnClicked(ok, confirm_clicked, nullptr);
  uiButton* cancel = uiNewButton(" 取消 ");
  uiButtonOnClicked(cancel, cancel_clicked, nullptr);
  uiBoxAppend(row, uiControl(ok), 0);
  uiBoxAppend(row, uiControl(cancel), 0);
  uiBoxAppend(box, uiControl(row), 0);
  uiWindowSetChild(w, uiControl(box));
  // Esc answers the question the way " 取消 " does; the dialog behind stays open.
  uiWindowSetCancelButton(w, cancel);
  state().confirm_window = w;
  state().confirm_label = label;
}

}  // namespace

DialogFrame start_dialog(const DialogSkeleton& skeleton) {
  uiInitOptions options{};
  options.Size = 0;
  // uiInit returns null on success. fail_init does not return, so nothing below runs on a library
  // that failed to start.
  if (const char* error = uiInit(&options)) fail_init(skeleton.init_failure, error);
  uiOnShouldQuit(dialog_quit_should_quit, nullptr);

  DialogFrame frame;
  frame.window = uiNewWindow(skeleton.title, skeleton.width, skeleton.height, skeleton.menubar);
  // Takes the same exit as a failing uiInit, so a ReportPlain dialog prints its plain line without
  // this text.
  if (!frame.window) fail_init(skeleton.init_failure, "the dialog window could not be created");
  uiWindowSetMargined(frame.window, skeleton.margined);
  uiWindowOnClosing(frame.window, dialog_quit_closing, nullptr);
  frame.root = uiNewVerticalBox();
  uiBoxSetPadded(frame.root, skeleton.padded);
  state().main_window = frame.window;
  return frame;
}

void attach_root(const DialogFrame& frame) {
  uiWindowSetChild(frame.window, uiControl(frame.root));
}

int run_dialog(const DialogFrame& frame) {
  uiControlShow(uiControl(frame.window));
  uiMain();
  uiUninit();
  return 0;
}

// _Exit runs no static destructors or exit handlers and leaves buffered output unwritten, hence
// the two flushes.
void dialog_quit() {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

int dialog_quit_should_quit(void*) { dialog_quit(); }

int dialog_quit_closing(uiWindow*, void*) { dialog_quit(); }

void dialog_quit_clicked(uiButton*, void*) { dialog_quit(); }

uiButton* new_button(const char* text, void (*clicked)(uiButton*, void*)) {
  uiButton* b = uiNewButton(text);
  uiButtonOnClicked(b, clicked, nullptr);
  return b;
}

uiButton* new_closing_button(const char* text) { return new_button(text, dialog_quit_clicked); }

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

uiBox* new_button_row(bool spacer_first) {
  uiBox* row = uiNewHorizontalBox();
  uiBoxSetPadded(row, 1);
  // An empty box that stretches takes up the spare width and pushes later buttons to the right.
  if (spacer_first) uiBoxAppend(row, uiControl(uiNewHorizontalBox()), 1);
  return row;
}

uiLabel* new_status_label() {
  uiLabel* label = uiNewLabel(" ");
  // Screen readers read out each new status without the user going to look for it.
  uiLabelSetLiveRegion(label, 1);
  state().status_label = label;
  return label;
}

void set_status_text(std::string_view text) {
  if (!state().status_label || holds_nul(text)) return;
  uiLabelSetText(state().status_label, std::string(text).c_str());
}

void show_error_box(std::string_view text) {
  if (holds_nul(text)) return;
  uiMsgBoxError(state().main_window, "Kestrane", std::string(text).c_str());
}

void show_info_box(std::string_view text) {
  if (holds_nul(text)) return;
  uiMsgBox(state().main_window, "Kestrane", std::string(text).c_str());
}

std::optional<std::string> pick_file(uiWindow* parent) {
  char* path = uiOpenFile(parent);
  if (!path) return std::nullopt;
  return take_library_text(path);
}

void show_confirm(std::string_view title, std::string_view message,
                  const ConfirmReactions& reactions) {
  // A rejected text leaves an open window with its old question and its old reactions.
  if (holds_nul(title) || holds_nul(message)) return;
  // The button handlers look the reactions up at each click, so storing them is enough to make a
  // reused window answer the new question.
  state().reactions = reactions;
  if (!state().confirm_window) {
    build_confirm(title, message);
  } else {
    uiWindowSetTitle(state().confirm_window, std::string(title).c_str());
    uiLabelSetText(state().confirm_label, std::string(message).c_str());
  }
  if (state().confirm_window) uiControlShow(uiControl(state().confirm_window));
}

// With no window open this changes nothing. The stored reactions stay until the next show_confirm
// replaces them.
void close_confirm() {
  if (uiWindow* w = state().confirm_window) uiControlDestroy(uiControl(w));
  forget_confirm();
}

void paint_main_window_now() {
  if (state().main_window) {
    // UpdateWindow sends WM_PAINT straight to the window procedure, so it paints without waiting
    // for the main loop.
    UpdateWindow(reinterpret_cast<HWND>(uiControlHandle(uiControl(state().main_window))));
  }
}

std::string take_library_text(char* text) {
  if (!text) return {};
  // Copied before the library's buffer is released; the pointer is dead after uiFreeText.
  std::string copy = sanitize_utf8(text);
  uiFreeText(text);
  return copy;
}

}  // namespace kestrane
