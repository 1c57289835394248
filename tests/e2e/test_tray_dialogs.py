"""Dialogs opened from the real tray's menu under Wine: the join journey from the menu to
the service and back, one dialog process per kind, and which dialogs the tray closes when
it quits (about, diagnosis and moon; not planet nor the join prompt). Menu numbers follow
from the menu of the fresh scenario (nothing joined)."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import kestrane_e2e as e2e  # noqa: E402

SCENARIO = e2e.SCENARIOS / "fresh.json"
NETWORK = "0123456789abcdef"

# Nothing joined: address 1000, join 1001, separator 1002, "(none)" 1003, separator 1004,
# autostart 1005, diagnosis 1006, moons 1007, planet 1008, the advanced submenu 1009,
# restart 1010, about 1011, quit 1012.
JOIN = 1001
DIAGNOSE = 1006
MOON = 1007
PLANET = 1008
ABOUT = 1011
QUIT = 1012
# Once the network is listed, its submenu starts at 1004 with the network ID line.
COPY_NETWORK_ID = 1004

JOIN_TITLE = "加入网络"
ABOUT_TITLE = "关于 Kestrane"
PLANET_TITLE = "更换 Planet — Kestrane"
DIAGNOSE_TITLE = "连接诊断 — Kestrane"
MOON_TITLE = "Moon 中继 — Kestrane"


class TrayDialogs(e2e.KestraneTestCase):
    def count_windows(self, title):
        return self.kdriver.list_windows().count(title)

    def test_join_from_the_menu(self):
        sim = self.start_sim(SCENARIO)
        self.start_tray()
        self.assertTrue(sim.wait_for_request("GET", "/network"))

        self.kdriver.tray_command(JOIN)
        self.assertTrue(self.kdriver.wait_window(JOIN_TITLE))
        self.kdriver.tray_command(JOIN)  # a second choice while the prompt is open
        e2e.time.sleep(3)
        self.assertEqual(self.count_windows(JOIN_TITLE), 1)

        entry = self.kdriver.find_control(JOIN_TITLE, cls="Edit")
        self.kdriver.set_text(JOIN_TITLE, entry.index, "0123 4567-89AB:cdef")
        self.assertEqual(self.kdriver.get_text(JOIN_TITLE, entry.index), NETWORK)
        self.kdriver.click(JOIN_TITLE, " 确定 ")
        self.assertTrue(sim.wait_for_request("POST", f"/network/{NETWORK}"))
        posts = [r for r in sim.log() if r["method"] == "POST"]
        self.assertEqual([(p["path"], p["body"]) for p in posts], [(f"/network/{NETWORK}", "{}")])

        # The menu now lists the network: its ID line copies the ID.
        def copied():
            self.kdriver.tray_command(COPY_NETWORK_ID)
            return e2e.wait_until(lambda: self.kdriver.clipboard_get() == NETWORK, timeout=2)
        self.assertTrue(e2e.wait_until(copied, timeout=20))

        # Cancel writes nothing: no further request reaches the service.
        sim.clear_log()
        self.kdriver.tray_command(JOIN)
        self.assertTrue(self.kdriver.wait_window(JOIN_TITLE))
        self.kdriver.click(JOIN_TITLE, " 取消 ")
        self.assertTrue(self.kdriver.wait_gone(JOIN_TITLE))
        e2e.time.sleep(1)
        self.assertEqual([r for r in sim.log() if r["method"] != "GET"], [])

    def test_one_about_at_a_time_and_quit_ends_about_diagnosis_and_moon(self):
        sim = self.start_sim(SCENARIO)
        tray = self.start_tray()
        self.assertTrue(sim.wait_for_request("GET", "/network"))

        self.kdriver.tray_command(ABOUT)
        self.assertTrue(self.kdriver.wait_window(ABOUT_TITLE))
        self.kdriver.tray_command(ABOUT)
        e2e.time.sleep(3)
        self.assertEqual(self.count_windows(ABOUT_TITLE), 1)

        # Once closed (and noticed by the tray's next pass), the entry opens a new one.
        self.kdriver.close_window(ABOUT_TITLE)
        self.assertTrue(self.kdriver.wait_gone(ABOUT_TITLE))
        e2e.time.sleep(6)
        self.kdriver.tray_command(ABOUT)
        self.assertTrue(self.kdriver.wait_window(ABOUT_TITLE))

        # Every other dialog open as well, then the tray quits: about, diagnosis and moon
        # are ended with exit code 1; the planet dialog and the join prompt stay open.
        for command, title in ((DIAGNOSE, DIAGNOSE_TITLE), (MOON, MOON_TITLE),
                               (PLANET, PLANET_TITLE), (JOIN, JOIN_TITLE)):
            self.kdriver.tray_command(command)
            self.assertTrue(self.kdriver.wait_window(title, 30000), title)
            if title in (PLANET_TITLE, JOIN_TITLE):
                self.addCleanup(lambda t=title: self.kdriver.window_exists(t)
                                and self.kdriver.close_window(t))
        watchers = {title: self.kdriver.watch_exit(title)
                    for title in (ABOUT_TITLE, DIAGNOSE_TITLE, MOON_TITLE)}

        self.kdriver.tray_command(QUIT)
        self.assertEqual(tray.wait(20), 0)
        self.assertEqual({title: w.exit_code() for title, w in watchers.items()},
                         {ABOUT_TITLE: 1, DIAGNOSE_TITLE: 1, MOON_TITLE: 1})
        for title in (ABOUT_TITLE, DIAGNOSE_TITLE, MOON_TITLE):
            self.assertTrue(self.kdriver.wait_gone(title), title)
        # Whatever the tray did at its end has happened once its ended dialogs are gone.
        self.assertTrue(self.kdriver.window_exists(PLANET_TITLE))
        self.assertTrue(self.kdriver.window_exists(JOIN_TITLE))


if __name__ == "__main__":
    unittest.main()
