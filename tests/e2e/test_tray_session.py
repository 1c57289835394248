"""The tray and the session around it, under Wine against qv1-sim: the end of the session and
the menu opened from the keyboard. The notification area is a stand-in inside kdriver, which
logs every icon call, so an icon the tray removed itself is told apart from one Wine cleans
up after the process."""

import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import kestrane_e2e as e2e  # noqa: E402

SCENARIO = e2e.SCENARIOS / "tray-e2e.json"
NETWORK = "1111111111111111"
NETWORK_MENU = f"{NETWORK} e2e"
ALLOW_DNS = "允许 DNS 配置"


class TraySession(e2e.KestraneTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.kdriver.shell_start()

    def tray_icon_calls(self, tray_window):
        return [name for name, window in self.kdriver.shell_log() if window == tray_window]

    def tray_window_of_log(self):
        added = [window for name, window in self.kdriver.shell_log() if name == "ADD"]
        self.assertTrue(added, "the tray never added its icon")
        return added[-1]

    def test_end_of_session_sends_the_queued_write_removes_the_icon_and_exits_0(self):
        sim = self.start_sim(SCENARIO)
        tray = self.start_tray()
        menu = self.wait_menu(lambda m: m.has(ALLOW_DNS, under=NETWORK_MENU))
        window = self.tray_window_of_log()

        sim.clear_log()
        self.kdriver.tray_command(menu.command(ALLOW_DNS, under=NETWORK_MENU))
        started = time.monotonic()
        self.assertEqual(self.kdriver.end_session(), 1, "the tray lets the session end")
        code = tray.wait(20)
        elapsed = time.monotonic() - started
        print(f"\n[end of session] the tray ended {elapsed:.2f} s after WM_QUERYENDSESSION",
              file=sys.stderr)

        self.assertEqual(code, 0)
        posts = [r for r in sim.log() if r["method"] == "POST" and r["path"] == f"/network/{NETWORK}"]
        self.assertEqual([p["body"] for p in posts], ['{ "allowDNS": true }'])
        calls = self.tray_icon_calls(window)
        self.assertEqual(calls[0], "ADD")
        self.assertEqual(calls[-1], "DELETE", f"the icon was left behind: {calls}")

    def test_dialogs_end_at_the_end_of_the_session_as_their_close_does(self):
        for title, mode in (("关于 Kestrane", "about"), ("加入网络", "join_prompt")):
            with self.subTest(mode=mode):
                dialog = self.start_window(title, mode)
                self.assertEqual(self.kdriver.end_session(title), 1)
                self.assertEqual(dialog.wait(20), 0)
                self.assertEqual(dialog.stdout(), "", "no join result line")

    def test_menu_opened_from_the_keyboard_appears_at_the_icon_with_the_tooltip_kept(self):
        self.start_sim(SCENARIO)
        self.start_tray()
        self.wait_menu(lambda m: m.has(ALLOW_DNS, under=NETWORK_MENU))
        self.assertIn("SETVERSION", self.tray_icon_calls(self.tray_window_of_log()))

        left, top, _, _ = self.kdriver.tray_key_menu(300, 200)
        self.assertEqual((left, top), (300, 200))
        self.assertTrue(self.kdriver.tray_tip().startswith("Kestrane — 已连接"))


if __name__ == "__main__":
    unittest.main()
