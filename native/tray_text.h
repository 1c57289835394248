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

#ifdef __cplusplus
}
#endif

#endif
