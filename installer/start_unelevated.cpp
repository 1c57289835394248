// start_unelevated: starts a program as the user of the desktop rather than as the elevated
// installer that runs this. Run by the installer from its temporary plug-in folder; never
// installed.
//
//   start_unelevated PROGRAM     exit 0 when the shell took the start over; the program
//                                starts in its own folder
//
// A process started by an elevated one inherits its administrator token (and, when a
// standard user typed an administrator's password at the prompt, that administrator's
// account). The desktop's shell (Explorer) runs with the token of the signed-in user, so
// the program is handed to it: the desktop's shell view gives its IShellFolderViewDual,
// whose Application is the shell's IShellDispatch2, and its ShellExecute runs inside
// Explorer's process. When there is no shell to ask (none running, or one that offers no
// desktop view) nothing is started: starting the program elevated instead would run a
// user's tray as administrator.

#include <windows.h>

#include <exdisp.h>
#include <objbase.h>
#include <oleauto.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shobjidl.h>

#include <cstdio>
#include <string>

#include "com_owners.h"

namespace {

// A VARIANT holding a BSTR copy of the text, cleared on scope exit.
class TextVariant {
 public:
  explicit TextVariant(const std::wstring& text) {
    VariantInit(&v_);
    v_.vt = VT_BSTR;
    v_.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  }
  TextVariant(const TextVariant&) = delete;
  TextVariant& operator=(const TextVariant&) = delete;
  ~TextVariant() { VariantClear(&v_); }
  const VARIANT& get() const { return v_; }
  bool ok() const { return v_.bstrVal != nullptr; }

 private:
  VARIANT v_;
};

int fail(const char* step, HRESULT hr) {
  std::fprintf(stderr, "start_unelevated: %s failed (0x%08lx)\n", step,
               static_cast<unsigned long>(hr));
  return 1;
}

// The shell's IShellDispatch2, reached through the desktop window's view, or the failing step.
HRESULT desktop_shell_dispatch(ComPtr<IShellDispatch2>& shell, const char*& step) {
  ComPtr<IShellWindows> windows;
  step = "ShellWindows";
  HRESULT hr = CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                windows.out_void());
  if (FAILED(hr)) return hr;

  VARIANT desktop;
  VariantInit(&desktop);
  desktop.vt = VT_I4;
  desktop.lVal = 0;  // CSIDL_DESKTOP
  VARIANT empty;
  VariantInit(&empty);
  long window = 0;
  ComPtr<IDispatch> browser_dispatch;
  step = "FindWindowSW(desktop)";
  hr = windows->FindWindowSW(&desktop, &empty, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH,
                             browser_dispatch.out());
  if (hr == S_FALSE || (SUCCEEDED(hr) && !browser_dispatch.get())) return E_FAIL;
  if (FAILED(hr)) return hr;

  ComPtr<IServiceProvider> services;
  step = "IServiceProvider";
  if (FAILED(hr = browser_dispatch->QueryInterface(IID_IServiceProvider, services.out_void())))
    return hr;
  ComPtr<IShellBrowser> browser;
  step = "top-level browser";
  if (FAILED(
          hr = services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.out_void())))
    return hr;
  ComPtr<IShellView> view;
  step = "active shell view";
  if (FAILED(hr = browser->QueryActiveShellView(view.out()))) return hr;
  if (!view.get()) return E_FAIL;
  ComPtr<IDispatch> background;
  step = "view background";
  if (FAILED(hr = view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.out_void())))
    return hr;
  ComPtr<IShellFolderViewDual> folder_view;
  step = "IShellFolderViewDual";
  if (FAILED(hr = background->QueryInterface(IID_IShellFolderViewDual, folder_view.out_void())))
    return hr;
  ComPtr<IDispatch> application;
  step = "Application";
  if (FAILED(hr = folder_view->get_Application(application.out()))) return hr;
  if (!application.get()) return E_FAIL;
  step = "IShellDispatch2";
  return application->QueryInterface(IID_IShellDispatch2, shell.out_void());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Run from the installer's temporary folder with administrator rights: what is loaded
  // from here on comes from the system folder, never from beside this file.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (argc != 2) {
    std::fputs("usage: start_unelevated PROGRAM\n", stderr);
    return 2;
  }
  const std::wstring program = argv[1];
  if (program.find_last_of(L"\\/") == std::wstring::npos) {
    std::fputs("start_unelevated: PROGRAM must be a full path\n", stderr);
    return 2;
  }
  // The program starts in the system folder, as its shortcut starts it: never in a folder
  // whose drive could hold a \ProgramData of someone else's making.
  wchar_t system[MAX_PATH];
  const UINT system_length = GetSystemDirectoryW(system, MAX_PATH);
  if (system_length == 0 || system_length >= MAX_PATH) return fail("GetSystemDirectoryW", E_FAIL);
  ComScope com;
  if (!com.ok()) return fail("CoInitializeEx", E_FAIL);

  ComPtr<IShellDispatch2> shell;
  const char* step = "";
  if (HRESULT hr = desktop_shell_dispatch(shell, step); FAILED(hr)) return fail(step, hr);

  TextVariant no_arguments(L"");
  TextVariant directory(std::wstring(system, system_length));
  TextVariant verb(L"open");
  VARIANT show;
  VariantInit(&show);
  show.vt = VT_I4;
  show.lVal = SW_SHOWNORMAL;
  BSTR file = SysAllocStringLen(program.data(), static_cast<UINT>(program.size()));
  if (!file || !no_arguments.ok() || !directory.ok() || !verb.ok()) {
    SysFreeString(file);
    return fail("SysAllocString", E_OUTOFMEMORY);
  }
  // The shell starts the program on its own thread and does not say whether it ran.
  const HRESULT hr =
      shell->ShellExecute(file, no_arguments.get(), directory.get(), verb.get(), show);
  SysFreeString(file);
  if (FAILED(hr)) return fail("ShellExecute", hr);
  return 0;
}
