"""Dialogs opened from the real tray's menu under Wine: the join journey from the menu to
the service and back, one dialog process per kind (an open one chosen again comes to the
front), and which dialogs the tray closes when it quits (about, diagnosis and moon; not
planet nor the join prompt). Menu numbers are read back from the tray's menu by the
entries' texts."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import kestrane_e2e as e2e  # noqa: E402

SCENARIO = e2e.SCENARIOS / "fresh.json"
NETWORK = "0123456789abcdef"
ADDRESS = "c07a11e5d9"

COPY_ADDRESS = f"我的地址: {ADDRESS}"
JOIN = "加入新网络..."
DIAGNOSE = "连接诊断..."
ADVANCED = "高级设置"
MOON = "配置中继"
PLANET = "配置 Planet"
ABOUT = "关于"
QUIT = "退出通知栏"
COPY_NETWORK_ID = f"网络 ID: {NETWORK}"
ALLOW_DNS = "允许 DNS 配置"
UNUSED_COMMAND = 1999  # no entry has it: the tray handles the message and does nothing

JOIN_TITLE = "加入网络"
ABOUT_TITLE = "关于 Kestrane"
PLANET_TITLE = "更换 Planet — Kestrane"
DIAGNOSE_TITLE = "连接诊断 — Kestrane"
MOON_TITLE = "Moon 中继 — Kestrane"


class TrayDialogs(e2e.KestraneTestCase):
    def count_windows(self, title):
        return self.kdriver.list_windows().count(title)

    def processes(self):
        return len(self.kdriver.processes(e2e.EXE.name))

    def copy_address(self, menu):
        """Copies the node address through the menu and waits for it on the clipboard. The
        tray handles its menu commands one after another, so every command posted before
        this one has been handled by then."""
        since = self.kdriver.clipboard_seq()
        self.kdriver.tray_command(menu.command(COPY_ADDRESS))
        self.assertEqual(self.kdriver.wait_clipboard(since), ADDRESS)

    def test_join_from_the_menu(self):
        sim = self.start_sim(SCENARIO)
        self.start_tray()
        menu = self.wait_menu(lambda m: m.has(COPY_ADDRESS))

        self.kdriver.tray_command(menu.command(JOIN))
        self.assertTrue(self.kdriver.wait_window(JOIN_TITLE))
        running = self.processes()
        self.kdriver.tray_command(menu.command(JOIN))  # a second choice while the prompt is open
        self.copy_address(menu)
        self.assertEqual(self.count_windows(JOIN_TITLE), 1)
        self.assertEqual(self.processes(), running, "a second prompt was started")

        entry = self.kdriver.find_control(JOIN_TITLE, cls="Edit")
        self.kdriver.set_text(JOIN_TITLE, entry.index, "0123 4567-89AB:cdef")
        self.assertEqual(self.kdriver.get_text(JOIN_TITLE, entry.index), NETWORK)
        self.kdriver.click(JOIN_TITLE, " 确定 ")
        self.assertTrue(sim.wait_for_request("POST", f"/network/{NETWORK}"))
        posts = [r for r in sim.log() if r["method"] == "POST"]
        self.assertEqual([(p["path"], p["body"]) for p in posts], [(f"/network/{NETWORK}", "{}")])

        # The menu now lists the network: its ID line copies the ID.
        menu = self.wait_menu(lambda m: m.has(COPY_NETWORK_ID))
        since = self.kdriver.clipboard_seq()
        self.kdriver.tray_command(menu.command(COPY_NETWORK_ID))
        self.assertEqual(self.kdriver.wait_clipboard(since), NETWORK)

        # Cancel writes nothing. Once the cancelled prompt has ended, a permission switch
        # goes out: the tray sends its queued writes in order, so a join it had taken from
        # the prompt would be in the log before that switch.
        sim.clear_log()
        self.kdriver.tray_command(menu.command(JOIN))
        self.assertTrue(self.kdriver.wait_window(JOIN_TITLE))
        prompt = self.kdriver.watch_exit(JOIN_TITLE)
        self.kdriver.click(JOIN_TITLE, " 取消 ")
        self.assertEqual(prompt.exit_code(30), 0)
        self.kdriver.tray_command(menu.command(ALLOW_DNS, under=NETWORK))
        self.assertTrue(sim.wait_for_request("POST", f"/network/{NETWORK}"))
        self.assertEqual([(r["method"], r["body"]) for r in sim.log() if r["method"] != "GET"],
                         [("POST", '{ "allowDNS": true }')])

    def test_one_about_at_a_time_and_quit_ends_about_diagnosis_and_moon(self):
        self.start_sim(SCENARIO)
        tray = self.start_tray()
        menu = self.wait_menu(lambda m: m.has(COPY_ADDRESS))

        self.kdriver.tray_command(menu.command(ABOUT))
        self.assertTrue(self.kdriver.wait_window(ABOUT_TITLE))
        running = self.processes()
        self.kdriver.tray_command(menu.command(ABOUT))
        self.copy_address(menu)
        self.assertEqual(self.count_windows(ABOUT_TITLE), 1)
        self.assertEqual(self.processes(), running, "a second about box was started")

        # Once closed, the entry opens a new one. The tray notices a dialog's end in the
        # pass of its loop that follows each message it handles: one that does nothing.
        about = self.kdriver.watch_exit(ABOUT_TITLE)
        self.kdriver.close_window(ABOUT_TITLE)
        self.assertEqual(about.exit_code(30), 0)
        self.kdriver.tray_command(UNUSED_COMMAND)
        self.kdriver.tray_command(menu.command(ABOUT))
        self.assertTrue(self.kdriver.wait_window(ABOUT_TITLE))

        # Every other dialog open as well, then the tray quits: about, diagnosis and moon
        # are ended with exit code 1; the planet dialog and the join prompt stay open.
        for command, title in ((menu.command(DIAGNOSE), DIAGNOSE_TITLE),
                               (menu.command(MOON, under=ADVANCED), MOON_TITLE),
                               (menu.command(PLANET, under=ADVANCED), PLANET_TITLE),
                               (menu.command(JOIN), JOIN_TITLE)):
            self.kdriver.tray_command(command)
            self.assertTrue(self.kdriver.wait_window(title, 30000), title)
            if title in (PLANET_TITLE, JOIN_TITLE):
                self.addCleanup(lambda t=title: self.kdriver.window_exists(t)
                                and self.kdriver.close_window(t))
        watchers = {title: self.kdriver.watch_exit(title)
                    for title in (ABOUT_TITLE, DIAGNOSE_TITLE, MOON_TITLE)}

        self.kdriver.tray_command(menu.command(QUIT))
        self.assertEqual(tray.wait(20), 0)
        self.assertEqual({title: w.exit_code() for title, w in watchers.items()},
                         {ABOUT_TITLE: 1, DIAGNOSE_TITLE: 1, MOON_TITLE: 1})
        for title in (ABOUT_TITLE, DIAGNOSE_TITLE, MOON_TITLE):
            self.assertTrue(self.kdriver.wait_gone(title), title)
        # Whatever the tray did at its end has happened once its ended dialogs are gone.
        self.assertTrue(self.kdriver.window_exists(PLANET_TITLE))
        self.assertTrue(self.kdriver.window_exists(JOIN_TITLE))

    def test_a_dialog_chosen_again_comes_to_the_front(self):
        self.start_sim(SCENARIO)
        self.start_tray()
        menu = self.wait_menu(lambda m: m.has(COPY_ADDRESS))
        moon = menu.command(MOON, under=ADVANCED)
        self.kdriver.tray_command(moon)
        self.assertTrue(self.kdriver.wait_window(MOON_TITLE, 30000))
        self.kdriver.tray_command(menu.command(DIAGNOSE))
        self.assertTrue(self.kdriver.wait_window(DIAGNOSE_TITLE, 30000))
        self.assertTrue(e2e.wait_until(lambda: self.kdriver.foreground() == DIAGNOSE_TITLE),
                        f"the diagnosis window is not in front: {self.kdriver.foreground()!r}")
        running = self.processes()

        # Chosen again, the moon window comes in front of the diagnosis window.
        self.kdriver.tray_command(moon)
        self.assertTrue(e2e.wait_until(lambda: self.kdriver.foreground() == MOON_TITLE),
                        f"in front: {self.kdriver.foreground()!r}")
        self.assertEqual(self.processes(), running, "a second moon dialog was started")
        self.assertEqual(self.count_windows(MOON_TITLE), 1)

        # Minimised, it is restored as well.
        self.kdriver.minimize(MOON_TITLE)
        self.assertTrue(e2e.wait_until(lambda: self.kdriver.show_state(MOON_TITLE) == "minimized"))
        self.kdriver.tray_command(moon)
        self.assertTrue(e2e.wait_until(lambda: self.kdriver.show_state(MOON_TITLE) == "shown"
                                       and self.kdriver.foreground() == MOON_TITLE),
                        f"{self.kdriver.show_state(MOON_TITLE)}, in front: "
                        f"{self.kdriver.foreground()!r}")

        # The join prompt, which the tray waits on rather than keeps in a slot, likewise.
        self.kdriver.tray_command(menu.command(JOIN))
        self.assertTrue(self.kdriver.wait_window(JOIN_TITLE))
        self.addCleanup(lambda: self.kdriver.window_exists(JOIN_TITLE)
                        and self.kdriver.close_window(JOIN_TITLE))
        self.kdriver.tray_command(moon)
        self.assertTrue(e2e.wait_until(lambda: self.kdriver.foreground() == MOON_TITLE))
        self.kdriver.tray_command(menu.command(JOIN))
        self.assertTrue(e2e.wait_until(lambda: self.kdriver.foreground() == JOIN_TITLE),
                        f"in front: {self.kdriver.foreground()!r}")
        self.assertEqual(self.count_windows(JOIN_TITLE), 1)


if __name__ == "__main__":
    unittest.main()
