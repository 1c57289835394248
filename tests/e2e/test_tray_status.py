"""The tray's tooltip and icon under Wine against qv1-sim: they follow the service going and
coming back, a network that is denied and then allowed again, and the taskbar's theme.

The tooltip is read from outside as the tray's hidden window title (it carries the same
text); the icon is the state file the tray wrote last into %TEMP% for the shell to load."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import kestrane_e2e as e2e  # noqa: E402

SCENARIO = e2e.SCENARIOS / "tray-e2e.json"
PERSONALIZE = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize"
THEME_VALUE = "SystemUsesLightTheme"

WAITING = "Kestrane — 正在等待 Quorvane 核心服务"
CONNECTED = "Kestrane — 已连接，1 个网络"
ATTENTION = "Kestrane — 已连接，1 个网络，1 个网络需要处理"


def icon_files():
    return list(e2e.temp_dir().glob("quorvane-tray-icon-*.ico"))


def newest_icon():
    """The state icon the tray wrote last, as "<state>-<theme>", or None."""
    files = icon_files()
    if not files:
        return None
    newest = max(files, key=lambda p: p.stat().st_mtime_ns)
    return newest.name[len("quorvane-tray-icon-"):-len(".ico")]


class TrayStatus(e2e.KestraneTestCase):
    def setUp(self):
        e2e.reg_delete(PERSONALIZE, THEME_VALUE)
        self.addCleanup(lambda: e2e.reg_delete(PERSONALIZE, THEME_VALUE))
        for f in icon_files():
            f.unlink()

    def status(self):
        return self.kdriver.tray_tip(), newest_icon()

    def wait_status(self, tip, icon, timeout=20):
        last = []
        ok = e2e.wait_until(lambda: last.append(self.status()) or last[-1] == (tip, icon) or None,
                            timeout=timeout)
        self.assertTrue(ok, f"wanted {(tip, icon)}, last seen {last[-1:]}")

    def assert_shown_within_one_poll(self, sim, change, tip, icon):
        """After `change`, the tooltip and icon are new before a second poll has come."""
        change()
        sim.clear_log()
        seen = None
        for _ in range(200):
            polls = len([r for r in sim.log() if r["method"] == "GET" and r["path"] == "/network"])
            seen = self.status()
            if seen == (tip, icon):
                return
            self.assertLess(polls, 2, f"two polls after the change the tray still shows {seen}")
            e2e.time.sleep(0.1)
        self.fail(f"never showed {(tip, icon)}; last {seen}")

    def set_network_status(self, sim, status):
        state = sim.state()
        state["networks"][0]["status"] = status
        return lambda: sim.set_state(state)

    def test_tooltip_and_icon_follow_service_network_and_theme(self):
        sim = self.start_sim(SCENARIO)
        self.start_tray()
        # No theme value, as on Windows 10 1809 and older: their taskbar is dark.
        self.wait_status(CONNECTED, "connected-dark")
        connected = (e2e.temp_dir() / "quorvane-tray-icon-connected-dark.ico").read_bytes()
        self.assertEqual(connected,
                         (e2e.SOURCE / "resources" / "tray-connected-dark.ico").read_bytes())

        self.assert_shown_within_one_poll(sim, self.set_network_status(sim, "ACCESS_DENIED"),
                                          ATTENTION, "attention-dark")
        self.assert_shown_within_one_poll(sim, self.set_network_status(sim, "OK"),
                                          CONNECTED, "connected-dark")

        # The user switches to a light taskbar while the tray runs.
        e2e.reg_add(PERSONALIZE, THEME_VALUE, "1", "REG_DWORD")
        self.kdriver.setting_change("ImmersiveColorSet")
        self.wait_status(CONNECTED, "connected-light", timeout=10)

        # The service stops until the tray shows it waiting, and comes back on the same port.
        sim.restart(while_away=lambda: self.wait_status(WAITING, "waiting-light"))
        self.wait_status(CONNECTED, "connected-light")

if __name__ == "__main__":
    unittest.main()
