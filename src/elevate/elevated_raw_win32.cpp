#include "elevate/elevated_raw.h"

#include <windows.h>
// windows.h first: the shell headers rely on its types.
#include <objbase.h>
#include <shellapi.h>

#include "base/environment_win32.h"
#include "base/handle_win32.h"
#include "base/wide_win32.h"
#include "elevate/elevated.h"

namespace kestrane {

int32_t run_elevated_raw(const std::string& program, const std::string& raw_parameters,
                         bool hidden) {
  const std::wstring file = widen(program);
  const std::wstring parameters = widen(raw_parameters);
  // The elevated program starts in the system folder, never in one the user can write
  // (where cmd would look up a bare "net" or "netsh" before the system's own).
  const std::wstring directory = widen(system_directory().value_or(""));

  // COM must be initialised for ShellExecuteEx; it stays initialised on this thread.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // No error box of the shell's own: it would block this thread until someone clicks it.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.hwnd = nullptr;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = directory.empty() ? nullptr : directory.c_str();
  info.nShow = hidden ? SW_HIDE : SW_SHOWNORMAL;

  // A refused elevation prompt and a program that cannot be found both fail here.
  if (!ShellExecuteExW(&info) || !info.hProcess) return kNotStarted;
  const UniqueHandle process(info.hProcess);

  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return kNotStarted;
  return static_cast<int32_t>(code);
}

}  // namespace kestrane
