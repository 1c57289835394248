"""The planet dialog (quorvane_velacore.exe planet) under Wine, with a stand-in for Windows
PowerShell at its system path that records its arguments and the script it was given, and
exits with a chosen code: the checks before the confirmation, the confirmation window, the
command line, and the status text and message box of each outcome."""

import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from kestrane_e2e import (EXE, KDRIVER, MSGBOX_OK, OPEN_BUTTON, OPEN_DIALOG, SOURCE, TEST_PROGRAMS, KestraneTestCase,  # noqa: E402
                          drive_c, files_dir, service_dir, temp_dir, wait_until,
                          windows_env, windows_path)

TITLE = "更换 Planet — Kestrane"
BOX = "Kestrane"
REPLACE_TITLE = "确认更换 Planet"
RESTORE_TITLE = "确认恢复 Planet"
STANDIN = TEST_PROGRAMS / "planet_powershell_standin.exe"
SCRIPT_FIXTURE = SOURCE / "tests" / "fixtures" / "planet" / "harbolt-planet.ps1"
UNSET = "-"

NO_BACKUP = "尚未备份过原 planet，无法恢复。"
NO_BACKUP_BOX = NO_BACKUP + "\n请先执行一次「选择文件并更换」，届时会自动备份。"

# Exit code of the script -> (status text, message box text or None).
REPLACE_OUTCOMES = {
    0: ("更换成功，核心服务已重启。",
        "已成功更换 planet 并重启核心服务。\n原文件已按时间戳备份，可随时恢复。"),
    2: ("替换失败，已自动回滚到原 planet。", "替换失败，已回滚到原 planet，核心服务已恢复。"),
    4: ("所选文件无效，操作已取消。", "所选文件无效，操作已取消。"),
    5: ("所选文件为空，操作已取消。", "所选文件为空，操作已取消。"),
    -1: ("操作返回码：-1", None),
}


