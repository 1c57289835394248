#include "base/clipboard.h"

#include <windows.h>

enum { CLIPBOARD_RETRIES = 10, CLIPBOARD_RETRY_MS = 25 };

void clipboard_copy_text(const char* utf8_text) {
  if (utf8_text == NULL) return;
  int units = MultiByteToWideChar(CP_UTF8, 0, utf8_text, -1, NULL, 0);
  if (units <= 0) return;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (SIZE_T)units * sizeof(wchar_t));
  if (memory == NULL) return;
  wchar_t* wide = (wchar_t*)GlobalLock(memory);
  if (wide == NULL) {
    GlobalFree(memory);
    return;
  }
  MultiByteToWideChar(CP_UTF8, 0, utf8_text, -1, wide, units);
  GlobalUnlock(memory);

  /* Clipboard managers and input methods hold the clipboard open for a moment after every
     change, so a busy clipboard is tried again for a quarter of a second; held longer, the copy
     silently does not happen. */
  BOOL opened = OpenClipboard(NULL);
  for (int attempt = 0; !opened && attempt < CLIPBOARD_RETRIES; ++attempt) {
    Sleep(CLIPBOARD_RETRY_MS);
    opened = OpenClipboard(NULL);
  }
  if (!opened) {
    GlobalFree(memory);
    return;
  }
  EmptyClipboard();
  /* On success the clipboard owns the memory; otherwise it is still ours to free. */
  if (SetClipboardData(CF_UNICODETEXT, memory) == NULL) GlobalFree(memory);
  CloseClipboard();
}
