// The tray as a user without administrator rights meets it on Windows, where the service's
// token file can be read by administrators only: this tray's reads of the token files in the
// service directories fail (its port files stay readable). Its elevated token copy starts
// this program again, through its own path, in the copy_authtoken mode: that process reads
// normally, as an administrator would, and first appends one line to the file that the
// variable KESTRANE_ELEVATED_RUNS names, so that a test can count the elevated copies.

#include <windows.h>

#include <memory>
#include <string>

#include "app/tray_main.h"
#include "base/command_line.h"
#include "base/environment_win32.h"
#include "base/utf.h"
#include "base/wide_win32.h"
#include "service/credentials.h"
#include "service/service_interface.h"

namespace {

void record_elevated_run(const std::string& profile_dir) {
  const std::optional<std::string> record = kestrane::environment_variable(L"KESTRANE_ELEVATED_RUNS");
  if (!record) return;
  HANDLE file = CreateFileW(kestrane::widen(*record).c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string line = "copy_authtoken " + profile_dir + "\n";
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
}

bool is_service_token_file(const std::string& path) {
  for (const std::string_view dir : kestrane::service::kServiceDirs) {
    if (path == std::string(dir) + "\\" + std::string(kestrane::service::kTokenFileName)) {
      return true;
    }
  }
  return false;
}

// The system's files, but the service's token files cannot be read.
class WithoutServiceAccess : public kestrane::CredentialEnvironment {
 public:
  std::optional<std::string> read_file(const std::string& path) override {
    if (is_service_token_file(path)) return std::nullopt;
    return system_->read_file(path);
  }
  bool write_file(const std::string& path, std::string_view bytes) override {
    return system_->write_file(path, bytes);
  }
  bool write_into_profile(const std::string& profile_dir, std::string_view relative,
                          std::string_view bytes) override {
    return system_->write_into_profile(profile_dir, relative, bytes);
  }
  std::optional<std::string> own_executable() override { return system_->own_executable(); }
  int32_t run_elevated(const kestrane::ElevatedCommand& command) override {
    return system_->run_elevated(command);
  }

 private:
  std::unique_ptr<kestrane::CredentialEnvironment> system_ =
      kestrane::make_system_credential_environment();
};

}  // namespace

int main() {
  const std::wstring_view line = GetCommandLineW();
  const std::string own = kestrane::own_executable_path().value_or("");
  const auto arguments = kestrane::arguments_to_utf8(kestrane::split_command_line(
      std::u16string_view(reinterpret_cast<const char16_t*>(line.data()), line.size()),
      kestrane::utf8_to_utf16(own)));
  if (!arguments) return 2;
  if (arguments->size() >= 3 && (*arguments)[1] == kestrane::service::kCopyAuthtokenMode) {
    record_elevated_run((*arguments)[2]);
    kestrane::copy_authtoken((*arguments)[2]);
    return 0;
  }
  kestrane::ServiceEnvironment service = kestrane::system_service_environment();
  service.load_credentials = [](const kestrane::CredentialQuery& query) {
    WithoutServiceAccess files;
    return kestrane::load_credentials(files, query, kestrane::profile_dir_from_environment());
  };
  return kestrane::run_tray(std::move(service));
}
