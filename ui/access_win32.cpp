// The focus of a control, accessible names and live regions.
//
// A control with a name of its own answers WM_GETOBJECT itself: it hands out the system's
// standard accessible object of its window, wrapped so that the name is ours. Dynamic
// annotation (IAccPropServices::SetHwndPropStr) would be shorter, but Wine's is a stub and
// its proxies never read annotations; a live label is still annotated, for Windows.

#include <windows.h>

#include <commctrl.h>
#include <oleacc.h>

#include <string>

#include "base/accessible_win32.h"
#include "base/wide_win32.h"
#include "ui/controls_win32.h"
#include "ui/ui_access.h"

namespace kestrane::ui::detail {
namespace {

constexpr CLSID kClsidAccPropServices = {0xb5f8350b, 0x0548, 0x48b1,
                                         {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
constexpr IID kIidIAccPropServices = {0x6e26e776, 0x04f0, 0x495d,
                                      {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};
constexpr GUID kLiveSettingProperty = {0xc12bcd8e, 0x2a8e, 0x4950,
                                       {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
// UI Automation's live setting counts 0 for off, 1 for polite and 2 for assertive.
constexpr int kLivePolite = 1;

// The type is checked first because lVal means nothing in a variant that is not VT_I4.
bool is_self(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }

// The standard object of a control with every call passed on, except the control's own
// name.
class NamedAccessible final : public IAccessible {
 public:
  // Takes over the caller's reference to inner without an AddRef; the destructor gives it back.
  NamedAccessible(IAccessible* inner, std::wstring name) : inner_(inner), name_(std::move(name)) {}
  // A copy would release the same inner reference a second time.
  NamedAccessible(const NamedAccessible&) = delete;
  NamedAccessible& operator=(const NamedAccessible&) = delete;

  // Hands out the wrapper itself for the interfaces through which the name is asked; answering
  // those from inner_ would bring back the standard name. An unknown interface leaves *out null,
  // as COM requires.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
        IsEqualIID(riid, kIidIAccessible)) {
      *out = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    // What clients ask the standard object for besides: its window and its children.
    if (IsEqualIID(riid, IID_IOleWindow) || IsEqualIID(riid, IID_IEnumVARIANT)) {
      return inner_->QueryInterface(riid, out);
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count goes into a local because refs_ is gone once the object has deleted itself.
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    return inner_->GetTypeInfoCount(count);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    return inner_->GetTypeInfo(index, lcid, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override {
    return inner_->GetIDsOfNames(riid, names, count, lcid, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                   UINT* arg_error) override {
    return inner_->Invoke(id, riid, lcid, flags, params, result, exception, arg_error);
  }

  // A child's name still comes from the standard object. The caller frees the returned string, so
  // each call allocates a new one.
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    if (!is_self(child)) return inner_->get_accName(child, name);
    if (!name) return E_POINTER;
    *name = SysAllocStringLen(name_.data(), static_cast<UINT>(name_.size()));
    return *name ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    return inner_->get_accParent(parent);
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
    return inner_->get_accChildCount(count);
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
    return inner_->get_accChild(child, out);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    return inner_->get_accValue(child, value);
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
    return inner_->get_accDescription(child, text);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    return inner_->get_accRole(child, role);
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    return inner_->get_accState(child, state);
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override {
    return inner_->get_accHelp(child, help);
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
    return inner_->get_accHelpTopic(file, child, topic);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* keys) override {
    return inner_->get_accKeyboardShortcut(child, keys);
  }
  // An answer of CHILDID_SELF holds for the wrapper too, since both objects stand for the same
  // window, so it needs no translation.
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override {
    return inner_->get_accFocus(child);
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override {
    return inner_->get_accSelection(children);
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    return inner_->get_accDefaultAction(child, action);
  }
  HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override {
    return inner_->accSelect(flags, child);
  }
  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height,
                                        VARIANT child) override {
    return inner_->accLocation(left, top, width, height, child);
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
    return inner_->accNavigate(direction, start, end);
  }
  HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* child) override {
    return inner_->accHitTest(x, y, child);
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    return inner_->accDoDefaultAction(child);
  }
  // The new name reaches the standard object only: name_ stays, so get_accName goes on answering
  // with the name given at construction.
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override {
    return inner_->put_accName(child, name);
  }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
    return inner_->put_accValue(child, value);
  }

 private:
  // Private, so that only Release can end the object.
  ~NamedAccessible() { inner_->Release(); }

  // Starts at 1 for the creator, who owes one Release; named_object pays it.
  LONG refs_ = 1;
  IAccessible* inner_;
  // A copy of the control's name: a client that holds this object keeps the old name after a
  // change, and the next WM_GETOBJECT builds an object with the new one.
  std::wstring name_;
};

// Makes the answer to WM_GETOBJECT, or returns 0 when that fails, which sends the caller on to the
// default handling.
LRESULT named_object(HWND hwnd, WPARAM wparam, const std::wstring& name) {
  IAccessible* standard = nullptr;
  if (FAILED(CreateStdAccessibleObject(hwnd, OBJID_CLIENT, kIidIAccessible,
                                       reinterpret_cast<void**>(&standard))) ||
      !standard) {
    return 0;
  }
  // From here the wrapper owns the reference to standard, so no path below releases it separately.
  auto* named = new NamedAccessible(standard, name);
  const LRESULT result = LresultFromObject(kIidIAccessible, wparam, named);
  named->Release();  // LresultFromObject holds what it hands out
  // A failure arrives as a negative HRESULT in the same value. By then the Release above has
  // already freed the wrapper and the standard object with it.
  return SUCCEEDED(result) ? result : 0;
}

LRESULT CALLBACK accessible_subclass(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam,
                                     UINT_PTR, DWORD_PTR) {
  // OBJID_CLIENT is the 32-bit value -4, but a 64-bit lparam may carry it zero-extended
  // (0x00000000FFFFFFFC) or sign-extended (0xFFFFFFFFFFFFFFFC). Cutting it to 32 bits first makes
  // both compare equal.
  if (msg == WM_GETOBJECT && static_cast<LONG>(static_cast<DWORD>(lparam)) == OBJID_CLIENT) {
    uiControl* c = control_from(hwnd);
    if (c && !c->accessible_name.empty()) {
      if (const LRESULT result = named_object(hwnd, wparam, c->accessible_name)) return result;
    }
  }
  // A subclass must be taken off before its window is gone, and this is the last message the
  // window gets. The message is still passed on below.
  if (msg == WM_NCDESTROY) RemoveWindowSubclass(hwnd, accessible_subclass, 0);
  return DefSubclassProc(hwnd, msg, wparam, lparam);
}

// Tells Windows' UI Automation that the label is a polite live region. Wine has no
// annotation (the call fails there) and needs none for the event itself.
void annotate_live(HWND hwnd) {
  // Needs COM to be initialised on this thread; without it the creation fails and the label simply
  // stays unannotated.
  IAccPropServices* services = nullptr;
  if (FAILED(CoCreateInstance(kClsidAccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                              kIidIAccPropServices, reinterpret_cast<void**>(&services))) ||
      !services) {
    return;
  }
  VARIANT polite;
  VariantInit(&polite);
  polite.vt = VT_I4;
  polite.lVal = kLivePolite;
  // The result is ignored: the annotation is an extra, and announce_live_change raises its event
  // without it.
  services->SetHwndProp(hwnd, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                        kLiveSettingProperty, polite);
  services->Release();
}

// Climbs to the topmost ancestor. The result is null when that is not a window, as for a control
// not yet placed in one, so callers must check it. The argument itself must not be null.
uiWindow* window_of(uiControl* c) {
  while (c->parent) c = c->parent;
  return c->as_window();
}

}  // namespace

// Raises the event for labels marked live and does nothing for others, so it can be called after
// any change of text.
void announce_live_change(const uiLabel& l) {
  if (l.live) NotifyWinEvent(EVENT_OBJECT_LIVEREGIONCHANGED, l.hwnd.get(), OBJID_CLIENT, CHILDID_SELF);
}

}  // namespace kestrane::ui::detail

using namespace kestrane::ui::detail;

// In an active window the system's focus decides. While the window is inactive, its remembered
// control counts as focused, so the answer does not change merely because the user switched to
// another window.
int uiControlHasFocus(uiControl* c) {
  if (!c) return 0;
  HWND hwnd = c->hwnd.get();
  if (GetFocus() == hwnd) return 1;
  uiWindow* w = window_of(c);
  return w && GetActiveWindow() != w->hwnd.get() && w->last_focus == hwnd;
}

void uiControlFocus(uiControl* c) {
  if (!c) return;
  uiWindow* w = window_of(c);
  if (!w) return;
  if (GetActiveWindow() == w->hwnd.get()) {
    SetFocus(c->hwnd.get());
  } else {
    // SetFocus would activate the window and pull the user out of another one. Remembering the
    // control instead is enough for uiControlHasFocus to report it at once.
    w->last_focus = c->hwnd.get();
  }
}

// The subclass goes on when the name turns from empty to non-empty. Clearing the name leaves it in
// place, but it then passes WM_GETOBJECT on to the standard handling; naming the control again
// only renews the same registration, as procedure and ID are unchanged.
void uiControlSetAccessibleName(uiControl* c, const char* name) {
  if (!c) return;
  const bool first = c->accessible_name.empty();
  c->accessible_name = widen_c(name);
  if (first && !c->accessible_name.empty()) {
    SetWindowSubclass(c->hwnd.get(), accessible_subclass, 0, 0);
  }
}

void uiLabelSetLiveRegion(uiLabel* l, int live) {
  if (!l) return;
  // Annotates only on the change from off to on; repeated calls with live set do no COM work.
  // Turning it off just clears the flag that announce_live_change checks.
  if (live && !l->live) annotate_live(l->hwnd.get());
  l->live = live != 0;
}
