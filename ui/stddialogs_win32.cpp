// Message boxes and the open-file dialog, modal to their parent window.

#include <windows.h>

#include <shobjidl.h>

#include "base/wide_win32.h"
#include "ui/controls_win32.h"

using namespace kestrane::ui::detail;

namespace {

HWND owner_of(uiWindow* parent) { return parent ? parent->hwnd.get() : nullptr; }

// The widened strings are temporaries that live until the end of the full expression, so their
// pointers stay valid for as long as MessageBoxW blocks.
void message_box(uiWindow* parent, const char* title, const char* description, UINT icon) {
  MessageBoxW(owner_of(parent), widen_c(description).c_str(), widen_c(title).c_str(),
              MB_OK | icon);
}

// Holds one COM reference and releases it on destruction; copying is deleted because a second
// holder would release the same reference again. out() exposes the raw slot without releasing what
// is in it, so pass it only while the pointer is still empty.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p_) p_->Release();
  }
  T* operator->() const { return p_; }
  T** out() { return &p_; }

 private:
  T* p_ = nullptr;
};

// Frees a string that a COM call allocated for its caller. CoTaskMemFree ignores null, so an
// unfilled holder needs no check.
class CoTaskText {
 public:
  CoTaskText() = default;
  CoTaskText(const CoTaskText&) = delete;
  CoTaskText& operator=(const CoTaskText&) = delete;
  ~CoTaskText() { CoTaskMemFree(p_); }
  wchar_t** out() { return &p_; }
  const wchar_t* get() const { return p_; }

 private:
  wchar_t* p_ = nullptr;
};

}  // namespace

void uiMsgBox(uiWindow* parent, const char* title, const char* description) {
  message_box(parent, title, description, MB_ICONINFORMATION);
}

void uiMsgBoxError(uiWindow* parent, const char* title, const char* description) {
  message_box(parent, title, description, MB_ICONERROR);
}

char* uiOpenFile(uiWindow* parent) {
  ComPtr<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.out())))) {
    return nullptr;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  // The dialog's default flags are read first and kept, since SetOptions replaces the whole set.
  dialog->GetOptions(&options);
  // Service files live under ProgramData, which is hidden: hidden items are shown.
  dialog->SetOptions(options | FOS_NOCHANGEDIR | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST |
                     FOS_FILEMUSTEXIST | FOS_FORCESHOWHIDDEN);
  if (FAILED(dialog->Show(owner_of(parent)))) return nullptr;  // cancelled or failed
  ComPtr<IShellItem> item;
  if (FAILED(dialog->GetResult(item.out()))) return nullptr;
  CoTaskText path;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, path.out())) || !path.get()) return nullptr;
  // The result is a separate malloc copy, so it outlives path; the caller frees it with
  // uiFreeText.
  return owned_copy(kestrane::narrow(path.get()));
}
