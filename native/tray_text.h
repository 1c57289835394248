/* Text helpers of the native tray layer, apart so tests can reach them. */
#ifndef KESTRANE_NATIVE_TRAY_TEXT_H
#define KESTRANE_NATIVE_TRAY_TEXT_H

#include <stddef.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Copies at most capacity - 1 units of the NUL-terminated source into target and ends it
 * with NUL; never ends on the first half of a surrogate pair, so a cut message still shows
 * whole characters. capacity must be at least 1. */
void tray_copy_truncated(wchar_t* target, size_t capacity, const wchar_t* source);

/* Paths and messages reach the tray as UTF-8: a malloc'ed UTF-16 copy, or null. */
wchar_t* tray_utf8_to_wide(const char* text);

#ifdef __cplusplus
}
#endif

#endif