class PlanetDialogTest(KestraneTestCase):
    needs = (EXE, KDRIVER, STANDIN)

    def setUp(self):
        self.powershell = drive_c() / "windows" / "system32" / "WindowsPowerShell" / "v1.0" / "powershell.exe"
        self.powershell.parent.mkdir(parents=True, exist_ok=True)
        if self.powershell.exists():
            saved = Path(tempfile.mkdtemp(prefix="planet-ps-")) / "powershell.exe"
            shutil.copyfile(self.powershell, saved)
            self.addCleanup(shutil.rmtree, saved.parent, True)
            self.addCleanup(shutil.copyfile, saved, self.powershell)
        else:
            self.addCleanup(self.powershell.unlink, True)
        shutil.copyfile(STANDIN, self.powershell)
        base = str(self.powershell)
        self.record, self.script_copy, self.exit_code = (
            Path(base + ".record"), Path(base + ".script"), Path(base + ".exitcode"))
        for p in (self.record, self.script_copy, self.exit_code):
            p.unlink(missing_ok=True)
            self.addCleanup(p.unlink, True)

        self.dir = service_dir()
        made = [p for p in (self.dir.parent, self.dir) if not p.exists()]
        self.dir.mkdir(parents=True, exist_ok=True)
        self.planet = self.dir / "planet"
        self.planet.write_bytes(b"\x01" * 321)
        self.addCleanup(self._remove_service_files, made)
        self.files = files_dir("行星 文件-")
        self.addCleanup(shutil.rmtree, self.files, True)

        self.dialog = self.start_window(TITLE, "planet")
        self.addCleanup(self._stop_dialog)

    def _remove_service_files(self, made):
        self.planet.unlink(missing_ok=True)
        for backup in self.dir.iterdir():
            if backup.name.lower().startswith("planet.bak."):
                backup.unlink()
        for d in reversed(made):
            try:
                d.rmdir()
            except OSError:
                pass

    def _stop_dialog(self):
        for title in (OPEN_DIALOG, BOX, REPLACE_TITLE, RESTORE_TITLE):
            if self.kdriver.window_exists(title):
                self.kdriver.close_window(title)
        self.dialog.stop(graceful=lambda: self.kdriver.close_window(TITLE))
        self.dialog.cleanup()

    # --- driving --------------------------------------------------------------------------

    def status_index(self):
        return len(self.kdriver.controls(TITLE)) - 1  # the status label is the last control

    def status(self):
        return self.kdriver.get_text(TITLE, self.status_index())

    def blank_status(self):
        self.kdriver.set_text(TITLE, self.status_index(), UNSET)

    def wait_status(self):
        status = wait_until(lambda: (lambda s: s if s != UNSET else None)(self.status()), timeout=30)
        self.assertIsNotNone(status, "the status label did not change")
        return status

    def box_text(self):
        """Waits for the message box, reads its text and closes it with OK."""
        self.assertTrue(self.kdriver.wait_window(BOX), "no message box")
        texts = [c.text for c in self.kdriver.controls(BOX) if c.cls.lower() == "static" and c.text]
        self.kdriver.click(BOX, MSGBOX_OK)
        self.assertTrue(self.kdriver.wait_gone(BOX))
        return texts[-1].replace("\r\n", "\n") if texts else None

    def choose(self, path):
        self.blank_status()
        self.kdriver.click(TITLE, " 选择文件并更换 ")
        self.assertTrue(self.kdriver.wait_window(OPEN_DIALOG))
        self.kdriver.set_text(OPEN_DIALOG, self.kdriver.find_control(OPEN_DIALOG, cls="Edit").index,
                              windows_path(path))
        self.kdriver.click(OPEN_DIALOG, OPEN_BUTTON)
        self.assertTrue(self.kdriver.wait_gone(OPEN_DIALOG))

    def confirm(self, title, button=" 确定 "):
        self.assertTrue(self.kdriver.wait_window(title), f"no confirmation {title!r}")
        self.blank_status()
        self.kdriver.click(title, button)
        self.assertTrue(self.kdriver.wait_gone(title))

    def new_planet(self, name="planet.new", content=b"\x7fplanet"):
        path = self.files / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
        return path

    def recorded(self):
        return self.record.read_text(encoding="utf-8").splitlines() if self.record.exists() else None

    # --- tests ----------------------------------------------------------------------------

    def test_shows_the_current_planet_size(self):
        self.assertTrue(any(c.text == "当前 planet：321 字节" for c in self.kdriver.controls(TITLE)))

    def test_restore_without_backup_runs_nothing(self):
        (self.dir / "Planet.bak.20240101_000000").write_bytes(b"x")  # the prefix is case-sensitive
        self.blank_status()
        self.kdriver.click(TITLE, " 恢复原 Planet ")
        self.assertEqual(self.box_text(), NO_BACKUP_BOX)
        self.assertEqual(self.status(), NO_BACKUP)
        self.assertFalse(self.kdriver.window_exists(RESTORE_TITLE))
        self.assertIsNone(self.recorded())

    def test_empty_file_is_refused_before_the_confirmation(self):
        self.choose(self.new_planet(content=b""))
        self.assertEqual(self.box_text(), "所选文件为空，可能不是有效的 planet 文件。")
        self.assertEqual(self.status(), "所选文件为空，操作已取消。")
        self.assertFalse(self.kdriver.window_exists(REPLACE_TITLE))
        self.assertIsNone(self.recorded())

    def test_confirmed_replacement_runs_powershell_with_the_escaped_source(self):
        source = self.new_planet("odd $dir `q/planet.new")
        self.choose(source)
        self.confirm(REPLACE_TITLE)
        status, box = REPLACE_OUTCOMES[0]
        self.assertEqual(self.box_text(), box)
        self.assertEqual(self.status(), status)
        # An argument with a space (the user's %TEMP% holds one) is quoted with its
        # backslashes doubled, and the started program's runtime halves only those before a
        # quote: the same path to Windows.
        def received(arg):
            return arg.replace("\\", "\\\\") if " " in arg else arg

        script = received(windows_env("TEMP") + "\\harbolt-planet.ps1")
        escaped = received(windows_path(source).replace("`", "``").replace("$", "`$"))
        self.assertEqual(self.recorded(), ["-NoProfile", "-ExecutionPolicy", "Bypass", "-File",
                                           script, "-Action", "replace", "-Source", escaped])
        self.assertEqual(self.script_copy.read_bytes(), SCRIPT_FIXTURE.read_bytes())
        self.assertFalse((temp_dir() / "harbolt-planet.ps1").exists())

    def test_each_exit_code_has_its_text_and_box(self):
        source = self.new_planet()
        for code, (status, box) in REPLACE_OUTCOMES.items():
            with self.subTest(code=code):
                self.exit_code.write_text(str(code))
                self.choose(source)
                self.confirm(REPLACE_TITLE)
                if box is not None:
                    self.assertEqual(self.box_text(), box)
                    self.assertEqual(self.status(), status)
                else:
                    self.assertEqual(self.wait_status(), status)
                    self.assertFalse(self.kdriver.window_exists(BOX))

    def test_cancel_leaves_nothing_pending(self):
        self.choose(self.new_planet())
        self.confirm(REPLACE_TITLE, button=" 取消 ")
        self.assertEqual(self.wait_status(), "已取消操作。")
        self.assertIsNone(self.recorded())

        # The next confirmation acts on its own action only.
        (self.dir / "planet.bak.20240131_235959").write_bytes(b"old")
        self.exit_code.write_text("3")
        self.kdriver.click(TITLE, " 恢复原 Planet ")
        self.confirm(RESTORE_TITLE)
        self.assertEqual(self.box_text(), "未找到可恢复的 planet 备份。")
        self.assertEqual(self.status(), "未找到可恢复的备份。")
        self.assertEqual(self.recorded()[-2:], ["-Action", "restore"])

    def test_escape_in_the_confirmation_is_its_cancel_then_ends_the_dialog(self):
        (self.dir / "planet.bak.20240131_235959").write_bytes(b"old")
        self.kdriver.click(TITLE, " 恢复原 Planet ")
        self.assertTrue(self.kdriver.wait_window(RESTORE_TITLE))
        self.blank_status()
        # The key goes to the focused control: the confirmation's, which has just appeared.
        self.kdriver.key(RESTORE_TITLE, "ESCAPE")
        self.assertTrue(self.kdriver.wait_gone(RESTORE_TITLE))
        self.assertEqual(self.wait_status(), "已取消操作。")
        self.assertTrue(self.dialog.running)
        self.assertIsNone(self.recorded())

        self.kdriver.key(TITLE, "ESCAPE")
        self.assertEqual(self.dialog.wait(30), 0)

    def test_closing_the_confirmation_leaves_no_action_and_no_text(self):
        self.choose(self.new_planet())
        self.assertTrue(self.kdriver.wait_window(REPLACE_TITLE))
        self.blank_status()
        self.kdriver.close_window(REPLACE_TITLE)
        self.assertTrue(self.kdriver.wait_gone(REPLACE_TITLE))
        self.assertTrue(self.kdriver.window_exists(TITLE))
        self.assertEqual(self.status(), UNSET)
        self.assertIsNone(self.recorded())


if __name__ == "__main__":
    unittest.main()
