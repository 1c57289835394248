/* The clipboard, for C and C++ callers alike. Windows only. */
#ifndef KESTRANE_BASE_CLIPBOARD_H
#define KESTRANE_BASE_CLIPBOARD_H

#ifdef __cplusplus
extern "C" {
#endif

/* Places UTF-8 text on the clipboard as Unicode text; null does nothing. A clipboard that
 * another program holds open is tried again for a quarter of a second; held longer, the
 * copy does not happen. Any thread. */
void clipboard_copy_text(const char* utf8_text);

#ifdef __cplusplus
}
#endif

#endif
