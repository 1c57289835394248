/* The dialog toolkit: the part of the libui-ng C API that the dialogs use, with the same
 * names, parameters and behaviour, implemented over Win32 common controls.
 *
 * Text in and out is UTF-8. Every text returned by the toolkit is owned by the caller and
 * freed with uiFreeText. Controls are created unparented and visible; windows are created
 * hidden. Everything runs on the thread that called uiInit. */
#ifndef KESTRANE_UI_UI_H
#define KESTRANE_UI_UI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct uiInitOptions uiInitOptions;
struct uiInitOptions {
  size_t Size;
};

/* NULL on success, else an error text to be freed with uiFreeInitError. */
const char* uiInit(uiInitOptions* options);
void uiUninit(void);
void uiFreeInitError(const char* err);

/* Runs the message loop until uiQuit. Tab and Shift+Tab move the focus inside windows. */
void uiMain(void);
void uiQuit(void);

/* f is called every `milliseconds` on the loop's thread for as long as it returns non-zero. */
void uiTimer(int milliseconds, int (*f)(void* data), void* data);

/* Asked when the system wants the application to end (end of session); a non-zero answer
 * ends uiMain. */
void uiOnShouldQuit(int (*f)(void* data), void* data);

void uiFreeText(char* text);

typedef struct uiControl uiControl;
#define uiControl(this) ((uiControl*)(this))
void uiControlDestroy(uiControl* c);
uintptr_t uiControlHandle(uiControl* c);
int uiControlVisible(uiControl* c);
void uiControlShow(uiControl* c);
void uiControlHide(uiControl* c);
int uiControlEnabled(uiControl* c);
void uiControlEnable(uiControl* c);
void uiControlDisable(uiControl* c);

typedef struct uiWindow uiWindow;
#define uiWindow(this) ((uiWindow*)(this))
/* width and height give the client area in 96-DPI pixels; it is scaled to the window's DPI
 * and grown when the content needs more. */
uiWindow* uiNewWindow(const char* title, int width, int height, int hasMenubar);
char* uiWindowTitle(uiWindow* w);
void uiWindowSetTitle(uiWindow* w, const char* title);
/* A handler that returns non-zero has the window destroyed; without one, closing does
 * nothing. */
void uiWindowOnClosing(uiWindow* w, int (*f)(uiWindow* sender, void* data), void* data);
void uiWindowSetChild(uiWindow* w, uiControl* child);
int uiWindowMargined(uiWindow* w);
void uiWindowSetMargined(uiWindow* w, int margined);

typedef struct uiBox uiBox;
#define uiBox(this) ((uiBox*)(this))
uiBox* uiNewHorizontalBox(void);
uiBox* uiNewVerticalBox(void);
void uiBoxAppend(uiBox* b, uiControl* child, int stretchy);
int uiBoxNumChildren(uiBox* b);
/* Removes the child at `index` without destroying it. */
void uiBoxDelete(uiBox* b, int index);
int uiBoxPadded(uiBox* b);
void uiBoxSetPadded(uiBox* b, int padded);

typedef struct uiGroup uiGroup;
#define uiGroup(this) ((uiGroup*)(this))
uiGroup* uiNewGroup(const char* title);
void uiGroupSetChild(uiGroup* g, uiControl* child);
int uiGroupMargined(uiGroup* g);
void uiGroupSetMargined(uiGroup* g, int margined);

typedef struct uiLabel uiLabel;
#define uiLabel(this) ((uiLabel*)(this))
uiLabel* uiNewLabel(const char* text);
char* uiLabelText(uiLabel* l);
void uiLabelSetText(uiLabel* l, const char* text);

typedef struct uiEntry uiEntry;
#define uiEntry(this) ((uiEntry*)(this))
uiEntry* uiNewEntry(void);
char* uiEntryText(uiEntry* e);
/* Does not call the changed handler. */
void uiEntrySetText(uiEntry* e, const char* text);
/* Called when the user (or another program) changes the text. */
void uiEntryOnChanged(uiEntry* e, void (*f)(uiEntry* sender, void* data), void* data);
int uiEntryReadOnly(uiEntry* e);
void uiEntrySetReadOnly(uiEntry* e, int readonly);

typedef struct uiMultilineEntry uiMultilineEntry;
#define uiMultilineEntry(this) ((uiMultilineEntry*)(this))
uiMultilineEntry* uiNewMultilineEntry(void);
uiMultilineEntry* uiNewNonWrappingMultilineEntry(void);
/* Lines are separated by LF on this side of the API. */
char* uiMultilineEntryText(uiMultilineEntry* e);
void uiMultilineEntrySetText(uiMultilineEntry* e, const char* text);
void uiMultilineEntryOnChanged(uiMultilineEntry* e, void (*f)(uiMultilineEntry* sender, void* data),
                               void* data);
int uiMultilineEntryReadOnly(uiMultilineEntry* e);
void uiMultilineEntrySetReadOnly(uiMultilineEntry* e, int readonly);

typedef struct uiButton uiButton;
#define uiButton(this) ((uiButton*)(this))
uiButton* uiNewButton(const char* text);
char* uiButtonText(uiButton* b);
void uiButtonSetText(uiButton* b, const char* text);
void uiButtonOnClicked(uiButton* b, void (*f)(uiButton* sender, void* data), void* data);

typedef struct uiSeparator uiSeparator;
#define uiSeparator(this) ((uiSeparator*)(this))
uiSeparator* uiNewHorizontalSeparator(void);

/* Modal message boxes over `parent` (which may be NULL). */
void uiMsgBox(uiWindow* parent, const char* title, const char* description);
void uiMsgBoxError(uiWindow* parent, const char* title, const char* description);

/* The chosen file's path, or NULL when the user cancelled. */
char* uiOpenFile(uiWindow* parent);

#ifdef __cplusplus
}
#endif

#endif
