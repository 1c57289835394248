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

// One text of this session's information, or an empty one.
std::wstring session_text(WTS_INFO_CLASS what) {
  LPWSTR text = nullptr;
  DWORD bytes = 0;
  if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, what, &text,
                                   &bytes) ||
      text == nullptr) {
    return {};
  }
  std::wstring result(text);
  WTSFreeMemory(text);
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
  const std::wstring user = session_text(WTSUserName);
  if (user.empty()) {
    std::fprintf(stderr, "desktop_user: no one is signed in to this session\n");
    return 2;
  }
  const std::wstring domain = session_text(WTSDomainName);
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
