#pragma once
// WinHTTP, loaded from System32 at first use instead of being imported. winhttp.dll is not
// one of the system's known DLLs, so an import would be looked up beside the executable
// before System32 — and this program also runs elevated (the token copy), where a DLL
// planted next to it must never load.

#include <windows.h>
#include <winhttp.h>

namespace kestrane {

struct WinHttpApi {
  decltype(&::WinHttpOpen) Open;
  decltype(&::WinHttpConnect) Connect;
  decltype(&::WinHttpOpenRequest) OpenRequest;
  decltype(&::WinHttpSetTimeouts) SetTimeouts;
  decltype(&::WinHttpSetOption) SetOption;
  decltype(&::WinHttpSendRequest) SendRequest;
  decltype(&::WinHttpReceiveResponse) ReceiveResponse;
  decltype(&::WinHttpQueryHeaders) QueryHeaders;
  decltype(&::WinHttpQueryDataAvailable) QueryDataAvailable;
  decltype(&::WinHttpReadData) ReadData;
  decltype(&::WinHttpCloseHandle) CloseHandle;
};

// Null when the library or one of its functions cannot be found.
const WinHttpApi* winhttp();

}  // namespace kestrane
