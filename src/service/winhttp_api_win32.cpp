/*
 * Resolves WinHTTP's functions into a table on the first call of winhttp(), whose static keeps the
 * outcome, a failure included, so a later call does not retry. Threads that call it together at
 * first wait for one load.
 */
#include "service/winhttp_api_win32.h"

namespace kestrane {
namespace {

template <typename F>
bool load(HMODULE module, const char* name, F& out) {
  out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return out != nullptr;
}

const WinHttpApi* load_winhttp() {
  static WinHttpApi api;
  const HMODULE m = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!m) return nullptr;
  // The chain stops at the first function not found, leaving the later pointers null; the null
  // return keeps such a half-filled table from callers.
  const bool ok = load(m, "WinHttpOpen", api.Open) && load(m, "WinHttpConnect", api.Connect) &&
                  load(m, "WinHttpOpenRequest", api.OpenRequest) &&
                  load(m, "WinHttpSetTimeouts", api.SetTimeouts) &&
                  load(m, "WinHttpSetOption", api.SetOption) &&
                  load(m, "WinHttpSendRequest", api.SendRequest) &&
                  load(m, "WinHttpReceiveResponse", api.ReceiveResponse) &&
                  load(m, "WinHttpQueryHeaders", api.QueryHeaders) &&
                  load(m, "WinHttpQueryDataAvailable", api.QueryDataAvailable) &&
                  load(m, "WinHttpReadData", api.ReadData) &&
                  load(m, "WinHttpCloseHandle", api.CloseHandle);
  return ok ? &api : nullptr;
}

}  // namespace

const WinHttpApi* winhttp() {
  static const WinHttpApi* const api = load_winhttp();
  return api;
}

}  // namespace kestrane
