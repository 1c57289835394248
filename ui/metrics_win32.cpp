// The message font per DPI and the dialog-unit scale taken from it.

#include <windows.h>

#include <map>

#include "base/handle_win32.h"
#include "ui/control_win32.h"
#include "ui/runtime_win32.h"

namespace kestrane::ui::detail {
namespace {

// `metrics` holds plain copies of the handles that `fonts` owns, so the two have to be cleared
// together.
struct FontsByDpi {
  std::map<UINT, Metrics> metrics;
  std::map<UINT, UniqueFont> fonts;
};

FontsByDpi& fonts_by_dpi() {
  static FontsByDpi f;
  return f;
}

Metrics make_metrics(UINT dpi) {
  NONCLIENTMETRICSW ncm{};
  ncm.cbSize = sizeof ncm;
  // The fallback returns a height for the system DPI, so it is scaled: -12 at 96 becomes -18 at
  // 144.
  if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0, dpi)) {
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0);
    ncm.lfMessageFont.lfHeight = MulDiv(ncm.lfMessageFont.lfHeight, dpi, system_dpi());
  }
  UniqueFont font(CreateFontIndirectW(&ncm.lfMessageFont));
  Metrics m;
  m.dpi = dpi;
  // The stock font is not ours to delete, so it never enters a UniqueFont.
  m.font = font ? font.get() : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  fonts_by_dpi().fonts[dpi] = std::move(font);

  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, m.font);
  TEXTMETRICW tm{};
  SIZE alphabet{};
  static constexpr wchar_t kAlphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // Dividing by 26 gives twice the average, so adding 1 before halving rounds: 338 pixels give 13,
  // then 14 / 2 = 7.
  if (GetTextMetricsW(dc, &tm) && GetTextExtentPoint32W(dc, kAlphabet, 52, &alphabet)) {
    // The average width of the 52 letters, rounded to the nearest pixel.
    m.base_x = (alphabet.cx / 26 + 1) / 2;
    m.base_y = tm.tmHeight;
  } else {
    m.base_x = MulDiv(6, dpi, 96);
    m.base_y = MulDiv(13, dpi, 96);
  }
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return m;
}

}  // namespace

UINT system_dpi() { return GetDpiForSystem(); }

// Callers may keep the reference while other DPIs are added, since std::map does not move its
// elements; release_metrics ends its life.
const Metrics& metrics_for(UINT dpi) {
  auto& metrics = fonts_by_dpi().metrics;
  auto it = metrics.find(dpi);
  if (it == metrics.end()) it = metrics.emplace(dpi, make_metrics(dpi)).first;
  return it->second;
}

void release_metrics() {
  FontsByDpi& f = fonts_by_dpi();
  f.metrics.clear();
  f.fonts.clear();
}

}  // namespace kestrane::ui::detail
