"""Every dialog for a user without a mouse or with a screen reader: Esc ends each one as its
title bar's close button does, and every control that takes the focus has a name, read from
outside the way a screen reader reads it, that is neither empty nor shared within its window."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import kestrane_e2e as e2e  # noqa: E402

ABOUT = ("关于 Kestrane", "about", "1.12.2")
JOIN = ("加入网络", "join_prompt")
MOON = ("Moon 中继 — Kestrane", "moon")
PLANET = ("更换 Planet — Kestrane", "planet")
DIAGNOSE = ("连接诊断 — Kestrane", "diagnose")
RESTORE = "确认恢复 Planet"


class DialogAccess(e2e.KestraneTestCase):
    def setUp(self):
        e2e.remove_profile_token_copies()
        self.sim = self.start_sim(e2e.SCENARIOS / "demo.json")
        # A backup to restore, so that the planet dialog asks for a confirmation.
        self.backup = e2e.service_dir() / "planet.bak.20240131_235959"
        self.backup.write_bytes(b"old planet")
        self.addCleanup(self.backup.unlink, True)

    def open(self, title, *args):
        return self.start_window(title, *args, timeout_ms=60000)

    def test_escape_ends_every_dialog_with_status_0(self):
        for title, *args in (ABOUT, JOIN, MOON, PLANET, DIAGNOSE):
            with self.subTest(dialog=args[0]):
                dialog = self.open(title, *args)
                self.kdriver.key(title, "ESCAPE")
                self.assertEqual(dialog.wait(30), 0)
                self.assertEqual(dialog.stdout(), "")

    def names(self, title):
        """The window's table, checked: every name there and none twice."""
        table = self.kdriver.acc_names(title)
        names = [name for _, _, _, name in table]
        self.assertTrue(table, f"nothing in {title!r} takes the focus")
        for _, cls, text, name in table:
            self.assertTrue(name.strip() and not name.startswith("(error"),
                            f"{cls} {text!r} in {title!r} has no name: {name!r}")
        self.assertEqual(len(set(names)), len(names), f"a name repeats in {title!r}: {names}")
        return table

    @staticmethod
    def named(table, cls=None, text=None):
        return [name for _, c, t, name in table
                if (cls is None or c.lower() == cls) and (text is None or t == text)]

    def test_every_focusable_control_has_its_own_name(self):
        self.open(*ABOUT)
        self.assertEqual(self.named(self.names(ABOUT[0]), cls="edit"), ["关于 Kestrane：版本与版权信息"])

        self.open(*JOIN)
        self.assertEqual(self.named(self.names(JOIN[0]), cls="edit"), ["请输入 16 位网络 ID 以加入:"])

        self.open(*MOON)
        self.assertTrue(e2e.wait_until(lambda: len([
            c for c in self.kdriver.controls(MOON[0]) if c.text == " 退出 "]) == 2, timeout=30))
        table = self.names(MOON[0])
        self.assertEqual(self.named(table, text=" 退出 "),
                         ["退出 Moon 0000006f3b2a9c41", "退出 Moon 000000c2d4e6f801"])
        self.assertEqual(self.named(table, cls="edit"), ["Moon ID：", "要上传的 moon 文件路径"])

        self.open(*DIAGNOSE)
        self.names(DIAGNOSE[0])

        self.open(*PLANET)
        self.names(PLANET[0])
        self.kdriver.click(PLANET[0], " 恢复原 Planet ")
        self.assertTrue(self.kdriver.wait_window(RESTORE))
        self.names(RESTORE)


if __name__ == "__main__":
    unittest.main()
