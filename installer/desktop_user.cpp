// desktop_user: tells whether this process runs as the user of the desktop. Run by the
// installer from its temporary plug-in folder before it copies the service's token into
// the profile of the user who started it; never installed.
//
//   desktop_user      exit 0: the desktop's shell runs as this process's user
//                     exit 1: it runs as another user (an administrator typed a password
//                             at another user's elevation prompt)
//                     exit 2: there is no shell to ask (a deployment tool's session)
//
// The elevated installer runs with the account that answered the prompt. When that is the
// signed-in user, its profile is the one whose tray will start; when it is another
// administrator's (over the shoulder), its profile is the wrong one, and so is the
// profile of a service account with no desktop. Explorer runs with the signed-in user's
// token, so its account is the one to compare with.

#include <windows.h>

#include <cstdio>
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

// The TOKEN_USER of a process's token, or an empty buffer.
std::vector<BYTE> token_user(HANDLE process) {
  Handle token;
  if (!OpenProcessToken(process, TOKEN_QUERY, token.out())) return {};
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
  const HWND shell = GetShellWindow();
  DWORD shell_pid = 0;
  if (shell) GetWindowThreadProcessId(shell, &shell_pid);
  if (shell_pid == 0) {
    std::fprintf(stderr, "desktop_user: no desktop shell\n");
    return 2;
  }
  Handle shell_process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shell_pid));
  const std::vector<BYTE> theirs =
      shell_process.get() ? token_user(shell_process.get()) : std::vector<BYTE>{};
  const std::vector<BYTE> ours = token_user(GetCurrentProcess());
  if (theirs.empty() || ours.empty()) {
    // Unreadable is not the same user: copying nothing is the safe side.
    std::fprintf(stderr, "desktop_user: cannot read the accounts (%lu)\n", GetLastError());
    return 1;
  }
  const auto* a = reinterpret_cast<const TOKEN_USER*>(theirs.data());
  const auto* b = reinterpret_cast<const TOKEN_USER*>(ours.data());
  return EqualSid(a->User.Sid, b->User.Sid) ? 0 : 1;
}
