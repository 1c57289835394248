#include "base/delay_load_win32.h"

#include <windows.h>

#include <delayimp.h>

#include <string>
#include <vector>

#include "base/fatal.h"
#include "base/win32_error.h"

namespace kestrane {

#if !defined(_MSC_VER)
// Written by the build (cmake/kestrane.cmake), ending with a null pointer.
extern const ImgDelayDescr* const kLinkedDelayImports[];
#endif

namespace {

const IMAGE_NT_HEADERS* own_headers(const unsigned char* base) {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  return reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
}

// A field of a delay-import descriptor: an RVA in the current format, an address in the
// old one (attribute bit 0 clear).
template <typename T>
const T* at(const unsigned char* base, const ImgDelayDescr& d, DWORD field) {
  if (field == 0) return nullptr;
  if (d.grAttrs & 1) return reinterpret_cast<const T*>(base + field);
  return reinterpret_cast<const T*>(static_cast<ULONG_PTR>(field));
}

// "<function>", or "#<ordinal>" for an import by number.
std::string import_name(const unsigned char* base, const ImgDelayDescr& d,
                        const IMAGE_THUNK_DATA& thunk) {
  if (IMAGE_SNAP_BY_ORDINAL(thunk.u1.Ordinal)) {
    return "#" + std::to_string(IMAGE_ORDINAL(thunk.u1.Ordinal));
  }
  const auto* by_name =
      at<IMAGE_IMPORT_BY_NAME>(base, d, static_cast<DWORD>(thunk.u1.AddressOfData));
  return reinterpret_cast<const char*>(by_name->Name);
}

FARPROC WINAPI on_delay_load_failure(unsigned notify, PDelayLoadInfo info) {
  if (notify != dliFailLoadLib && notify != dliFailGetProc) return nullptr;
  std::string what = info && info->szDll ? info->szDll : "?";
  if (info && info->dlp.fImportByName && info->dlp.szProcName) {
    what += " " + std::string(info->dlp.szProcName);
  } else if (info) {
    what += " #" + std::to_string(info->dlp.dwOrdinal);
  }
  fatal_error("delay-loaded import not available: " + what + ": " +
              error_text(info ? info->dwLastError : 0));
}

// The delay-import descriptors of this executable, in the order of its delay-import
// directory.
std::vector<const ImgDelayDescr*> delay_imports(const unsigned char* base) {
  std::vector<const ImgDelayDescr*> found;
  const IMAGE_DATA_DIRECTORY& dir =
      own_headers(base)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
  if (dir.VirtualAddress != 0 && dir.Size != 0) {
    for (const auto* d = reinterpret_cast<const ImgDelayDescr*>(base + dir.VirtualAddress);
         d->rvaDLLName != 0; ++d) {
      found.push_back(d);
    }
  }
#if !defined(_MSC_VER)
  // The GNU linker leaves the directory empty; the build lists the descriptors instead.
  if (found.empty()) {
    for (const ImgDelayDescr* const* d = kLinkedDelayImports; *d; ++d) found.push_back(*d);
  }
#endif
  return found;
}

}  // namespace

std::optional<std::string> load_delayed_libraries() {
  const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
  for (const ImgDelayDescr* d : delay_imports(base)) {
    const char* dll = at<char>(base, *d, d->rvaDLLName);
    // Searched as the delay-load helper searches: the process's DLL directories and, for
    // common controls, the version the manifest asks for.
    HMODULE module = LoadLibraryA(dll);
    if (!module) return std::string(dll) + ": " + last_error_text();
    for (const auto* thunk = at<IMAGE_THUNK_DATA>(base, *d, d->rvaINT);
         thunk && thunk->u1.AddressOfData != 0; ++thunk) {
      const std::string name = import_name(base, *d, *thunk);
      const FARPROC proc =
          IMAGE_SNAP_BY_ORDINAL(thunk->u1.Ordinal)
              ? GetProcAddress(module, MAKEINTRESOURCEA(IMAGE_ORDINAL(thunk->u1.Ordinal)))
              : GetProcAddress(module, name.c_str());
      if (!proc) return std::string(dll) + " has no " + name;
    }
    // The library stays loaded: the calls that follow bind to this module.
  }
  return std::nullopt;
}

#if defined(_MSC_VER)
}  // namespace kestrane
// The Microsoft helper reads its hook from a constant the program defines.
extern "C" const PfnDliHook __pfnDliFailureHook2 = kestrane::on_delay_load_failure;
namespace kestrane {
void install_delay_load_failure_hook() {}
#else
// The mingw-w64 helper keeps its hook in a variable of its own, set at run time.
void install_delay_load_failure_hook() { __pfnDliFailureHook2 = on_delay_load_failure; }
#endif

}  // namespace kestrane
