#include <iconv.h>

#include <cerrno>

#include "base/code_page.h"
#include "base/utf.h"

namespace kestrane::detail {

// The C library's converter under the code page's usual name ("CP936"); without
// //TRANSLIT it stops at a character the code page lacks instead of approximating it.
std::optional<std::string> encode_code_page_non_ascii(std::u16string_view text,
                                                      uint32_t code_page) {
  const std::string name = "CP" + std::to_string(code_page);
  iconv_t cd = iconv_open(name.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string in = utf16_to_utf8_lossy(text);
  std::string out(in.size() * 4 + 16, '\0');
  char* in_ptr = in.data();
  size_t in_left = in.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  const size_t r = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(cd);
  // A non-zero count means irreversible (approximated) conversions.
  if (r != 0 || in_left != 0) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace kestrane::detail
