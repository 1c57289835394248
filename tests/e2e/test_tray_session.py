"""The tray and the session around it, under Wine against qv1-sim: the end of the session,
resuming and unlocking, and the menu opened from the keyboard. The notification area is a stand-in inside kdriver, which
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

    def hold_refresh_between_polls(self, sim, window):
        """Suspends the tray's refresh thread between two polls, so that from then on only
        the end-of-session work can send a write."""
        sim.clear_log()
        self.assertIsNotNone(sim.wait_for_request("GET", "/network"), "no poll")

        def icon_modified():
            return sum(1 for name, w in self.kdriver.shell_log()
                       if name == "MODIFY" and w == window)

        # A poll that brings a change ends by waking the tray thread, with no lock held, and
        # the tray thread then shows the state: the icon's NIM_MODIFY. Once that is seen, the
        # refresh thread has handed off and waits 2.5 s for the next poll, holding nothing.
        before = icon_modified()
        state = sim.state()
        state["status"]["version"] += "-1"
        sim.set_state(state)
        self.assertTrue(e2e.wait_until(lambda: icon_modified() > before), "no poll ended")
        self.kdriver.tray_hold_refresh()
        log = sim.log()
        self.assertEqual((log[-1]["method"], log[-1]["path"]), ("GET", "/network"),
                         "held during a poll: the machine is too slow for this test")

    def test_end_of_session_sends_what_is_queued_at_the_query_and_at_the_end(self):
        sim = self.start_sim(SCENARIO)
        tray = self.start_tray()
        menu = self.wait_menu(lambda m: m.has(ALLOW_DNS, under=NETWORK_MENU))
        window = self.tray_window_of_log()
        self.hold_refresh_between_polls(sim, window)
        dns = menu.command(ALLOW_DNS, under=NETWORK_MENU)

        def posts():
            return [r["body"] for r in sim.log()
                    if r["method"] == "POST" and r["path"] == f"/network/{NETWORK}"]

        # Queued while the refresh thread is held: only the query's own flush sends it, and
        # it has done so when the answer comes back (the default answer sends nothing).
        self.kdriver.tray_send_command(dns)
        started = time.monotonic()
        self.assertEqual(self.kdriver.query_end_session(), 1, "the tray lets the session end")
        self.assertEqual(posts(), ['{ "allowDNS": true }'], "sent before the answer")
        # A write queued after the query goes out with the end (the menu was not redrawn
        # meanwhile, so the same switch asks for the same value again).
        self.kdriver.tray_send_command(dns)
        self.kdriver.post_end_session()
        code = tray.wait(20)
        elapsed = time.monotonic() - started
        print(f"\n[end of session] the tray ended {elapsed:.2f} s after WM_QUERYENDSESSION",
              file=sys.stderr)

        self.assertEqual(code, 0)
        self.assertEqual(posts(), ['{ "allowDNS": true }'] * 2)
        calls = self.tray_icon_calls(window)
        self.assertEqual(calls[0], "ADD")
        self.assertEqual(calls[-1], "DELETE", f"the icon was left behind: {calls}")

    def test_resume_and_unlock_poll_at_once(self):
        # (what, message, wParam): resume from sleep or hibernation, the session unlocked.
        wakes = (("resume", 0x218, 0x12),   # WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC
                 ("unlock", 0x2B1, 0x8))    # WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK
        sim = self.start_sim(SCENARIO)
        self.start_tray()
        self.wait_menu(lambda m: m.has(ALLOW_DNS, under=NETWORK_MENU))
        for what, message, wparam in wakes:
            with self.subTest(what=what):
                sim.clear_log()
                first = sim.wait_for_request("GET", "/status")
                self.assertIsNotNone(first, "no poll")
                self.assertIsNotNone(sim.wait_for_request("GET", "/network"))
                self.kdriver.tray_post(message, wparam)
                after = sim.wait_for_log(lambda e: e["path"] == "/status" and e["t"] > first["t"])
                self.assertIsNotNone(after, "no poll after it")
                gap = (after["t"] - first["t"]) / 1000.0
                print(f"\n[{what}] the next poll {gap:.2f} s after the last", file=sys.stderr)
                # The regular poll comes 2.5 s after the last one ended.
                self.assertLess(gap, 1.5)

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
