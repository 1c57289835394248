#pragma once
// The accessibility interface as the system answers to it, for the toolkit's own objects and
// for the tests that read them the way a screen reader does.

#include <windows.h>

namespace kestrane {

// Written out: the IID_IAccessible of mingw-w64's import libraries gets E_NOINTERFACE.
constexpr IID kIidIAccessible = {0x618736e0, 0x3c3d, 0x11cf,
                                 {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

}  // namespace kestrane
