/*
 * Chooses a spelling of a path that a batch script's code page can carry, and words the refusal
 * when there is none.
 */
#include "elevate/batch_script.h"

namespace kestrane {

std::optional<std::string> batch_path_form(const std::string& path,
                                           const BatchScriptSystem& system) {
  if (encode_code_page(path, system.code_page)) return path;
  if (!system.short_path) return std::nullopt;
  std::optional<std::string> short_form = system.short_path(path);
  // The short form is tested too, since it may still hold characters outside the code page.
  if (!short_form || !encode_code_page(*short_form, system.code_page)) return std::nullopt;
  return short_form;
}

std::string batch_path_refusal(std::string_view path, uint32_t code_page) {
  return "路径中有系统代码页 " + std::to_string(code_page) +
         " 无法表示的字符，且系统没有为它提供短文件名，未执行任何操作：" + std::string(path);
}

}  // namespace kestrane
