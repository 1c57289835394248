// A single-line edit, 107 x 14 dialog units at least. Text set by the program does not
// call the changed handler; text changed by the user or by another program does.

#include "base/wide_win32.h"
#include "ui/controls_win32.h"
#include "ui/ui_access.h"

using namespace kestrane::ui::detail;

Size uiEntry::min_size() {
  const Metrics& m = metrics();
  return {m.x(kEntryWidth), m.y(kEntryHeight)};
}

void uiEntry::on_command(WORD code) {
  if (code == EN_CHANGE && !setting_text && on_changed) on_changed(this, on_changed_data);
}

uiEntry* uiNewEntry(void) {
  HWND hwnd = create_child(L"EDIT", L"", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE);
  if (!hwnd) return nullptr;
  // The default limit of 32767 characters would cut pasted text short.
  SendMessageW(hwnd, EM_SETLIMITTEXT, 0, 0);
  auto* e = new uiEntry;
  e->hwnd.reset(hwnd);
  register_control(hwnd, e);
  return e;
}

char* uiEntryText(uiEntry* e) {
  return owned_copy(e ? kestrane::narrow(window_text(e->hwnd.get())) : std::string());
}

void uiEntrySetText(uiEntry* e, const char* text) {
  if (!e) return;
  e->setting_text = true;
  SetWindowTextW(e->hwnd.get(), widen_c(text).c_str());
  e->setting_text = false;
}

void uiEntryOnChanged(uiEntry* e, void (*f)(uiEntry* sender, void* data), void* data) {
  if (!e) return;
  e->on_changed = f;
  e->on_changed_data = data;
}

int uiEntryReadOnly(uiEntry* e) {
  return e && (GetWindowLongPtrW(e->hwnd.get(), GWL_STYLE) & ES_READONLY) != 0;
}

void uiEntrySetReadOnly(uiEntry* e, int readonly) {
  if (e) SendMessageW(e->hwnd.get(), EM_SETREADONLY, readonly != 0, 0);
}

void uiEntrySetDefaultButton(uiEntry* e, uiButton* b) {
  if (e) e->default_button = b ? b->hwnd.get() : nullptr;
}
