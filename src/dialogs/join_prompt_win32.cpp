/*
 * Runs the join prompt's window. Each change of the entry is filtered at once, and the OK button
 * is enabled only while the filtered ID has its full length. OK filters the entry once more,
 * writes the join line to standard output and ends the process; cancelling ends it without a line.
 * The callbacks are registered without data and reach the controls through one shared prompt().
 */
#include <windows.h>


#include <string>

#include "base/wide_win32.h"
#include "dialogs/dialog_frame.h"
#include "dialogs/dialogs.h"
#include "dialogs/join_prompt.h"
#include "ui/ui.h"
#include "ui/ui_access.h"

namespace kestrane {
namespace {

struct JoinPrompt {
  uiWindow* window = nullptr;
  uiEntry* entry = nullptr;
  uiButton* ok = nullptr;
};

JoinPrompt& prompt() {
  static JoinPrompt p;
  return p;
}

HWND hwnd_of(uiControl* c) { return reinterpret_cast<HWND>(uiControlHandle(c)); }

// Where the caret goes once the text has been filtered: after the characters that were
// kept from the part before it, so typing in the middle of an ID keeps the caret there.
size_t caret_after_filtering(HWND edit) {
  DWORD end = 0;
  SendMessageW(edit, EM_GETSEL, 0, reinterpret_cast<LPARAM>(&end));
  const int length = GetWindowTextLengthW(edit);
  // One extra character for the terminator GetWindowTextW writes; the resize then cuts to the
  // count it returned.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(edit, text.data(), length + 1)));
  // For "12G3" with the caret after the G, end is 3, "12G" filters to "12", and the caret goes to
  // 2.
  return filter_network_id(narrow(std::wstring_view(text).substr(0, end))).size();
}

void entry_changed(uiEntry*, void*) {
  JoinPrompt& p = prompt();
  if (!p.entry) return;
  const std::string text = take_library_text(uiEntryText(p.entry));
  const std::string id = filter_network_id(text);
  if (p.ok) {
    if (id.size() == kNetworkIdLength) {
      uiControlEnable(uiControl(p.ok));
    } else {
      uiControlDisable(uiControl(p.ok));
    }
  }
  // A text that is already clean is not set again, so ordinary typing leaves the caret alone.
  if (id != text) {
    HWND edit = hwnd_of(uiControl(p.entry));
    // Read before uiEntrySetText, which replaces both the text and the caret position this is
    // worked out from.
    const size_t caret = caret_after_filtering(edit);
    uiEntrySetText(p.entry, id.c_str());
    SendMessageW(edit, EM_SETSEL, caret, caret);
  }
}

void write_stdout(std::string_view bytes) {
  // Straight to the handle: the line must end in LF alone, which a text-mode stream would
  // turn into CR LF.
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!out || out == INVALID_HANDLE_VALUE) return;
  // WriteFile may take only part of the bytes, as on a pipe, so the rest is offered again. A write
  // of zero bytes ends the loop, which would otherwise spin.
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    bytes.remove_prefix(written);
  }
}

void ok_clicked(uiButton*, void*) {
  JoinPrompt& p = prompt();
  if (!p.entry) return;
  const std::string id = filter_network_id(take_library_text(uiEntryText(p.entry)));
  // Checked again here rather than relying on the button having been disabled in time.
  if (id.size() != kNetworkIdLength) return;
  write_stdout(join_result_line(id));
  // Cancelling also exits with status 0, so the line on standard output is what tells the two
  // apart.
  dialog_quit();
}

}  // namespace

int run_join_prompt() {
  const DialogFrame frame = start_dialog(kJoinSkeleton);
  JoinPrompt& p = prompt();
  p.window = frame.window;

  uiBoxAppend(frame.root, uiControl(uiNewLabel("请输入 16 位网络 ID 以加入:")), 0);
  p.entry = uiNewEntry();
  uiEntrySetReadOnly(p.entry, 0);
  uiEntryOnChanged(p.entry, entry_changed, nullptr);
  uiBoxAppend(frame.root, uiControl(p.entry), 0);

  uiBox* row = new_button_row(true);
  uiBoxAppend(row, uiControl(new_closing_button(" 取消 ")), 0);
  p.ok = uiNewButton(" 确定 ");
  uiButtonOnClicked(p.ok, ok_clicked, nullptr);
  // The entry starts empty and entry_changed runs only on a change, so the first state is set by
  // hand.
  uiControlDisable(uiControl(p.ok));
  uiEntrySetDefaultButton(p.entry, p.ok);
  uiBoxAppend(row, uiControl(p.ok), 0);
  uiBoxAppend(frame.root, uiControl(row), 0);

  attach_root(frame);
  return run_dialog(frame);
}

}  // namespace kestrane
