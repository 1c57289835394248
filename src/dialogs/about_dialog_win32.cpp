#include "dialogs/about_dialog.h"
#include "dialogs/dialog_frame.h"
#include "dialogs/dialogs.h"
#include "ui/ui.h"
#include "ui/ui_access.h"

namespace kestrane {

int run_about_dialog(const std::string& service_version) {
  const DialogFrame frame = start_dialog(kAboutSkeleton);
  uiMultilineEntry* text = uiNewMultilineEntry();
  uiMultilineEntrySetText(text, about_text(service_version).c_str());
  uiMultilineEntrySetReadOnly(text, 1);
  // No label stands before the text to name it.
  uiControlSetAccessibleName(uiControl(text), "关于 Kestrane：版本与版权信息");
  uiBoxAppend(frame.root, uiControl(text), 1);
  // Straight into the root box, not in a row: the button spans the window's width.
  uiBoxAppend(frame.root, uiControl(new_closing_button(" 确定 ")), 0);
  attach_root(frame);
  return run_dialog(frame);
}

}  // namespace kestrane
