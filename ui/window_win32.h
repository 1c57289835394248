#pragma once

#include <windows.h>

namespace kestrane::ui::detail {

extern const wchar_t* const kWindowClass;
LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

}  // namespace kestrane::ui::detail
