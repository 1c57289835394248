/* What the toolkit adds to the libui-ng API so that every dialog works from the keyboard
 * and with a screen reader: the buttons Enter and Esc press, the focus, accessible names
 * and live regions. Named like the rest of the API; a replacement toolkit has to bring
 * these too.
 *
 * Keys: in any toolkit window Esc presses the window's cancel button, or, without one, does
 * what the title bar's close button does (the closing handler). Enter presses the focused
 * button, or the default button of the focused entry. A key press runs its handler exactly
 * as a click does: a timer tick that falls due meanwhile waits until the handler returns. */
#ifndef KESTRANE_UI_UI_ACCESS_H
#define KESTRANE_UI_UI_ACCESS_H

#include "ui/ui.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Enter in `e` presses `b` while `b` is enabled and shown. NULL forgets it. */
void uiEntrySetDefaultButton(uiEntry* e, uiButton* b);
/* Esc anywhere in `w` presses `b` instead of closing the window. NULL forgets it. */
void uiWindowSetCancelButton(uiWindow* w, uiButton* b);

/* Whether `c` holds the keyboard focus of its window; for a window that is not active,
 * whether `c` gets it back when the window is activated again. */
int uiControlHasFocus(uiControl* c);
/* Gives `c` the focus of its window: at once in the active window, else when the window is
 * activated again. */
void uiControlFocus(uiControl* c);

/* The name a screen reader reads for `c` (UTF-8), instead of the one it would make up from
 * the control's caption or from the label before it. NULL or "" forgets it. */
void uiControlSetAccessibleName(uiControl* c, const char* name);
/* A polite live region: screen readers are told (EVENT_OBJECT_LIVEREGIONCHANGED) each
 * time uiLabelSetText changes its text. */
void uiLabelSetLiveRegion(uiLabel* l, int live);

#ifdef __cplusplus
}
#endif

#endif
