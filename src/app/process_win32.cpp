#include "app/process_win32.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/modes.h"
#include "core/command_line.h"
#include "core/fatal.h"
#include "core/handle_win32.h"
#include "core/wide_win32.h"

namespace kestrane {
namespace {

// Only one child is created at a time with inheritable handles, and each one gets only the
// handles meant for it (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), so a dialog never keeps the
// join prompt's pipe open by accident.
std::mutex g_spawn_mutex;

class Win32Child : public ChildProcess {
 public:
  explicit Win32Child(UniqueHandle process) : process_(std::move(process)) {}

  std::optional<bool> has_ended() override {
    const DWORD wait = WaitForSingleObject(process_.get(), 0);
    if (wait == WAIT_TIMEOUT) return false;
    if (wait != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) return std::nullopt;
    return true;
  }

  void terminate(uint32_t exit_code) override { TerminateProcess(process_.get(), exit_code); }

 private:
  UniqueHandle process_;
};

struct StartedProcess {
  UniqueHandle process;
};

// CreateProcessW with exactly `inherit` handed down as the standard streams.
std::optional<StartedProcess> start_process(const std::string& exe,
                                            const std::vector<std::string>& arguments,
                                            HANDLE in, HANDLE out, HANDLE err) {
  std::wstring command_line = widen(join_command_line(exe, arguments));
  const std::wstring application = widen(exe);

  std::vector<HANDLE> inherit;
  for (HANDLE h : {in, out, err}) {
    if (h && h != INVALID_HANDLE_VALUE &&
        std::find(inherit.begin(), inherit.end(), h) == inherit.end()) {
      inherit.push_back(h);
    }
  }

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof(info);
  std::vector<char> attributes;
  bool use_list = false;
  if (!inherit.empty()) {
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = in;
    info.StartupInfo.hStdOutput = out;
    info.StartupInfo.hStdError = err;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (InitializeProcThreadAttributeList(list, 1, 0, &size) &&
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                  inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
      info.lpAttributeList = list;
      use_list = true;
    }
  }

  PROCESS_INFORMATION pi{};
  BOOL ok;
  {
    std::lock_guard<std::mutex> guard(g_spawn_mutex);
    for (HANDLE h : inherit) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    ok = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr,
                        inherit.empty() ? FALSE : TRUE,
                        use_list ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr, nullptr,
                        &info.StartupInfo, &pi);
  }
  if (use_list) DeleteProcThreadAttributeList(info.lpAttributeList);
  if (!ok) return std::nullopt;
  CloseHandle(pi.hThread);
  return StartedProcess{UniqueHandle(pi.hProcess)};
}

std::string read_all(HANDLE pipe) {
  std::string out;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
  return out;
}

}  // namespace

std::optional<std::string> own_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) return narrow(std::wstring_view(buffer.data(), n));
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::unique_ptr<ChildProcess> launch_dialog_process(const std::vector<std::string>& arguments) {
  const std::optional<std::string> exe = own_executable_path();
  if (!exe) fatal_error("cannot determine the path of the running executable");
  auto started = start_process(*exe, arguments, GetStdHandle(STD_INPUT_HANDLE),
                               GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE));
  if (!started) return nullptr;
  return std::make_unique<Win32Child>(std::move(started->process));
}

JoinPromptRun run_join_prompt_process() {
  const std::optional<std::string> exe = own_executable_path();
  if (!exe) return {JoinPromptRun::Outcome::NoProgramPath, {}};

  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, nullptr, 0)) return {};
  UniqueHandle out_r(out_read), out_w(out_write);
  if (!CreatePipe(&err_read, &err_write, nullptr, 0)) return {};
  UniqueHandle err_r(err_read), err_w(err_write);
  // Standard input reads as empty: the NUL device.
  UniqueHandle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));

  // The drain thread starts before the child, so a thread that cannot be created leaves
  // nothing running: the join prompt simply did not start. Until the child exists the
  // drain waits on our own write end, which goes right after the start.
  std::thread drain_stderr;
  try {
    drain_stderr = std::thread([pipe = err_r.get()] { read_all(pipe); });
  } catch (const std::system_error&) {
    return {};
  }
  auto started = start_process(*exe, {"join_prompt"}, null_in.get(), out_w.get(), err_w.get());
  // Our copies of the write ends must go, or the reads below never see the end.
  out_w.reset();
  err_w.reset();
  null_in.reset();
  if (!started) {
    drain_stderr.join();
    return {};
  }

  std::string output = read_all(out_r.get());
  drain_stderr.join();
  if (WaitForSingleObject(started->process.get(), INFINITE) != WAIT_OBJECT_0) return {};
  return {JoinPromptRun::Outcome::Finished, std::move(output)};
}

}  // namespace kestrane
