"""The tray and the moon dialog against a slow service: qv1-sim trickles every answer's body
(or delays it), so a poll takes many seconds. The tray's icon, its menu commands and the
dialog's buttons must not wait for it; once the service is prompt again the tray shows it.

A step is shown to happen *during* a slow request by what the service has not yet been
asked: the tray asks for "network" only once it is done with the "status" request."""

import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import kestrane_e2e as e2e  # noqa: E402

SCENARIO = e2e.SCENARIOS / "tray-e2e.json"
ADDRESS = "89e92ceee5"
UNUSED_COMMAND = 1999  # no entry has it: the tray handles the message and does nothing
# About 130 bytes of "status" at 10 bytes a second: longer than the 5 s the client gives a
# whole answer, so each request runs until the client gives up on it.
TRICKLE = 10
# Longer than any wait below: a tray that does not give up on the flood shows as failing.
FLOOD_MS = 120000


class SlowService(e2e.KestraneTestCase):
    def gets(self, sim, path, faulted=None):
        return [e for e in sim.log() if e["method"] == "GET" and e["path"] == path
                and (faulted is None or bool(e.get("fault")) == faulted)]

    def copy_address(self, address=ADDRESS):
        """Waits until the menu shows the node address, copies it through the menu and
        waits for it on the clipboard; returns the copy entry's command number."""
        text = f"我的地址: {address}"
        command = self.wait_menu(lambda m: m.has(text), timeout=90).command(text)
        since = self.kdriver.clipboard_seq()
        self.kdriver.tray_command(command)
        self.assertEqual(self.kdriver.wait_clipboard(since), address)
        return command

    def test_icon_comes_before_the_first_answer_and_the_menu_follows_it(self):
        sim = self.start_sim(SCENARIO, trickle_bytes_per_s=TRICKLE)
        self.start_tray()  # waits for the tray's window
        self.assertTrue(sim.wait_for_request("GET", "/status", timeout=30))
        # The first poll is still receiving "status": the icon did not wait for it.
        self.assertEqual(self.gets(sim, "/network"), [])
        sim.clear_fault()
        self.copy_address()

    def test_menu_commands_run_while_a_poll_trickles(self):
        sim = self.start_sim(SCENARIO)
        self.start_tray()
        copy_address = self.copy_address()

        self.kdriver.clipboard_set("-")
        since = self.kdriver.clipboard_seq()
        sim.clear_log()
        sim.fault(trickle_bytes_per_s=TRICKLE)
        self.assertTrue(e2e.wait_until(lambda: self.gets(sim, "/status", faulted=True),
                                       timeout=30))
        # A command the menu does not have, then the copy: after each message the tray's
        # loop runs a pass of its own, which must not wait for the poll either.
        self.kdriver.tray_command(UNUSED_COMMAND)
        self.kdriver.tray_command(copy_address)
        self.assertEqual(self.kdriver.wait_clipboard(since, timeout=10), ADDRESS)
        # The request gives up after 5 s; only then is "network" asked for.
        self.assertEqual(self.gets(sim, "/network"), [], "the copy waited for the slow answer")

        # Prompt again, with a new address: the menu shows it.
        sim.clear_fault()
        state = sim.state()
        state["status"]["address"] = "0123456789"
        sim.set_state(state)
        self.copy_address("0123456789")

    def test_a_service_flooding_interim_heads_is_dropped(self):
        sim = self.start_sim(SCENARIO)
        self.start_tray()
        self.copy_address()

        # "100 Continue" heads as fast as the tray reads them, for longer than the test waits.
        sim.clear_log()
        sim.fault(path="/status", interim_flood_ms=FLOOD_MS)
        flooded = e2e.wait_until(lambda: self.gets(sim, "/status", faulted=True), timeout=30)
        self.assertTrue(flooded)
        # The tray asks for "network" only once it has given up on "status".
        after = e2e.wait_until(lambda: self.gets(sim, "/network"), timeout=30)
        self.assertTrue(after, "the tray was still reading the flood after 30 s")
        gave_up_ms = after[0]["t"] - flooded[0]["t"]
        print(f"\nflood of interim heads given up after {gave_up_ms} ms", file=sys.stderr)
        self.assertLess(gave_up_ms, 10000)

        # A sane service again, with a new address: the next poll shows it.
        sim.clear_fault()
        state = sim.state()
        state["status"]["address"] = "0123456789"
        sim.set_state(state)
        self.copy_address("0123456789")


NETWORK = "1111111111111111"
NETWORK_MENU = f"{NETWORK} e2e"
SETTINGS = (("允许 DNS 配置", '{ "allowDNS": true }'),
            ("允许覆盖默认路由", '{ "allowDefault": true }'))
# Each answer this late: the poll under way outlasts the two clicks, and the two writes after
# it end within the second the end of the session waits for them.
SLOW_MS = 400


class SlowServiceAtTheEndOfTheSession(e2e.KestraneTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # A notification area that answers at once: the icon's removal waits for no shell.
        cls.kdriver.shell_start()

    def test_writes_queued_during_a_poll_reach_the_service_before_the_tray_ends(self):
        sim = self.start_sim(SCENARIO)
        tray = self.start_tray()
        menu = self.wait_menu(lambda m: all(m.has(text, under=NETWORK_MENU)
                                            for text, _ in SETTINGS))
        commands = [menu.command(text, under=NETWORK_MENU) for text, _ in SETTINGS]
        sim.fault(delay_ms=SLOW_MS)
        sim.clear_log()
        # An entry is logged once answered: "status" is, so "network" is on its way.
        self.assertTrue(e2e.wait_until(lambda: [e for e in sim.log() if e["path"] == "/status"
                                                and e.get("fault")], timeout=30))
        for command in commands:
            self.kdriver.tray_send_command(command)
        self.assertEqual([e for e in sim.log() if e["path"] == "/network"], [],
                         "the poll ended before the settings changed: the machine is too slow")

        asked = time.monotonic()
        self.assertEqual(self.kdriver.query_end_session(), 1)
        answered = time.monotonic() - asked
        started = time.monotonic()
        self.kdriver.post_end_session()
        code = tray.wait(20)
        elapsed = time.monotonic() - started
        print(f"\n[slow service] WM_QUERYENDSESSION answered after {answered:.2f} s, the tray "
              f"ended {elapsed:.2f} s after WM_ENDSESSION", file=sys.stderr)
        self.assertEqual(code, 0)
        posts = sorted(e["body"] for e in sim.log()
                       if e["method"] == "POST" and e["path"] == f"/network/{NETWORK}")
        self.assertEqual(posts, sorted(body for _, body in SETTINGS))
        self.assertLess(elapsed, 2.0, "the end of the session waits at most a second")


class SlowMoonDialog(e2e.KestraneTestCase):
    TITLE = "Moon 中继 — Kestrane"

    def test_close_is_answered_while_the_list_is_being_read(self):
        sim = self.start_sim(SCENARIO, trickle_bytes_per_s=TRICKLE)
        dialog = self.start_window(self.TITLE, "moon")
        self.assertTrue(sim.wait_for_request("GET", "/status", timeout=30))
        self.kdriver.click(self.TITLE, " 关闭 ")
        self.assertEqual(dialog.wait(30), 0)
        # It ended while "status" was still arriving: "moon" was never asked for.
        self.assertEqual([e for e in sim.log() if e["path"] == "/moon"], [])


if __name__ == "__main__":
    unittest.main()
