"""kdriver and the Wine helpers, checked on a window of our own before the scenarios rely
on them to drive Kestrane."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import kestrane_e2e as e2e  # noqa: E402

TARGET = e2e.TEST_PROGRAMS / "kdriver_target.exe"
TITLE = "kdriver 测试窗口"
TEST_KEY = r"HKCU\Software\KestraneE2ETest"


class KDriverOnTargetWindow(e2e.KestraneTestCase):
    needs = (e2e.KDRIVER, TARGET)

    def setUp(self):
        self.target = e2e.WindowsProcess(TARGET)
        self.addCleanup(self.target.cleanup)
        self.assertTrue(self.target.wait_for_output("ready"), self.target.stderr())
        self.assertTrue(self.kdriver.wait_window(TITLE))

    def lines(self, prefix):
        return [l for l in self.target.stdout().splitlines() if l.startswith(prefix)]

    def test_controls_text_keys_and_clicks(self):
        k = self.kdriver
        controls = k.controls(TITLE)
        self.assertEqual([(c.index, c.cls.lower(), c.id, c.enabled, c.text) for c in controls], [
            (0, "static", 100, True, "等待中"),
            (1, "edit", 101, True, ""),
            (2, "edit", 102, True, ""),
            (3, "button", 103, True, " 确定 "),
            (4, "button", 104, False, "禁用"),
        ])

        k.key(TITLE, "RETURN")
        k.set_text(TITLE, 1, "网络\t8056c2e21c000001 \\n")
        k.set_text(TITLE, 2, "第一行\r\n第二行")
        self.assertEqual(k.get_text(TITLE, 1), "网络\t8056c2e21c000001 \\n")
        self.assertEqual(k.controls(TITLE)[2].text, "第一行\r\n第二行")
        k.click(TITLE, "确定")
        self.assertTrue(self.target.wait_for_output("clicked: "))
        # Each set-text runs the app's on-changed handler exactly once, whichever kind of
        # edit it is.
        self.assertEqual(len(self.lines("changed 101: ")), 1)
        self.assertEqual(len(self.lines("changed 102: ")), 1)
        self.assertIn("changed 101: 网络\t8056c2e21c000001 \\n\n", self.target.stdout())
        self.assertIn("changed 102: 第一行\r\n第二行\n", self.target.stdout())
        self.assertEqual(self.lines("key"), ["key 13"])
        self.assertEqual(self.lines("clicked"), ["clicked: 网络\t8056c2e21c000001 \\n"])

        with self.assertRaises(e2e.KDriverError):
            k.click(TITLE, "禁用")
        with self.assertRaises(e2e.KDriverError):
            k.get_text(TITLE, 9)
        with self.assertRaises(e2e.KDriverError):
            k.controls("no such window")

        # The one-shot form, for the shell, answers as the serving driver does.
        shell = e2e.run_windows(e2e.KDRIVER, "get-text", TITLE, "1")
        self.assertEqual((shell.returncode, shell.stdout), (0, "网络\t8056c2e21c000001 \\n"))
        shell = e2e.run_windows(e2e.KDRIVER, "controls", "no such window")
        self.assertEqual((shell.returncode, shell.stdout, shell.stderr.strip()),
                         (1, "", 'kdriver: no window "no such window"'))

    def test_close_window_and_absent_windows(self):
        k = self.kdriver
        self.assertTrue(k.window_exists(TITLE))
        self.assertIn(TITLE, k.list_windows())
        watch = k.watch_exit(TITLE)
        k.close_window(TITLE)
        self.assertEqual(watch.exit_code(15), 0)
        self.assertEqual(self.target.wait(15), 0)
        self.assertIn("closed", self.target.stdout().splitlines())
        self.assertFalse(k.window_exists(TITLE))
        self.assertTrue(k.wait_gone(TITLE, 100))
        self.assertFalse(k.wait_window(TITLE, 200))
        # No tray is running in this test.
        self.assertFalse(k.tray_window())
        with self.assertRaises(e2e.KDriverError):
            k.tray_command(1001)


class KDriverOnTrayStandIn(e2e.KestraneTestCase):
    needs = (e2e.KDRIVER, TARGET)

    def test_tray_commands_reach_the_tray_window(self):
        k = self.kdriver
        self.assertFalse(k.tray_window())
        tray = e2e.WindowsProcess(TARGET, "tray")
        self.addCleanup(tray.cleanup)
        self.assertTrue(k.tray_wait())
        self.assertTrue(k.tray_window())
        for number in (1001, 1017):
            k.tray_command(number)
        self.assertTrue(k.tray_close())
        self.assertEqual(tray.wait(15), 0)
        self.assertEqual(tray.stdout().splitlines(), ["ready", "command 1001", "command 1017", "closed"])
        self.assertFalse(k.tray_wait(100))


class WineHelpers(e2e.KestraneTestCase):
    needs = (e2e.KDRIVER,)

    def test_clipboard_round_trip(self):
        for text in ("10.147.20.34/24", "复制的网络 ID：8bd5124fd6a3c1e7"):
            with self.subTest(text=text):
                self.kdriver.clipboard_set(text)
                self.assertEqual(self.kdriver.clipboard_get(), text)

    def test_registry_helpers(self):
        self.addCleanup(e2e.reg_delete, TEST_KEY)
        self.assertIsNone(e2e.reg_values(TEST_KEY))
        self.assertTrue(e2e.reg_add(TEST_KEY, "Path Value", r'"C:\dir with space\k.exe"'))
        self.assertTrue(e2e.reg_add(TEST_KEY, "Empty", ""))
        self.assertEqual(e2e.reg_query(TEST_KEY, "Path Value"), r'"C:\dir with space\k.exe"')
        self.assertEqual(e2e.reg_values(TEST_KEY)["Empty"], ("REG_SZ", ""))
        self.assertTrue(e2e.reg_delete(TEST_KEY, "Path Value"))
        self.assertIsNone(e2e.reg_query(TEST_KEY, "Path Value"))

    def test_paths_map_between_linux_and_windows(self):
        temp = e2e.temp_dir()
        self.assertTrue(temp.is_dir(), temp)
        self.assertEqual(e2e.linux_path(e2e.windows_path(temp)), temp)
        self.assertEqual(e2e.windows_path(e2e.service_dir()), r"C:\ProgramData\Quorvane\One")
        self.assertEqual(e2e.windows_path("/tmp/x"), r"Z:\tmp\x")


if __name__ == "__main__":
    unittest.main()
