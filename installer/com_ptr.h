// The owner of one COM interface pointer for the installer's helpers, which are built alone
// (one file each, no project library): released once, never copied.
#ifndef KESTRANE_INSTALLER_COM_PTR_H
#define KESTRANE_INSTALLER_COM_PTR_H

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (ptr_) ptr_->Release();
  }
  T** out() { return &ptr_; }
  void** out_void() { return reinterpret_cast<void**>(&ptr_); }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

#endif
