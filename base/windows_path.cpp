/*
 * Builds path text by plain string work, without touching the file system.
 */
#include "base/windows_path.h"

namespace kestrane {

std::string join_windows_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // A forward slash counts as a separator too: "C:/a/" and "b" give "C:/a/b".
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out.push_back('\\');
  out.append(name);
  return out;
}

std::string double_percent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  return out;
}

}  // namespace kestrane
