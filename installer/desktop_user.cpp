// desktop_user: tells whether this process runs as the user of the desktop. Run by the
// installer from its temporary plug-in folder before it copies the service's token into
// the profile of the user who started it; never installed.
//
//   desktop_user      exit 0: the user signed in to this session is this process's user
//                     exit 1: another user is (an administrator typed a password at that
//                             user's elevation prompt)
//                     exit 2: no one is signed in to this session (a deployment tool's)
//
// The elevated installer runs with the account that answered the prompt. When that is the
// signed-in user, its profile is the one whose tray will start; when it is another
// administrator's (over the shoulder), its profile is the wrong one, and so is the
// profile of a service account in a session without a user. The session's user is the one
// Remote Desktop Services names for this session; its account is looked up and compared
// with this process's by SID, so that names written in another case or form do not matter.
//
// wtsapi32 is not one of the DLLs Windows always takes from the system folder, and this
// program runs elevated from a folder under %TEMP% that exists while the wizard is open: it
// is loaded at run time, from the system folder only, never imported.

#include <windows.h>

#include <wtsapi32.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }

 private:
  HANDLE h_;
};

struct SessionApi {
  decltype(&WTSQuerySessionInformationW) query = nullptr;
  decltype(&WTSFreeMemory) free = nullptr;
};

// wtsapi32's two functions, loaded from the system folder; empty when they cannot be.
SessionApi load_session_api() {
  HMODULE module = LoadLibraryExW(L"wtsapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return {};
  SessionApi api;
  api.query = reinterpret_cast<decltype(api.query)>(
      reinterpret_cast<void*>(GetProcAddress(module, "WTSQuerySessionInformationW")));
  api.free = reinterpret_cast<decltype(api.free)>(
      reinterpret_cast<void*>(GetProcAddress(module, "WTSFreeMemory")));
  if (!api.query || !api.free) return {};
  return api;
}

// One text of this session's information, or an empty one.
std::wstring session_text(const SessionApi& api, WTS_INFO_CLASS what) {
  LPWSTR text = nullptr;
  DWORD bytes = 0;
  if (!api.query(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, what, &text, &bytes) ||
      text == nullptr) {
    return {};
  }
  std::wstring result(text);
  api.free(text);
  return result;
}

// The SID of an account name, or an empty buffer.
std::vector<BYTE> account_sid(const std::wstring& name) {
  DWORD sid_size = 0;
  DWORD domain_size = 0;
  SID_NAME_USE use;
  LookupAccountNameW(nullptr, name.c_str(), nullptr, &sid_size, nullptr, &domain_size, &use);
  if (sid_size == 0) return {};
  std::vector<BYTE> sid(sid_size);
  std::wstring domain(domain_size, L'\0');
  if (!LookupAccountNameW(nullptr, name.c_str(), sid.data(), &sid_size, domain.data(),
                          &domain_size, &use)) {
    return {};
  }
  return sid;
}

// The TOKEN_USER of this process's token, or an empty buffer.
std::vector<BYTE> own_token_user() {
  Handle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) return {};
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return {};
  }
  return buffer;
}

}  // namespace

int wmain() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  const SessionApi api = load_session_api();
  if (!api.query) {
    std::fprintf(stderr, "desktop_user: wtsapi32 cannot be loaded (%lu)\n", GetLastError());
    return 1;
  }
  const std::wstring user = session_text(api, WTSUserName);
  if (user.empty()) {
    std::fprintf(stderr, "desktop_user: no one is signed in to this session\n");
    return 2;
  }
  const std::wstring domain = session_text(api, WTSDomainName);
  std::vector<BYTE> theirs = account_sid(domain.empty() ? user : domain + L"\\" + user);
  if (theirs.empty() && !domain.empty()) theirs = account_sid(user);
  const std::vector<BYTE> ours = own_token_user();
  if (theirs.empty() || ours.empty()) {
    // Unknown is not the same user: copying nothing is the safe side.
    std::fprintf(stderr, "desktop_user: cannot compare the accounts (%lu)\n", GetLastError());
    return 1;
  }
  const auto* token_user = reinterpret_cast<const TOKEN_USER*>(ours.data());
  return EqualSid(theirs.data(), token_user->User.Sid) ? 0 : 1;
}
