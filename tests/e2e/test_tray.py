"""The real tray under Wine against qv1-sim, driven from outside: menu commands are posted
to the tray's hidden window by number, so the numbers below follow from the menu that the
tray-e2e scenario must produce (entries, separators and submenus numbered from 1000,
children before their submenu)."""

import json
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import kestrane_e2e as e2e  # noqa: E402

SCENARIO = e2e.SCENARIOS / "tray-e2e.json"
NETWORK = "1111111111111111"

# The menu with the one network joined.
COPY_ADDRESS = 1000
JOIN = 1001
ALLOW_DNS = 1009             # network submenu: ID 1004, separator 1005, four toggles 1006-1009
LEAVE = 1020                 # ... MAC 1011, device 1012, type 1013, status 1015,
                             # addresses 1016-1018, separator 1019
AUTOSTART = 1023
QUIT = 1030

# The menu after leaving it: the record is shown in the saved section.
RECONNECT_SAVED = 1005       # address, join, separator, "(none)", separator, then the record
FORGET_SAVED = 1006

# The menu with nothing joined and nothing saved.
QUIT_EMPTY = 1012

# The menu while the service is away: the waiting line and the quit entry.
QUIT_WHILE_WAITING = 1001


def saved_networks_file():
    return e2e.profile_dir() / "AppData" / "Local" / "Quorvane" / "saved_networks.json"


class Tray(e2e.KestraneTestCase):
    def setUp(self):
        saved_networks_file().unlink(missing_ok=True)
        self.addCleanup(lambda: saved_networks_file().unlink(missing_ok=True))
        e2e.reg_delete(e2e.RUN_KEY, e2e.AUTOSTART_VALUE)
        self.addCleanup(lambda: e2e.reg_delete(e2e.RUN_KEY, e2e.AUTOSTART_VALUE))

    def requests(self, sim, method, path):
        return [r for r in sim.log() if r["method"] == method and r["path"] == path]

    def wait_for_polls_after(self, sim, count=2):
        """Waits until the tray has polled `count` more times: the menu then shows it."""
        start = len(self.requests(sim, "GET", "/network"))
        self.assertTrue(e2e.wait_until(
            lambda: len(self.requests(sim, "GET", "/network")) >= start + count, timeout=20))

    def test_menu_commands_have_their_effects(self):
        sim = self.start_sim(SCENARIO)
        tray = self.start_tray()
        self.assertTrue(sim.wait_for_request("GET", "/network"))
        self.wait_for_polls_after(sim, 1)

        self.kdriver.tray_command(COPY_ADDRESS)
        self.assertEqual(e2e.wait_until(
            lambda: self.kdriver.clipboard_get() == "89e92ceee5" or None), True)

        sim.clear_log()
        self.kdriver.tray_command(ALLOW_DNS)
        self.assertTrue(sim.wait_for_request("POST", f"/network/{NETWORK}"))
        posts = self.requests(sim, "POST", f"/network/{NETWORK}")
        self.assertEqual([p["body"] for p in posts], ['{ "allowDNS": true }'])

        self.kdriver.tray_command(AUTOSTART)
        self.assertEqual(e2e.wait_until(lambda: e2e.reg_query(e2e.RUN_KEY, e2e.AUTOSTART_VALUE)),
                         e2e.windows_path(e2e.EXE))
        self.wait_for_polls_after(sim, 1)  # let the rebuilt menu land before the next number
        self.kdriver.tray_command(AUTOSTART)
        self.assertTrue(e2e.wait_until(
            lambda: e2e.reg_query(e2e.RUN_KEY, e2e.AUTOSTART_VALUE) is None, timeout=10))

        # Leave: one DELETE, and the network is remembered with its settings.
        network = sim.state()["networks"][0]
        sim.clear_log()
        self.kdriver.tray_command(LEAVE)
        self.assertTrue(sim.wait_for_request("DELETE", f"/network/{NETWORK}"))
        self.assertEqual(len(self.requests(sim, "DELETE", f"/network/{NETWORK}")), 1)
        record = json.loads(saved_networks_file().read_text())[NETWORK]
        self.assertEqual(record["id"], NETWORK)
        self.assertEqual(record["name"], "e2e")
        self.assertEqual(json.loads(record["settings"]), network)

        # Reconnect posts the saved settings back, byte for byte.
        self.wait_for_polls_after(sim)
        sim.clear_log()
        self.kdriver.tray_command(RECONNECT_SAVED)
        self.assertTrue(sim.wait_for_request("POST", f"/network/{NETWORK}"))
        self.assertEqual(self.requests(sim, "POST", f"/network/{NETWORK}")[0]["body"],
                         record["settings"])

        # Leave again, then forget: the record is gone from the file.
        self.wait_for_polls_after(sim)
        self.kdriver.tray_command(LEAVE)
        self.assertTrue(sim.wait_for_request("DELETE", f"/network/{NETWORK}"))
        self.wait_for_polls_after(sim)
        self.kdriver.tray_command(FORGET_SAVED)
        self.assertTrue(e2e.wait_until(
            lambda: json.loads(saved_networks_file().read_text()) == {}, timeout=10))

        self.kdriver.tray_command(QUIT_EMPTY)
        self.assertEqual(tray.wait(20), 0)
        again = self.start_tray()
        self.assertTrue(again.running)

    def test_second_tray_exits_with_status_1(self):
        self.start_sim(SCENARIO)
        first = self.start_tray()
        second = e2e.run_kestrane(timeout=60)
        self.assertEqual(second.returncode, 1)
        self.assertEqual(second.stdout, "FATAL: another instance of the Quorvane UI is already running.\n")
        self.assertTrue(first.running)

    def test_menu_follows_the_service_going_and_coming(self):
        sim = self.start_sim(SCENARIO)
        tray = self.start_tray()
        self.wait_for_polls_after(sim, 1)
        # Away long enough for a failing poll (every 2.5 s) to show the waiting line, then
        # back on the same port with the same token, as a restarted service.
        sim.restart(pause=6)
        self.wait_for_polls_after(sim, 2)
        self.kdriver.clipboard_set("")
        self.kdriver.tray_command(COPY_ADDRESS)
        self.assertEqual(e2e.wait_until(
            lambda: self.kdriver.clipboard_get() == "89e92ceee5" or None), True)

        sim.stop()
        e2e.time.sleep(6)
        self.kdriver.tray_command(QUIT_WHILE_WAITING)
        self.assertEqual(tray.wait(20), 0)


if __name__ == "__main__":
    unittest.main()
