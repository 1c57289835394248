"""The real tray under Wine against qv1-sim, driven from outside: menu commands are posted
to the tray's hidden window by number, and each number is taken from the tray's menu as
read back from its popup, by the entry's text."""

import json
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import kestrane_e2e as e2e  # noqa: E402

SCENARIO = e2e.SCENARIOS / "tray-e2e.json"
NETWORK = "1111111111111111"

COPY_ADDRESS = "我的地址: 89e92ceee5"
NETWORK_MENU = f"{NETWORK} e2e"  # the network's submenu, and its saved record's once left
ALLOW_DNS = "允许 DNS 配置"
LEAVE = "断开连接"
RECONNECT = "重新连接"
FORGET = "移除记录"
AUTOSTART = "开机时启动界面"
NOTHING_JOINED = "(尚未加入任何网络)"
WAITING = "正在等待 Quorvane 核心服务..."
QUIT = "退出通知栏"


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

    def wait_for_poll_after_writes(self, sim):
        """Waits for a poll logged after the last write: the tray sends all the writes it
        has queued together and polls right after them, so a write sent twice would be in
        the log by then."""
        def polled():
            log = sim.log()
            last_write = max(i for i, e in enumerate(log) if e["method"] != "GET")
            return any(e["method"] == "GET" and e["path"] == "/network"
                       for e in log[last_write + 1:])
        self.assertTrue(e2e.wait_until(polled, timeout=20))

    def test_menu_commands_have_their_effects(self):
        sim = self.start_sim(SCENARIO)
        tray = self.start_tray()
        menu = self.wait_menu(lambda m: m.has(COPY_ADDRESS))

        since = self.kdriver.clipboard_seq()
        self.kdriver.tray_command(menu.command(COPY_ADDRESS))
        self.assertEqual(self.kdriver.wait_clipboard(since), "89e92ceee5")

        sim.clear_log()
        self.kdriver.tray_command(menu.command(ALLOW_DNS, under=NETWORK_MENU))
        self.assertTrue(sim.wait_for_request("POST", f"/network/{NETWORK}"))
        self.wait_for_poll_after_writes(sim)
        posts = self.requests(sim, "POST", f"/network/{NETWORK}")
        self.assertEqual([p["body"] for p in posts], ['{ "allowDNS": true }'])

        self.assertFalse(menu.entry(AUTOSTART).checked)
        self.kdriver.tray_command(menu.command(AUTOSTART))
        self.assertEqual(e2e.wait_until(lambda: e2e.reg_query(e2e.RUN_KEY, e2e.AUTOSTART_VALUE)),
                         e2e.windows_path(e2e.EXE))
        menu = self.wait_menu(lambda m: m.entry(AUTOSTART).checked)
        self.kdriver.tray_command(menu.command(AUTOSTART))
        self.assertTrue(e2e.wait_until(
            lambda: e2e.reg_query(e2e.RUN_KEY, e2e.AUTOSTART_VALUE) is None, timeout=10))

        # Leave: one DELETE, and the network is remembered with its settings.
        network = sim.state()["networks"][0]
        sim.clear_log()
        self.kdriver.tray_command(menu.command(LEAVE, under=NETWORK_MENU))
        self.assertTrue(sim.wait_for_request("DELETE", f"/network/{NETWORK}"))
        self.wait_for_poll_after_writes(sim)
        self.assertEqual(len(self.requests(sim, "DELETE", f"/network/{NETWORK}")), 1)
        record = json.loads(saved_networks_file().read_text())[NETWORK]
        self.assertEqual(record["id"], NETWORK)
        self.assertEqual(record["name"], "e2e")
        self.assertEqual(json.loads(record["settings"]), network)

        # Reconnect posts the saved settings back, byte for byte. The network's record
        # takes its place in the menu once a poll has shown it gone.
        menu = self.wait_menu(lambda m: m.has(RECONNECT, under=NETWORK_MENU))
        sim.clear_log()
        self.kdriver.tray_command(menu.command(RECONNECT, under=NETWORK_MENU))
        self.assertTrue(sim.wait_for_request("POST", f"/network/{NETWORK}"))
        self.assertEqual(self.requests(sim, "POST", f"/network/{NETWORK}")[0]["body"],
                         record["settings"])

        # Leave again, then forget: the record is gone from the file and from the menu.
        menu = self.wait_menu(lambda m: m.has(LEAVE, under=NETWORK_MENU))
        self.kdriver.tray_command(menu.command(LEAVE, under=NETWORK_MENU))
        self.assertTrue(sim.wait_for_request("DELETE", f"/network/{NETWORK}"))
        menu = self.wait_menu(lambda m: m.has(FORGET, under=NETWORK_MENU))
        self.kdriver.tray_command(menu.command(FORGET, under=NETWORK_MENU))
        self.assertTrue(e2e.wait_until(
            lambda: json.loads(saved_networks_file().read_text()) == {}, timeout=10))
        menu = self.wait_menu(lambda m: m.has(NOTHING_JOINED) and not m.has(FORGET))

        self.kdriver.tray_command(menu.command(QUIT))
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
        self.wait_menu(lambda m: m.has(COPY_ADDRESS))
        # Away until the menu shows the waiting line, then back on the same port with the
        # same token, as a restarted service.
        sim.restart(while_away=lambda: self.wait_menu(lambda m: m.has(WAITING)))
        menu = self.wait_menu(lambda m: m.has(COPY_ADDRESS))
        since = self.kdriver.clipboard_seq()
        self.kdriver.tray_command(menu.command(COPY_ADDRESS))
        self.assertEqual(self.kdriver.wait_clipboard(since), "89e92ceee5")

        sim.stop()
        menu = self.wait_menu(lambda m: m.has(WAITING))
        self.kdriver.tray_command(menu.command(QUIT))
        self.assertEqual(tray.wait(20), 0)


if __name__ == "__main__":
    unittest.main()
