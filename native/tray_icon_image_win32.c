#include "native/tray_internal_win32.h"

#include <stdlib.h>

/* A high-contrast icon is a mask: white for the shape, red for its accent. Drawn here in the
 * theme's text and highlight colours, so it matches whatever theme the user picked. Icons
 * hold straight (not premultiplied) alpha, so the colour is replaced and the alpha kept. */
static HICON in_theme_colours(HICON mask_icon, int size) {
  ICONINFO info;
  if (!GetIconInfo(mask_icon, &info)) return NULL;
  HICON drawn = NULL;
  BITMAPINFO format;
  ZeroMemory(&format, sizeof format);
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = size;
  format.bmiHeader.biHeight = -size; /* top-down */
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  void* bits = NULL;
  HDC screen = GetDC(NULL);
  HBITMAP colour = CreateDIBSection(screen, &format, DIB_RGB_COLORS, &bits, NULL, 0);
  /* An all-zero mask: the colour image's alpha alone decides what shows. Rows of a
   * monochrome bitmap are padded to 16 bits. */
  void* zeros = calloc((size_t)((size + 15) / 16 * 2) * (size_t)size, 1);
  HBITMAP mask = zeros != NULL ? CreateBitmap(size, size, 1, 1, zeros) : NULL;
  free(zeros);
  if (colour != NULL && mask != NULL && info.hbmColor != NULL &&
      GetDIBits(screen, info.hbmColor, 0, (UINT)size, bits, &format, DIB_RGB_COLORS) == size) {
    const COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    BYTE* pixel = (BYTE*)bits;
    for (int i = 0; i < size * size; ++i, pixel += 4) {
      const COLORREF use = pixel[2] - pixel[1] > 64 ? highlight : text; /* BGRA */
      pixel[0] = GetBValue(use);
      pixel[1] = GetGValue(use);
      pixel[2] = GetRValue(use);
    }
    ICONINFO made = {TRUE, 0, 0, mask, colour};
    drawn = CreateIconIndirect(&made);
  }
  ReleaseDC(NULL, screen);
  if (colour != NULL) DeleteObject(colour);
  if (mask != NULL) DeleteObject(mask);
  if (info.hbmColor != NULL) DeleteObject(info.hbmColor);
  if (info.hbmMask != NULL) DeleteObject(info.hbmMask);
  return drawn;
}

HICON tray_load_icon_image(const wchar_t* path, int size, int theme_colours) {
  if (path == NULL) return NULL;
  HICON icon = (HICON)LoadImageW(NULL, path, IMAGE_ICON, size, size, LR_LOADFROMFILE);
  if (icon != NULL && theme_colours) {
    HICON drawn = in_theme_colours(icon, size);
    DestroyIcon(icon);
    icon = drawn;
  }
  return icon;
}
