/*
 * Builds the about box's text from the service version given on the command line and this
 * program's own version. The dialog process gets the first as an argument and so need not ask the
 * service for it.
 */
#include "dialogs/about_dialog.h"

#include <array>

#include "base/version.h"
#include "dialogs/dialogs.h"

namespace kestrane {

std::string about_version_argument(const std::vector<std::string>& arguments_after_mode) {
  // Arguments after the first are ignored.
  return arguments_after_mode.empty() ? std::string(kUnknownServiceVersion)
                                      : arguments_after_mode.front();
}

std::string about_text(std::string_view service_version) {
  // Every line states what this executable is and holds; no address is given that does
  // not exist.
  const std::array<std::string, 15> lines = {
      "",
      "Kestrane " + std::string(service_version),
      "Kestrane — Quorvane One 系统托盘客户端 v" + std::string(kVersion),
      "问题与建议：请提交到本项目的问题跟踪系统。",
      "",
      "本程序由 Kestrane 开发者编写，界面为简体中文。",
      "© 2026 Harbolt 保留所有权利。",
      "",
      "许可：专有软件，未以任何开源许可证发布。",
      "源代码：不公开发布，故无源代码地址。",
      "",
      "本程序包含以下组件：",
      "",
      " * nlohmann/json（JSON for Modern C++），作者 Niels Lohmann，MIT 许可证",
      " * 对话框界面：Kestrane 自有的 libui-ng 兼容工具包，基于 Win32 通用控件实现",
  };
  std::string text;
  // The LF goes before each line but the first, so the empty first entry yields a leading LF and
  // the last line ends without one. Keep the array's size equal to its entries: a larger one still
  // compiles, and its empty strings would add line breaks at the end.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text += lines[i];
  }
  return text;
}

}  // namespace kestrane
