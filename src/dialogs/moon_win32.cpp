#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dialogs/background_work.h"
#include "dialogs/admin_action.h"
#include "dialogs/dialog_frame.h"
#include "dialogs/dialogs.h"
#include "dialogs/moon.h"
#include "dialogs/moon_files_win32.h"
#include "elevate/elevated.h"
#include "service/service_client.h"
#include "service/service_interface.h"
#include "ui/ui.h"
#include "ui/ui_access.h"

namespace kestrane {
namespace {

constexpr int kRefreshMilliseconds = 5000;
// How often the window's thread looks for the end of a poll that runs off it.
constexpr int kPollCheckMilliseconds = 50;

using ClientHolder = std::shared_ptr<std::unique_ptr<ServiceClient>>;

struct MoonWindow {
  uiWindow* window = nullptr;
  uiEntry* id_entry = nullptr;
  uiEntry* path_entry = nullptr;
  uiBox* list_box = nullptr;
  uiButton* refresh_button = nullptr;
  // Here while no poll runs; a poll takes it to its own thread and gives it back, so a slow
  // service never holds up the window.
  std::unique_ptr<ServiceClient> client;
  BackgroundWork<std::unique_ptr<ServiceClient>> polling;
  bool refresh_again = false;  // asked for while a poll ran: poll once more after it
  std::vector<uiControl*> row_controls;
  std::vector<std::string> row_ids;  // by row index
  std::vector<uiButton*> leave_buttons;  // by row index; null for a row left out
  std::optional<MoonListView> shown;  // what the list box shows
  std::optional<std::string> chosen_file;
};

MoonWindow& moon() {
  static MoonWindow m;
  return m;
}

const MoonEnvironment& environment() {
  static const MoonEnvironment env{
      service_data_dir,
      program_data_dir,
      is_regular_file_at,
      [](const std::string& path) { return file_size_at(path).value_or(0); },
      read_first_byte_at,
      temp_script_path,
      set_status_text,
      run_admin_action,
      batch_script_system(),
  };
  return env;
}

void append_row_control(uiControl* control) {
  MoonWindow& m = moon();
  uiBoxAppend(m.list_box, control, 0);
  uiControlShow(control);
  m.row_controls.push_back(control);
}

void leave_clicked(uiButton*, void* data);

void start_polls(int count);

// The row whose leave button has the focus, if one has.
std::optional<size_t> focused_row() {
  const MoonWindow& m = moon();
  for (size_t i = 0; i < m.leave_buttons.size(); ++i) {
    if (m.leave_buttons[i] && uiControlHasFocus(uiControl(m.leave_buttons[i]))) return i;
  }
  return std::nullopt;
}

void empty_list() {
  MoonWindow& m = moon();
  for (size_t i = m.row_controls.size(); i-- > 0;) {
    uiBoxDelete(m.list_box, static_cast<int>(i));
    uiControlDestroy(m.row_controls[i]);
  }
  m.row_controls.clear();
  m.row_ids.clear();
  m.leave_buttons.clear();
}

void fill_list(const MoonListView& view) {
  MoonWindow& m = moon();
  if (view.message) {
    append_row_control(uiControl(uiNewLabel(view.message->c_str())));
    return;
  }
  for (size_t i = 0; i < view.rows.size(); ++i) {
    const MoonRow& row = view.rows[i];
    m.row_ids.push_back(row.id);
    m.leave_buttons.push_back(nullptr);
    // A label the toolkit cannot take is left out; the indices of the others stay.
    if (holds_nul(row.label)) continue;
    uiBox* box = uiNewHorizontalBox();
    uiBoxSetPadded(box, 1);
    uiLabel* label = uiNewLabel(row.label.c_str());
    uiButton* leave = uiNewButton(" 退出 ");
    uiButtonOnClicked(leave, leave_clicked, reinterpret_cast<void*>(static_cast<uintptr_t>(i)));
    uiControlSetAccessibleName(uiControl(leave), moon_leave_name(view.rows, i).c_str());
    uiBoxAppend(box, uiControl(label), 1);
    uiBoxAppend(box, uiControl(leave), 0);
    uiControlShow(uiControl(label));
    uiControlShow(uiControl(leave));
    append_row_control(uiControl(box));
    m.leave_buttons.back() = leave;
  }
}

// The list from the client's last answers. An unchanged list is left alone, so that a
// keyboard user's focus stays where it is; a changed one is built anew and the focus that
// was on a leave button goes to the same moon's, the next listed moon's or " 刷新 ".
void show_moon_list() {
  MoonWindow& m = moon();
  if (!m.client || !m.list_box) return;
  MoonListView view = moon_list_view(m.client->connected(), m.client->answers().moons);
  if (m.shown && *m.shown == view) return;

  const std::optional<size_t> focused = focused_row();
  const std::vector<MoonRow> before = m.shown ? m.shown->rows : std::vector<MoonRow>{};
  empty_list();
  fill_list(view);
  if (focused) {
    const std::optional<size_t> row = moon_focus_after_refresh(before, *focused, view.rows);
    uiButton* target = row && m.leave_buttons[*row] ? m.leave_buttons[*row] : m.refresh_button;
    uiControlFocus(uiControl(target));
  }
  m.shown = std::move(view);
}

int collect_poll(void*) {
  MoonWindow& m = moon();
  std::optional<std::unique_ptr<ServiceClient>> polled = m.polling.take();
  if (!polled) return 1;
  m.client = std::move(*polled);
  show_moon_list();
  if (m.refresh_again) {
    m.refresh_again = false;
    start_polls(1);
  }
  return 0;
}

void start_polls(int count) {
  MoonWindow& m = moon();
  ClientHolder holder = std::make_shared<std::unique_ptr<ServiceClient>>(std::move(m.client));
  m.polling.start([holder, count] {
    for (int i = 0; i < count; ++i) (*holder)->poll();
    return std::move(*holder);
  });
  uiTimer(kPollCheckMilliseconds, collect_poll, nullptr);
}

// Polls the service off the window's thread; the list is rebuilt when the answers are in.
void refresh_moon_list() {
  MoonWindow& m = moon();
  if (m.polling.busy()) {
    m.refresh_again = true;
    return;
  }
  if (!m.client || !m.list_box) return;
  start_polls(1);
}

int refresh_tick(void*) {
  // A poll still under way is the refresh of this tick.
  if (!moon().polling.busy()) refresh_moon_list();
  return 1;
}

void refresh_clicked(uiButton*, void*) { refresh_moon_list(); }

void join_clicked(uiButton*, void*) {
  const MoonWindow& m = moon();
  const std::string text = m.id_entry ? take_library_text(uiEntryText(m.id_entry)) : "";
  if (moon_join(text, environment())) refresh_moon_list();
}

void leave_clicked(uiButton*, void* data) {
  const size_t index = static_cast<size_t>(reinterpret_cast<uintptr_t>(data));
  const MoonWindow& m = moon();
  if (index >= m.row_ids.size()) return;
  // A copy: a successful leave rebuilds the list, and with it row_ids.
  const std::string id = m.row_ids[index];
  if (moon_leave(id, environment())) refresh_moon_list();
}

void choose_clicked(uiButton*, void*) {
  MoonWindow& m = moon();
  std::optional<std::string> path = pick_file(m.window);
  if (!path) return;
  if (m.path_entry) uiEntrySetText(m.path_entry, path->c_str());
  m.chosen_file = std::move(path);
}

void upload_clicked(uiButton*, void*) {
  MoonWindow& m = moon();
  if (!moon_upload(m.chosen_file, environment())) return;
  m.chosen_file.reset();
  if (m.path_entry) uiEntrySetText(m.path_entry, "");
  refresh_moon_list();
}

void build_controls(uiBox* root) {
  MoonWindow& m = moon();
  uiBoxAppend(root,
              uiControl(uiNewLabel(
                  "Moon(月球节点)可将没有公网ipv6并网络复杂环境中快速组网成功。")),
              0);

  uiBox* join_row = uiNewHorizontalBox();
  uiBoxSetPadded(join_row, 1);
  uiBoxAppend(join_row, uiControl(uiNewLabel("Moon ID：")), 0);
  m.id_entry = uiNewEntry();
  uiButton* join = new_button(" 加入 Moon ", join_clicked);
  uiEntrySetDefaultButton(m.id_entry, join);
  uiBoxAppend(join_row, uiControl(m.id_entry), 1);
  uiBoxAppend(join_row, uiControl(join), 0);
  uiBoxAppend(root, uiControl(join_row), 0);

  uiBoxAppend(root, uiControl(uiNewLabel("或你已有 moon 文件，可以在这里上传。")), 0);

  uiBox* file_row = uiNewHorizontalBox();
  uiBoxSetPadded(file_row, 1);
  m.path_entry = uiNewEntry();
  // No label stands before it: the line above belongs to the whole row.
  uiControlSetAccessibleName(uiControl(m.path_entry), "要上传的 moon 文件路径");
  uiButton* upload = new_button(" 上传 ", upload_clicked);
  uiEntrySetDefaultButton(m.path_entry, upload);
  uiBoxAppend(file_row, uiControl(m.path_entry), 1);
  uiBoxAppend(file_row, uiControl(new_button(" 选择... ", choose_clicked)), 0);
  uiBoxAppend(file_row, uiControl(upload), 0);
  uiBoxAppend(root, uiControl(file_row), 0);

  uiBoxAppend(root, uiControl(new_status_label()), 0);
  uiBoxAppend(root, uiControl(uiNewHorizontalSeparator()), 0);
  uiBoxAppend(root, uiControl(uiNewLabel("已订阅的 Moon 列表（自动刷新）：")), 0);

  uiGroup* group = uiNewGroup("");
  m.list_box = uiNewVerticalBox();
  uiBoxSetPadded(m.list_box, 1);
  uiGroupSetChild(group, uiControl(m.list_box));
  uiBoxAppend(root, uiControl(group), 1);

  uiBox* buttons = new_button_row(true);
  m.refresh_button = new_button(" 刷新 ", refresh_clicked);
  uiBoxAppend(buttons, uiControl(m.refresh_button), 0);
  uiBoxAppend(buttons, uiControl(new_closing_button(" 关闭 ")), 0);
  uiBoxAppend(root, uiControl(buttons), 0);
}

}  // namespace

int run_moon_dialog() {
  const DialogFrame frame = start_dialog(kMoonSkeleton);
  MoonWindow& m = moon();
  m.window = frame.window;
  build_controls(frame.root);
  attach_root(frame);

  CreatedServiceClient created = create_service_client(
      {std::string(service::kStatusPath), std::string(service::kMoonPath)},
      system_service_environment());
  m.client = std::move(created.client);
  // The first poll and the first refresh's poll, both off the window's thread.
  start_polls(2);
  uiTimer(kRefreshMilliseconds, refresh_tick, nullptr);
  return run_dialog(frame);
}

}  // namespace kestrane
