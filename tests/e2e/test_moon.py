"""The moon dialog (quorvane_velacore.exe moon) under Wine against qv1-sim, with a stand-in
for the service's command-line executable that records its arguments: what is run for a
join, a leave and an upload, the moon file checks on real files, and the status texts."""

import shutil
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from kestrane_e2e import (EXE, KDRIVER, OPEN_BUTTON, OPEN_DIALOG, SCENARIOS, TEST_PROGRAMS, KestraneTestCase,  # noqa: E402
                          WindowsProcess, downloads_dir, files_dir, profile_dir, run_windows,
                          service_dir, temp_dir, wait_until, windows_path)

TITLE = "Moon 中继 — Kestrane"
CLI_STANDIN = TEST_PROGRAMS / "moon_cli_standin.exe"
CLICK_NTH = TEST_PROGRAMS / "moon_click_nth.exe"
UNSET = "-"  # put into the status label before a click, to see the click's own text

DONE = "已提交加入 Moon：0123abcdef。若该节点可达，数秒后将出现在下方列表中。"
EMPTY_ID = "请先填写 Moon ID（10 位十六进制）后再点击「加入 Moon」。"
MALFORMED_ID = "Moon ID 格式不正确：应为 10 位十六进制字符（0-9、a-f）。"
NOT_FOUND = "未找到 Quorvane 命令行程序（quorvane-one_x64.exe），请确认已正确安装。"
LISTED_ID_MALFORMED = ("退出 Moon 失败或已取消：Moon ID 格式不正确：列表中的 ID 应为不超过 16 位的"
                       "十六进制字符（0-9、a-f）。")
NOTHING_CHOSEN = "请先点击「选择...」选取一个 moon 文件。"
MOON_HEADER = b"\x7f"


def forget_token_copies():
    """A token copied into the profile by an earlier run names an older simulator."""
    local = profile_dir() / "AppData" / "Local" / "Quorvane"
    for copy in (local / "authtoken.secret", local / "One" / "authtoken.secret"):
        copy.unlink(missing_ok=True)


