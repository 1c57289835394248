#include "native/tray_text.h"

#include <string.h>

static int is_high_surrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

void tray_copy_truncated(wchar_t* target, size_t capacity, const wchar_t* source) {
  size_t length = 0;
  while (source[length] != 0 && length < capacity - 1) ++length;
  if (source[length] != 0 && length > 0 && is_high_surrogate(source[length - 1])) --length;
  memcpy(target, source, length * sizeof(wchar_t));
  target[length] = 0;
}
