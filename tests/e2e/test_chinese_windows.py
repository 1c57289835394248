"""The bench is the Windows our users have, and the program holds up on it: a Chinese
Windows (code pages 936) whose user name is Chinese with a space, and a copy of the program
in a folder named in Chinese with a space that the Run value starts at login."""

import shutil
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import kestrane_e2e as e2e  # noqa: E402

RUN_AT_LOGIN = e2e.TEST_PROGRAMS / "run_at_login.exe"
SCENARIO = e2e.SCENARIOS / "tray-e2e.json"
AUTOSTART = "开机时启动界面"


class ChineseWindows(e2e.KestraneTestCase):
    needs = (e2e.EXE, e2e.KDRIVER, RUN_AT_LOGIN)

    def test_the_prefix_is_a_chinese_windows_with_a_chinese_user(self):
        self.assertEqual(e2e.windows_env("USERPROFILE"), r"C:\users\张三 test")
        self.assertEqual(e2e.windows_env("TEMP"), r"C:\users\张三 test\Temp")
        self.assertTrue(e2e.temp_dir().is_dir())
        code_pages = e2e.reg_values(r"HKLM\System\CurrentControlSet\Control\Nls\CodePage")
        self.assertEqual((code_pages["ACP"][1], code_pages["OEMCP"][1]), ("936", "936"))

    def test_a_batch_file_is_read_in_code_page_936(self):
        # What the elevated scripts rely on: cmd.exe reads GBK, not UTF-8.
        folder = e2e.files_dir("批处理 测试-")
        self.addCleanup(shutil.rmtree, folder, True)
        (folder / "甲.txt").write_bytes(b"x")
        script = folder / "copy.bat"
        text = f'copy /Y "{e2e.windows_path(folder / "甲.txt")}" "{e2e.windows_path(folder / "乙.txt")}"\r\n'
        script.write_bytes(text.encode("gbk"))
        self.assertEqual(e2e.run_windows("cmd.exe", "/c", e2e.windows_path(script)).returncode, 0)
        self.assertEqual((folder / "乙.txt").read_bytes(), b"x")

    def test_run_value_of_a_copy_in_a_chinese_folder_starts_it_at_login(self):
        folder = e2e.files_dir("程序 副本-")
        self.addCleanup(shutil.rmtree, folder, True)
        copy = folder / "quorvane_velacore.exe"
        shutil.copyfile(e2e.EXE, copy)
        e2e.reg_delete(e2e.RUN_KEY, e2e.AUTOSTART_VALUE)
        self.addCleanup(e2e.reg_delete, e2e.RUN_KEY, e2e.AUTOSTART_VALUE)
        self.start_sim(SCENARIO)

        tray = e2e.WindowsProcess(copy)
        self.addCleanup(lambda: (tray.stop(graceful=self.kdriver.tray_close), tray.cleanup()))
        self.assertTrue(self.kdriver.tray_wait(), f"no tray; stderr: {tray.stderr()}")
        self.kdriver.tray_command(self.wait_menu(lambda m: m.has(AUTOSTART)).command(AUTOSTART))
        self.assertEqual(e2e.wait_until(lambda: e2e.reg_query(e2e.RUN_KEY, e2e.AUTOSTART_VALUE)),
                         e2e.windows_path(copy))
        tray.stop(graceful=self.kdriver.tray_close)
        self.assertTrue(e2e.wait_until(lambda: not self.kdriver.tray_window(), timeout=10))

        # The login starts the value's text as a command line: the copy's tray comes up.
        started = e2e.run_windows(RUN_AT_LOGIN)
        self.assertEqual(started.returncode, 0, started.stderr)
        self.addCleanup(lambda: self.kdriver.tray_window() and self.kdriver.tray_close())
        self.assertTrue(self.kdriver.tray_wait(), "the Run value did not start the tray")


if __name__ == "__main__":
    unittest.main()