class MoonDialogTest(KestraneTestCase):
    needs = (EXE, KDRIVER, CLI_STANDIN, CLICK_NTH)

    def setUp(self):
        forget_token_copies()
        self.addCleanup(forget_token_copies)
        self.sim = self.start_sim(SCENARIOS / "demo.json")
        self.dir = service_dir()
        self.cli = self.dir / "quorvane-one_x64.exe"
        shutil.copyfile(CLI_STANDIN, self.cli)
        self.record = Path(str(self.cli) + ".record")
        self.addCleanup(self._remove, self.cli, self.record, Path(str(self.cli) + ".exitcode"))
        self.moons = self.dir / "moons.d"
        self.addCleanup(self._remove, self.moons)
        self.files = files_dir("月球 文件-")
        self.addCleanup(shutil.rmtree, self.files, True)

        self.dialog = self.start_window(TITLE, "moon")
        self.addCleanup(self._stop_dialog)

    def _stop_dialog(self):
        for title in (OPEN_DIALOG, "Kestrane"):
            if self.kdriver.window_exists(title):
                self.kdriver.close_window(title)
        code = self.dialog.stop(graceful=lambda: self.kdriver.close_window(TITLE))
        self.dialog.cleanup()
        self.assertEqual(code, 0, "closing the window ends the process with status 0")

    @staticmethod
    def _remove(*paths):
        for p in paths:
            if p.is_dir() and not p.is_symlink():
                shutil.rmtree(p, ignore_errors=True)
            else:
                p.unlink(missing_ok=True)

    # --- reading and driving the window ---------------------------------------------------

    def index_of(self, cls, text):
        return self.kdriver.find_control(TITLE, cls=cls, text=text).index

    def status_index(self):
        # The status label comes right after the upload button.
        return self.index_of("Button", " 上传 ") + 1

    def click(self, button, nth=0):
        """Clicks with the status label blanked first; returns the status the click left."""
        self.kdriver.set_text(TITLE, self.status_index(), UNSET)
        if nth == 0:
            self.kdriver.click(TITLE, button)
        else:
            result = run_windows(CLICK_NTH, TITLE, button, nth)
            self.assertEqual(result.returncode, 0, result.stderr)
        status = wait_until(lambda: (lambda s: s if s != UNSET else None)(
            self.kdriver.get_text(TITLE, self.status_index())), timeout=30)
        self.assertIsNotNone(status, f"no status after {button!r}")
        return status

    def wait_status(self):
        status = wait_until(lambda: (lambda s: s if s != UNSET else None)(
            self.kdriver.get_text(TITLE, self.status_index())), timeout=30)
        self.assertIsNotNone(status, "no status")
        return status

    def enter_in(self, entry):
        """Enter with the focus on `entry`; returns the status it left."""
        self.kdriver.set_text(TITLE, self.status_index(), UNSET)
        self.kdriver.focus_to(TITLE, entry.index)
        self.kdriver.key(TITLE, "RETURN")
        return self.wait_status()

    def join(self, text):
        self.kdriver.set_text(TITLE, self.kdriver.find_control(TITLE, cls="Edit", nth=0).index, text)
        return self.click(" 加入 Moon ")

    def rows(self):
        return [c.text for c in self.kdriver.controls(TITLE)
                if c.cls == "Static" and c.text[:1].isdigit() and ". " in c.text]

    def rows_once_listed(self, count):
        """The rows once `count` of them are there: the list is built a row at a time, and
        a read in between sees only part of it."""
        def listed():
            rows = self.rows()
            return rows if len(rows) >= count else None
        return wait_until(listed) or self.rows()

    def shows(self, text):
        return any(c.text.replace("\r\n", "\n") == text for c in self.kdriver.controls(TITLE))

    def path_entry(self):
        return self.kdriver.find_control(TITLE, cls="Edit", nth=1)

    def choose(self, path):
        """Picks `path` in the open-file dialog."""
        self.kdriver.click(TITLE, " 选择... ")
        self.assertTrue(self.kdriver.wait_window(OPEN_DIALOG))
        name_box = self.kdriver.find_control(OPEN_DIALOG, cls="Edit").index
        self.kdriver.set_text(OPEN_DIALOG, name_box, windows_path(path))
        self.kdriver.click(OPEN_DIALOG, OPEN_BUTTON)
        self.assertTrue(self.kdriver.wait_gone(OPEN_DIALOG))
        self.assertEqual(wait_until(lambda: self.path_entry().text), windows_path(path))

    def recorded(self):
        return self.record.read_text(encoding="utf-8").splitlines() if self.record.exists() else []

    # --- join -------------------------------------------------------------------------------

    def test_join_checks_the_id_then_orbits_it_lower_cased(self):
        for text, expected in (("   ", EMPTY_ID), ("0123abcde", MALFORMED_ID),
                               ("0123abcdef0", MALFORMED_ID), ("0123abcdeg", MALFORMED_ID)):
            with self.subTest(text=text):
                self.assertEqual(self.join(text), expected)
        self.assertEqual(self.recorded(), [])

        self.assertEqual(self.join(" 0123ABCDEF "), DONE)
        self.assertEqual(self.recorded(), ["-q\torbit\t0123abcdef\t0123abcdef"])

    def test_a_failing_cli_reports_its_exit_code(self):
        Path(str(self.cli) + ".exitcode").write_text("7")
        self.assertEqual(self.join("0123abcdef"), "加入 Moon 失败或已取消：命令行返回错误码 7")

    def test_without_the_cli_join_and_leave_run_nothing(self):
        self.cli.unlink()
        self.cli.mkdir()  # a directory of that name is no executable
        self.assertEqual(self.join("0123abcdef"), "加入 Moon 失败或已取消：" + NOT_FOUND)
        self.assertTrue(wait_until(lambda: len(self.rows()) == 2))
        self.assertEqual(self.click(" 退出 "), "退出 Moon 失败或已取消：" + NOT_FOUND)
        self.assertFalse(self.record.exists())

    def test_enter_presses_the_button_of_the_focused_entry(self):
        id_entry = self.kdriver.find_control(TITLE, cls="Edit", nth=0)
        self.kdriver.set_text(TITLE, id_entry.index, "0123ABCDEF")
        self.assertEqual(self.enter_in(id_entry), DONE)
        self.assertEqual(self.recorded(), ["-q\torbit\t0123abcdef\t0123abcdef"])

        content = MOON_HEADER + b"by keyboard"
        self.choose(self.moon_file("keys", "00000000deadbeef.moon", content))
        self.assertEqual(self.enter_in(self.path_entry()),
                         "已上传 moon：00000000deadbeef.moon，核心服务已重启，数秒后将出现在下方列表中。")
        self.assertEqual((self.moons / "00000000deadbeef.moon").read_bytes(), content)

    def test_the_status_line_tells_screen_readers_of_each_change(self):
        watcher = WindowsProcess(KDRIVER, "live-events", TITLE, 1, 30000)
        self.addCleanup(watcher.cleanup)
        self.assertTrue(watcher.wait_for_output("watching\n"), watcher.stderr())
        self.assertEqual(self.join("   "), EMPTY_ID)
        self.assertEqual(watcher.wait(30), 0, watcher.stderr())
        self.assertEqual(watcher.stdout(), "watching\n" + EMPTY_ID + "\n")

    # --- list and leave ---------------------------------------------------------------------

    def leave_focus(self):
        focus = self.kdriver.focus(TITLE)
        return focus[3] if focus else None

    def wait_for_refreshes(self, count):
        """Waits until the dialog has asked for the moon list `count` more times."""
        self.sim.clear_log()
        self.assertIsNotNone(wait_until(lambda: len(
            [e for e in self.sim.log() if e["method"] == "GET" and e["path"] == "/moon"]) >= count,
            timeout=30))

    def test_the_focus_on_a_leave_button_survives_refreshes(self):
        self.assertEqual(self.rows_once_listed(2), ["1. 0000006f3b2a9c41", "2. 000000c2d4e6f801"])
        second = self.kdriver.find_control(TITLE, cls="Button", text=" 退出 ", nth=1)
        self.kdriver.focus_to(TITLE, second.index)
        self.assertEqual(self.leave_focus(), "退出 Moon 000000c2d4e6f801")

        # The second request is made only once the first answer has been shown.
        self.wait_for_refreshes(2)
        self.assertEqual(self.kdriver.focus(TITLE)[0], second.index)
        self.assertEqual(self.kdriver.find_control(TITLE, cls="Button", text=" 退出 ", nth=1), second)

        # A moon listed before it: its row moves down, the focus goes with it.
        state = self.sim.state()
        state["moons"].insert(0, {"id": "000000aa11bb22cc", "roots": []})
        self.sim.set_state(state)
        self.assertEqual(wait_until(lambda: len(self.rows()) == 3 and self.rows(), timeout=30),
                         ["1. 000000aa11bb22cc", "2. 0000006f3b2a9c41", "3. 000000c2d4e6f801"])
        self.assertEqual(self.leave_focus(), "退出 Moon 000000c2d4e6f801")

        # Its moon gone and no moon after it: the focus goes to " 刷新 ".
        state["moons"] = state["moons"][:2]
        self.sim.set_state(state)
        self.assertTrue(wait_until(lambda: len(self.rows()) == 2, timeout=30))
        self.assertEqual(self.kdriver.focus(TITLE)[2], " 刷新 ")

    def test_second_row_leaves_its_own_moon(self):
        self.assertEqual(self.rows_once_listed(2), ["1. 0000006f3b2a9c41", "2. 000000c2d4e6f801"])
        self.moons.mkdir(parents=True, exist_ok=True)
        first, second = (self.moons / "0000006f3b2a9c41.moon", self.moons / "000000c2d4e6f801.moon")
        first.write_bytes(MOON_HEADER)
        second.write_bytes(MOON_HEADER)

        self.assertEqual(self.click(" 退出 ", nth=1), "已退出 Moon：c2d4e6f801。")
        self.assertEqual(self.recorded(), ["-q\tdeorbit\tc2d4e6f801"])
        self.assertFalse(second.exists())
        self.assertTrue(first.exists())
        self.assertFalse((temp_dir() / "harbolt-deorbit.bat").exists())

    def test_listed_ids_that_are_not_hex_start_nothing(self):
        self.sim.set_state({"status": {"address": "4f1c9e2a7b"},
                            "moons": [{"id": "abc&calc"}, {"roots": []}]})
        self.kdriver.click(TITLE, " 刷新 ")
        self.assertEqual(self.rows_once_listed(2), ["1. abc&calc", "2. （未知）"])
        self.assertEqual(self.click(" 退出 ", nth=0), LISTED_ID_MALFORMED)
        self.assertEqual(self.click(" 退出 ", nth=1), LISTED_ID_MALFORMED)
        self.assertFalse(self.record.exists())

    def test_unreachable_service_and_empty_list(self):
        self.sim.set_state({"status": {"address": "4f1c9e2a7b"}, "moons": []})
        self.assertTrue(wait_until(lambda: self.shows(
            "当前尚未订阅任何 Moon。\n请在上方填入 Moon 节点 ID 后点击「加入 Moon」。"), timeout=20))
        self.sim.stop()
        self.assertTrue(wait_until(lambda: self.shows(
            "无法连接到 Quorvane 核心服务，暂时无法读取 Moon 列表。"), timeout=20))
        self.assertEqual(self.rows(), [])

    # --- upload -----------------------------------------------------------------------------

    def moon_file(self, folder, name, content):
        path = self.files / folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
        return path

    def test_upload_checks_the_file_before_running_anything(self):
        # Text typed into the path entry is never read.
        self.kdriver.set_text(TITLE, self.path_entry().index, windows_path(self.files))
        self.assertEqual(self.click(" 上传 "), NOTHING_CHOSEN)
        cases = (
            (self.moon_file("empty", "0123456789abcdef.moon", b""),
             "所选文件为空，可能不是有效的 moon 文件。"),
            (self.moon_file("header", "0123456789abcdef.moon", b"\x00moon"),
             "文件头不正确：所选文件不是有效的 moon 文件。"),
            (self.moon_file("name", "abc.moon", MOON_HEADER + b"moon"),
             '文件名格式不正确：应为 16 位十六进制字符 + ".moon"，请保持 moon 文件原名。'),
        )
        for path, expected in cases:
            with self.subTest(file=path.name, folder=path.parent.name):
                self.choose(path)
                self.assertEqual(self.click(" 上传 "), expected)
        self.assertFalse(self.moons.exists())

    def test_upload_copies_under_the_lower_cased_name(self):
        content = MOON_HEADER + bytes(range(64))
        path = self.moon_file("good 100%", "0123456789ABCDEF.MOON", content)
        self.choose(path)
        self.assertEqual(self.click(" 上传 "),
                         "已上传 moon：0123456789abcdef.moon，核心服务已重启，数秒后将出现在下方列表中。")
        self.assertEqual((self.moons / "0123456789abcdef.moon").read_bytes(), content)
        self.assertEqual(self.path_entry().text, "")
        self.assertFalse((temp_dir() / "harbolt-upload-moon.bat").exists())
        self.assertEqual(self.click(" 上传 "), NOTHING_CHOSEN)

    def left_in_temp(self):
        return sorted(p.name for p in temp_dir().glob("harbolt-*"))

    def test_upload_from_the_chinese_downloads_folder(self):
        # Straight from C:\users\张三 test\下载\: the script that copies it must name the
        # path in the code page cmd.exe reads it in.
        content = MOON_HEADER + b"from downloads"
        path = downloads_dir() / "00000000deadbeef.moon"
        path.write_bytes(content)
        self.addCleanup(path.unlink, True)
        self.assertIn("张三 test", windows_path(path))
        self.choose(path)
        self.assertEqual(self.click(" 上传 "),
                         "已上传 moon：00000000deadbeef.moon，核心服务已重启，数秒后将出现在下方列表中。")
        self.assertEqual((self.moons / "00000000deadbeef.moon").read_bytes(), content)
        self.assertEqual(self.left_in_temp(), [])

    def test_a_path_outside_code_page_936_goes_through_its_short_name(self):
        # Korean has no form in code page 936; Wine gives the folder an ASCII short name.
        content = MOON_HEADER + b"korean folder"
        path = self.moon_file("한국 폴더", "00000000DEADBEEF.moon", content)
        self.choose(path)
        self.assertEqual(self.click(" 上传 "),
                         "已上传 moon：00000000deadbeef.moon，核心服务已重启，数秒后将出现在下方列表中。")
        self.assertEqual((self.moons / "00000000deadbeef.moon").read_bytes(), content)
        self.assertEqual(self.left_in_temp(), [])

    def test_a_failing_copy_reports_exit_code_2_and_keeps_the_choice(self):
        # moons.d as a file: the script's copy into it fails.
        self.moons.write_bytes(b"")
        path = self.moon_file("good", "0123456789abcdef.moon", MOON_HEADER + b"data")
        self.choose(path)
        self.assertEqual(self.click(" 上传 "), "上传失败或已取消：执行返回错误码 2")
        self.assertEqual(self.path_entry().text, windows_path(path))


if __name__ == "__main__":
    unittest.main()
