"""The real executable's connection diagnosis dialog against qv1-sim: the report it shows,
what the one-click fix sends, the copied report and a recheck after the service stopped.

Wine's netsh lists no firewall rules, so the firewall section reads "[?]" here and the fix
has no firewall part; the firewall fix itself is checked in tests/win/diagnose."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import kestrane_e2e as e2e  # noqa: E402

TITLE = "连接诊断 — Kestrane"
SCENARIO = e2e.SOURCE / "tests" / "fixtures" / "diagnose" / "scenario.json"
HEALTHY = "8056c2e21c000001"
UNMANAGED = "a09acf02337b91d4"
WAITING = "c3e07f5b9a000002"

def forget_token_copies():
    """The client reads token copies in the profile before the service's own file and
    writes them when it reads that file, so a copy left by an earlier run would hide the
    token of this run's qv1-sim."""
    local = e2e.profile_dir() / "AppData" / "Local" / "Quorvane"
    for path in (local / "One" / "authtoken.secret", local / "authtoken.secret"):
        path.unlink(missing_ok=True)


class Diagnose(e2e.KestraneTestCase):
    def setUp(self):
        forget_token_copies()
        self.addCleanup(forget_token_copies)
        self.sim = self.start_sim(SCENARIO)
        self.dialog = self.start_window(TITLE, "diagnose", timeout_ms=60000)
        self.entry = self.kdriver.find_control(TITLE, cls="Edit").index

    def report(self):
        """The report as the window shows it (CR LF line ends), or None while it is busy."""
        result = self.kdriver.run("get-text", TITLE, self.entry, check=False)
        return result.data.decode("utf-8") if result.returncode == 0 and result.data else None

    def wait_report(self, predicate, timeout=60):
        text = e2e.wait_until(lambda: (lambda r: r if r and predicate(r) else None)(self.report()),
                              timeout=timeout)
        self.assertIsNotNone(text, f"report never matched; last: {self.report()!r}")
        return text

    def test_report_fix_copy_and_recheck(self):
        first = self.wait_report(lambda r: r.startswith("Kestrane · 连接诊断\r\n"))
        for line in ("  节点地址 : 4f1c9e2a7b",
                     "  * 8056c2e21c000001  家庭实验室",
                     "  * a09acf02337b91d4  （未命名）",
                     "      [!] 未开启「允许受管地址」，系统不会采用控制器下发的 IP。",
                     "      提示: 「正在请求配置」状态下无法收到配置，请检查控制器是否在线、成员是否已授权。",
                     "      [v] 存在局域网直连路径，连接质量良好。",
                     "      [x] 未发现可用的直连路径：与控制器之间很可能正在经由中继(RELAY)。",
                     "  [?] 无法检测防火墙状态（可能需要管理员权限）。"):
            self.assertIn("\r\n" + line + "\r\n", first)
        self.assertTrue(first.endswith("「AP 客户端隔离」。\r\n"))
        controls = self.kdriver.controls(TITLE)
        self.assertIn("以下为本机当前连接状态，问题项以 [!]/[x] 标注；可点击「一键修复」自动处理。",
                      [c.text for c in controls if c.cls.lower() == "static"])
        self.assertEqual([c.text for c in controls if c.cls.lower() == "button"],
                         [" 复制报告 ", " 一键修复 ", " 重新检测 ", " 关闭 "])

        self.sim.clear_log()
        self.kdriver.click(TITLE, " 一键修复 ")
        fixed = self.wait_report(lambda r: r != first)
        posts = [(e["path"], e["body"]) for e in self.sim.log() if e["method"] == "POST"]
        self.assertEqual(posts, [(f"/network/{UNMANAGED}", '{"allowManaged":true}'),
                                 (f"/network/{UNMANAGED}", "{}"),
                                 (f"/network/{WAITING}", "{}")])
        # The fresh report shows the addresses that managed mode lets through.
        self.assertIn("  * a09acf02337b91d4  （未命名）\r\n", fixed)
        self.assertIn("      内网 IP      : 10.88.0.5/16\r\n", fixed)
        self.assertNotIn("未开启「允许受管地址」", fixed)

        since = self.kdriver.clipboard_seq()
        self.kdriver.click(TITLE, " 复制报告 ")
        self.assertIsNotNone(self.kdriver.wait_clipboard(since), "nothing was copied")
        self.assertEqual(self.kdriver.run("clipboard-get").data.decode("utf-8"), fixed)

        self.sim.stop()
        self.kdriver.click(TITLE, " 重新检测 ")
        gone = self.wait_report(lambda r: "【服务状态】\r\n  [x] 无法连接到 Quorvane 核心服务。" in r)
        self.assertNotIn("【网络状态】", gone)

        self.kdriver.click(TITLE, " 关闭 ")
        self.assertEqual(self.dialog.wait(30), 0)


class DiagnoseWhileChecking(e2e.KestraneTestCase):
    RUNNING = "正在检测连接状态，请稍候……"

    def setUp(self):
        forget_token_copies()
        self.addCleanup(forget_token_copies)
        self.sim = self.start_sim(SCENARIO)
        # The first status answer comes late: the check is still running when we look.
        self.sim.fault(path="/status", delay_ms=8000, count=1)
        self.dialog = self.start_window(TITLE, "diagnose", timeout_ms=60000)

    def test_the_report_area_says_the_check_runs_and_copy_waits_for_a_report(self):
        entry = self.kdriver.find_control(TITLE, cls="Edit")
        self.assertEqual(entry.text, self.RUNNING)
        self.kdriver.clipboard_set("before")
        self.kdriver.focus_to(TITLE, entry.index)
        self.kdriver.click(TITLE, " 复制报告 ")
        # Posted after the click: once Tab has moved the focus, the click has been handled.
        self.kdriver.key(TITLE, "TAB")
        self.assertIsNotNone(e2e.wait_until(
            lambda: (self.kdriver.focus(TITLE) or (entry.index,))[0] != entry.index))
        self.assertEqual(self.kdriver.clipboard_get(), "before")

        report = e2e.wait_until(lambda: (lambda t: t if t.startswith("Kestrane") else None)(
            self.kdriver.get_text(TITLE, entry.index)), timeout=60)
        self.assertIsNotNone(report, "no report came")
        since = self.kdriver.clipboard_seq()
        self.kdriver.click(TITLE, " 复制报告 ")
        self.assertIsNotNone(self.kdriver.wait_clipboard(since), "nothing was copied")
        self.assertEqual(self.kdriver.run("clipboard-get").data.decode("utf-8"), report)


if __name__ == "__main__":
    unittest.main()
