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

struct RegKeyTraits {
  static HKEY empty() { return nullptr; }
  static bool valid(HKEY h) { return h != nullptr; }
  static void close(HKEY h) { RegCloseKey(h); }
};
using UniqueRegKey = UniqueResource<HKEY, RegKeyTraits>;

struct GlobalTraits {
  static HGLOBAL empty() { return nullptr; }
  static bool valid(HGLOBAL h) { return h != nullptr; }
  static void close(HGLOBAL h) { GlobalFree(h); }
};
using UniqueGlobal = UniqueResource<HGLOBAL, GlobalTraits>;

struct FontTraits {
  static HFONT empty() { return nullptr; }
  static bool valid(HFONT h) { return h != nullptr; }
  static void close(HFONT h) { DeleteObject(h); }
};
using UniqueFont = UniqueResource<HFONT, FontTraits>;

// A child window is destroyed with its parent as well, so the owner of a child that is
// already gone finds an invalid handle and leaves it alone.
struct WindowTraits {
  static HWND empty() { return nullptr; }
  static bool valid(HWND h) { return h != nullptr; }
  static void close(HWND h) {
    if (IsWindow(h)) DestroyWindow(h);
  }
};
using UniqueWindow = UniqueResource<HWND, WindowTraits>;

}  // namespace kestrane
