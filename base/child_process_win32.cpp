#include "base/child_process_win32.h"

#include <algorithm>
#include <mutex>

#include "base/command_line.h"
#include "base/wide_win32.h"

namespace kestrane {
namespace {

// Handles are made inheritable only for the child they are meant for, one child at a
// time; the explicit handle list keeps every other inheritable handle (another child's
// pipe, say) out of it, so no child can hold a pipe of ours open by accident.
std::mutex g_spawn_mutex;

class AttributeList {
 public:
  // False when the list cannot be built; the child is then not started at all rather
  // than started inheriting everything.
  bool init(std::vector<HANDLE>& handles) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return false;
    list_ = list;
    return UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                     handles.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  ~AttributeList() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

bool is_handle(HANDLE h) { return h && h != INVALID_HANDLE_VALUE; }

}  // namespace

UniqueHandle start_child_process(const std::string& program,
                                 const std::vector<std::string>& arguments,
                                 const ChildStreams& streams, DWORD creation_flags) {
  std::wstring command_line = widen(join_command_line(program, arguments));
  const std::wstring application = widen(program);

  // The same handle twice in the list is refused.
  std::vector<HANDLE> inherit;
  for (HANDLE h : {streams.input, streams.output, streams.error}) {
    if (is_handle(h) && std::find(inherit.begin(), inherit.end(), h) == inherit.end()) {
      inherit.push_back(h);
    }
  }

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof(info);
  AttributeList attributes;
  if (!inherit.empty()) {
    if (!attributes.init(inherit)) return {};
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = streams.input;
    info.StartupInfo.hStdOutput = streams.output;
    info.StartupInfo.hStdError = streams.error;
    info.lpAttributeList = attributes.get();
    creation_flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  PROCESS_INFORMATION pi{};
  BOOL ok;
  {
    std::lock_guard<std::mutex> guard(g_spawn_mutex);
    // A handle in the list must itself be inheritable.
    for (HANDLE h : inherit) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    ok = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr,
                        inherit.empty() ? FALSE : TRUE, creation_flags, nullptr, nullptr,
                        &info.StartupInfo, &pi);
  }
  if (!ok) return {};
  CloseHandle(pi.hThread);
  return UniqueHandle(pi.hProcess);
}

std::string read_to_end(HANDLE pipe) {
  std::string out;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
  return out;
}

std::optional<CapturedRun> run_capturing_output(
    const std::string& program, const std::vector<std::string>& arguments,
    DWORD creation_flags, const std::function<void(DWORD process_id)>& started) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, 0)) return std::nullopt;
  UniqueHandle out_read(read);
  UniqueHandle out_write(write);
  UniqueHandle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, 0, nullptr));

  const UniqueHandle process = start_child_process(
      program, arguments, {null_device.get(), out_write.get(), null_device.get()},
      creation_flags);
  // Our copies of the child's handles go now, so the pipe ends when the child exits.
  out_write.reset();
  null_device.reset();
  if (!process) return std::nullopt;
  if (started) started(GetProcessId(process.get()));

  CapturedRun run;
  run.output = read_to_end(out_read.get());
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return std::nullopt;
  run.exit_code = code;
  return run;
}

std::optional<CapturedRun> run_console_program(const std::string& program,
                                               const std::vector<std::string>& arguments) {
  return run_capturing_output(program, arguments, CREATE_NO_WINDOW);
}

}  // namespace kestrane
