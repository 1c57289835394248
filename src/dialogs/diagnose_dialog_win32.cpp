#include <optional>
#include <string>
#include <string_view>

#include "dialogs/diagnose_state.h"
#include "dialogs/dialog_common.h"
#include "dialogs/dialogs.h"
#include "service/network_status.h"
#include "native/tray.h"
#include "ui/ui.h"

namespace kestrane {
namespace {

// Set while the window is built and after the first report; read by the button handlers,
// all on the dialog's one thread.
uiMultilineEntry* g_report_entry = nullptr;
std::optional<DiagnosisState> g_state;

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

void show_report(const std::string& report) {
  if (!g_report_entry || holds_nul(report)) return;
  uiMultilineEntrySetText(g_report_entry, report.c_str());
}

void recheck_clicked(uiButton*, void*) {
  if (!g_state) return;
  recheck(*g_state);
  show_report(g_state->report);
}

void one_click_fix_clicked(uiButton*, void*) {
  if (!g_state) return;
  one_click_fix(*g_state);
  show_report(g_state->report);
}

void copy_report_clicked(uiButton*, void*) {
  if (!g_state || holds_nul(g_state->report)) return;
  tray_copy_text(g_state->report.c_str());
}

uiButton* button(const char* text, void (*clicked)(uiButton*, void*)) {
  uiButton* b = uiNewButton(text);
  uiButtonOnClicked(b, clicked, nullptr);
  return b;
}

DiagnosisEdges system_edges() {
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
  uiBoxAppend(frame.root, uiControl(g_report_entry), 1);

  uiBox* row = new_button_row(true);
  uiBoxAppend(row, uiControl(button(" 复制报告 ", copy_report_clicked)), 0);
  uiBoxAppend(row, uiControl(button(" 一键修复 ", one_click_fix_clicked)), 0);
  uiBoxAppend(row, uiControl(button(" 重新检测 ", recheck_clicked)), 0);
  uiBoxAppend(row, uiControl(new_closing_button(" 关闭 ")), 0);
  uiBoxAppend(frame.root, uiControl(row), 0);
  attach_root(frame);

  auto created =
      create_service_client({"status", "network", "peer"}, system_service_dependencies());
  g_state = start_diagnosis(std::move(created.client), system_edges());
  show_report(g_state->report);
  return run_dialog(frame);
}

}  // namespace kestrane
