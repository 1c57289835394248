#pragma once

#include <windows.h>

namespace kestrane::ui::detail {

extern const wchar_t* const kWindowClass;
LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// Enter and Esc in a toolkit window, seen by the message loop before the dialog manager:
// true when the key was taken.
bool take_dialog_key(const MSG& msg);

}  // namespace kestrane::ui::detail
