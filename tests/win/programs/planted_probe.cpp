// Loads oleacc.dll with the default search order, as an unprotected program would: the
// control case showing that a DLL planted beside a program is picked up under this Wine.
#include <windows.h>

int main() { return LoadLibraryW(L"oleacc.dll") ? 0 : 1; }
