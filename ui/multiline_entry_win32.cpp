// A multi-line edit, wrapping or not. LF on the API side, CR LF inside the control. A
// read-only one leaves Tab, Enter and Esc to the dialog manager, so keyboard users can
// leave it.

#include <windows.h>

#include <commctrl.h>

#include "base/wide_win32.h"
#include "ui/controls_win32.h"
#include "ui/layout.h"

using namespace kestrane::ui::detail;

namespace {

bool is_read_only(HWND hwnd) { return (GetWindowLongPtrW(hwnd, GWL_STYLE) & ES_READONLY) != 0; }

LRESULT CALLBACK edit_subclass(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam,
                               UINT_PTR, DWORD_PTR) {
  // The style is read for each query, so a change through uiMultilineEntrySetReadOnly takes effect
  // without any further step here.
  if (msg == WM_GETDLGCODE && is_read_only(hwnd)) {
    // Only these flags are cleared; the edit control's other answers, such as wanting the arrow
    // keys, still stand.
    return DefSubclassProc(hwnd, msg, wparam, lparam) & ~(DLGC_WANTALLKEYS | DLGC_WANTTAB | DLGC_WANTMESSAGE);
  }
  // A subclass has to be removed before its window is gone; the procedure and id must match those
  // given to SetWindowSubclass.
  if (msg == WM_NCDESTROY) RemoveWindowSubclass(hwnd, edit_subclass, 0);
  return DefSubclassProc(hwnd, msg, wparam, lparam);
}

uiMultilineEntry* new_multiline(bool wrapping) {
  DWORD style = ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL | WS_TABSTOP;
  // Without horizontal scrolling a multi-line edit wraps at its width.
  if (!wrapping) style |= ES_AUTOHSCROLL | WS_HSCROLL;
  HWND hwnd = create_child(L"EDIT", L"", style, WS_EX_CLIENTEDGE);
  if (!hwnd) return nullptr;
  SendMessageW(hwnd, EM_SETLIMITTEXT, 0, 0);
  SetWindowSubclass(hwnd, edit_subclass, 0, 0);
  auto* e = new uiMultilineEntry;
  e->hwnd.reset(hwnd);
  register_control(hwnd, e);
  return e;
}

}  // namespace

Size uiMultilineEntry::min_size() {
  const Metrics& m = metrics();
  // The minimum is only as high as a single-line entry; more height comes from the container, for
  // instance as a stretchy child of a box.
  return {m.x(kEntryWidth), m.y(kEntryHeight)};
}

void uiMultilineEntry::on_command(WORD code) {
  if (code == EN_CHANGE && !setting_text && on_changed) on_changed(this, on_changed_data);
}

uiMultilineEntry* uiNewMultilineEntry(void) { return new_multiline(true); }

uiMultilineEntry* uiNewNonWrappingMultilineEntry(void) { return new_multiline(false); }

char* uiMultilineEntryText(uiMultilineEntry* e) {
  if (!e) return owned_copy("");
  // Converting after narrowing works because CR and LF bytes never occur inside a longer UTF-8
  // sequence.
  return owned_copy(crlf_to_lf(kestrane::narrow(window_text(e->hwnd.get()))));
}

void uiMultilineEntrySetText(uiMultilineEntry* e, const char* text) {
  if (!e) return;
  e->setting_text = true;
  // SetWindowTextW returns only after the control has handled the text, so the flag covers any
  // EN_CHANGE sent meanwhile. NULL empties the control, and "a\nb" goes in as "a\r\nb".
  SetWindowTextW(e->hwnd.get(), kestrane::widen(lf_to_crlf(text ? text : "")).c_str());
  e->setting_text = false;
}

void uiMultilineEntryOnChanged(uiMultilineEntry* e,
                               void (*f)(uiMultilineEntry* sender, void* data), void* data) {
  if (!e) return;
  e->on_changed = f;
  e->on_changed_data = data;
}

int uiMultilineEntryReadOnly(uiMultilineEntry* e) { return e && is_read_only(e->hwnd.get()); }

void uiMultilineEntrySetReadOnly(uiMultilineEntry* e, int readonly) {
  if (e) SendMessageW(e->hwnd.get(), EM_SETREADONLY, readonly != 0, 0);
}
