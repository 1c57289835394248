#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clipboard.h"
#include "dialogs/background_work.h"
#include "dialogs/diagnose_state.h"
#include "dialogs/dialog_frame.h"
#include "dialogs/dialogs.h"
#include "service/network_status.h"
#include "service/service_interface.h"
#include "ui/ui.h"

namespace kestrane {
namespace {

constexpr std::string_view kDiagnosisRunning = "正在检测连接状态，请稍候……";

// How often the window's thread looks for the end of work that runs off it.
constexpr int kWorkCheckMilliseconds = 50;

// All on the dialog's window thread. The state is here while no work runs: a diagnosis, a
// recheck or a fix takes it to a thread of its own (they ask the service, run netsh and may
// wait for an elevated program) and gives it back, so the window keeps answering meanwhile.
uiMultilineEntry* g_report_entry = nullptr;
std::optional<DiagnosisState> g_state;
BackgroundWork<DiagnosisState> g_work;
std::string g_report;  // the report on show
enum class Next { None, Recheck, Fix };
Next g_next = Next::None;  // a button clicked while work ran: done after it

void show_report(const std::string& report) {
  g_report = report;
  if (!g_report_entry || holds_nul(report)) return;
  uiMultilineEntrySetText(g_report_entry, report.c_str());
}

void start_work(void (*step)(DiagnosisState&));

int collect_work(void*) {
  std::optional<DiagnosisState> done = g_work.take();
  if (!done) return 1;
  g_state = std::move(done);
  show_report(g_state->report);
  const Next next = g_next;
  g_next = Next::None;
  if (next == Next::Recheck) start_work(recheck);
  if (next == Next::Fix) start_work(one_click_fix);
  return 0;
}

void start_work(void (*step)(DiagnosisState&)) {
  if (!g_state) return;
  auto holder = std::make_shared<DiagnosisState>(std::move(*g_state));
  g_state.reset();
  g_work.start([holder, step] {
    step(*holder);
    return std::move(*holder);
  });
  uiTimer(kWorkCheckMilliseconds, collect_work, nullptr);
}

// A click while work runs is kept for after it; a fix outranks a recheck.
void request(Next what, void (*step)(DiagnosisState&)) {
  if (g_work.busy()) {
    if (g_next != Next::Fix) g_next = what;
    return;
  }
  start_work(step);
}

void recheck_clicked(uiButton*, void*) { request(Next::Recheck, recheck); }

void one_click_fix_clicked(uiButton*, void*) { request(Next::Fix, one_click_fix); }

void copy_report_clicked(uiButton*, void*) {
  if (g_report.empty() || holds_nul(g_report)) return;
  clipboard_copy_text(g_report.c_str());
}

DiagnosisEnvironment system_diagnosis_environment() {
  return {query_firewall_rules, status_text, run_elevated_system_cmd};
}

}  // namespace

int run_diagnose_dialog() {
  const DialogFrame frame = start_dialog(kDiagnoseSkeleton);
  uiBoxAppend(frame.root,
              uiControl(uiNewLabel("以下为本机当前连接状态，问题项以 [!]/[x] 标注；"
                                   "可点击「一键修复」自动处理。")),
              0);
  g_report_entry = uiNewMultilineEntry();
  uiMultilineEntrySetReadOnly(g_report_entry, 1);
  // Until the first report is there; it is no report, so " 复制报告 " does not copy it.
  uiMultilineEntrySetText(g_report_entry, std::string(kDiagnosisRunning).c_str());
  uiBoxAppend(frame.root, uiControl(g_report_entry), 1);

  uiBox* row = new_button_row(true);
  uiBoxAppend(row, uiControl(new_button(" 复制报告 ", copy_report_clicked)), 0);
  uiBoxAppend(row, uiControl(new_button(" 一键修复 ", one_click_fix_clicked)), 0);
  uiBoxAppend(row, uiControl(new_button(" 重新检测 ", recheck_clicked)), 0);
  uiBoxAppend(row, uiControl(new_closing_button(" 关闭 ")), 0);
  uiBoxAppend(frame.root, uiControl(row), 0);
  attach_root(frame);

  auto created = create_service_client({std::string(service::kStatusPath),
                                        std::string(service::kNetworkPath),
                                        std::string(service::kPeerPath)},
                                       system_service_environment());
  auto client = std::make_shared<std::unique_ptr<ServiceClient>>(std::move(created.client));
  g_work.start([client] { return start_diagnosis(std::move(*client), system_diagnosis_environment()); });
  uiTimer(kWorkCheckMilliseconds, collect_work, nullptr);
  return run_dialog(frame);
}

}  // namespace kestrane
