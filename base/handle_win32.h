#pragma once
// Move-only owners of Win32 handles. Closing is safe twice; both null and
// INVALID_HANDLE_VALUE mean empty.

#include <windows.h>

#include <utility>

namespace kestrane {

template <typename T, typename Traits>
class UniqueResource {
 public:
  UniqueResource() = default;
  explicit UniqueResource(T value) : value_(value) {}
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueResource() { reset(); }

  T get() const { return value_; }
  explicit operator bool() const { return Traits::valid(value_); }
  // Only where Windows takes ownership of the handle.
  T release() { return std::exchange(value_, Traits::empty()); }
  void reset(T value = Traits::empty()) {
    if (Traits::valid(value_)) Traits::close(value_);
    value_ = value;
  }

 private:
  T value_ = Traits::empty();
};

struct KernelHandleTraits {
  static HANDLE empty() { return nullptr; }
  static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) { CloseHandle(h); }
};
using UniqueHandle = UniqueResource<HANDLE, KernelHandleTraits>;

// Traits of a handle kind whose only empty value is null.
template <typename T, void (*Close)(T)>
struct NullHandleTraits {
  static T empty() { return nullptr; }
  static bool valid(T h) { return h != nullptr; }
  static void close(T h) { Close(h); }
};

namespace handle_close {
inline void reg_key(HKEY h) { RegCloseKey(h); }
inline void global(HGLOBAL h) { GlobalFree(h); }
inline void font(HFONT h) { DeleteObject(h); }
// A child window is destroyed with its parent as well, so the owner of a child that is
// already gone finds an invalid handle and leaves it alone.
inline void window(HWND h) {
  if (IsWindow(h)) DestroyWindow(h);
}
}  // namespace handle_close

using UniqueRegKey = UniqueResource<HKEY, NullHandleTraits<HKEY, handle_close::reg_key>>;
using UniqueGlobal = UniqueResource<HGLOBAL, NullHandleTraits<HGLOBAL, handle_close::global>>;
using UniqueFont = UniqueResource<HFONT, NullHandleTraits<HFONT, handle_close::font>>;
using UniqueWindow = UniqueResource<HWND, NullHandleTraits<HWND, handle_close::window>>;

}  // namespace kestrane
