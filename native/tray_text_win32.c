/*
 * Fits strings to the tray's UTF-16 buffers, by bounded copy or by conversion into memory the
 * caller frees.
 */
#include "native/tray_text.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>

static int is_high_surrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

void tray_copy_truncated(wchar_t* target, size_t capacity, const wchar_t* source) {
  size_t length = 0;
  while (source[length] != 0 && length < capacity - 1) ++length;
  /* Only a cut can split a pair: with capacity 4, "ab" plus an emoji stops at 3, then drops to 2. */
  if (source[length] != 0 && length > 0 && is_high_surrogate(source[length - 1])) --length;
  memcpy(target, source, length * sizeof(wchar_t));
  target[length] = 0;
}

wchar_t* tray_utf8_to_wide(const char* text) {
  /* Length -1 makes the count include the NUL, so the copy needs no separate terminator. */
  int units = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
  if (units <= 0) return NULL;
  wchar_t* wide = (wchar_t*)malloc((size_t)units * sizeof(wchar_t));
  if (wide == NULL) return NULL;
  if (MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, units) != units) {
    free(wide);
    return NULL;
  }
  return wide;
}
