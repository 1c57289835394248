"""The Windows installer under Wine: a silent install, the tray it installs, a second start
opening the running tray's menu, a silent upgrade and a silent uninstall over a running
tray. The installer is built here from the program of this build tree (scripts/package
--no-build, a few seconds), so it never tests a stale copy left in dist/."""

import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import kestrane_e2e as e2e  # noqa: E402

APP_ID = "com.quorvane.quorvane.Velacore"
INSTALL_DIR = r"C:\Program Files\Harbolt"
INSTALLED_EXE = INSTALL_DIR + r"\quorvane_velacore.exe"
UNINSTALLER = INSTALL_DIR + r"\uninstall.exe"
VERSION = (e2e.BUILD / "version.txt").read_text().strip()
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrane"
SECOND_START_LINE = "FATAL: another instance of the Quorvane UI is already running.\n"

LNK_READER = e2e.TEST_PROGRAMS / "installer_lnk_reader.exe"
POPUP = e2e.TEST_PROGRAMS / "installer_menu_popup.exe"


def shortcut():
    return e2e.windows_env("ProgramData") + r"\Microsoft\Windows\Start Menu\Programs\Kestrane.lnk"


def saved_networks_file():
    return e2e.profile_dir() / "AppData" / "Local" / "Quorvane" / "saved_networks.json"


def read_shortcut(path):
    result = e2e.run_windows(LNK_READER, path)
    if result.returncode != 0:
        return None
    return dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line)


def build_installer(out_dir):
    result = subprocess.run(
        [str(e2e.SOURCE / "scripts" / "package"), "--build", str(e2e.BUILD), "--out", str(out_dir),
         "--no-build"], capture_output=True, text=True, timeout=600)
    if result.returncode != 0:
        raise RuntimeError(f"scripts/package failed:\n{result.stderr}")
    return Path(result.stdout.strip().splitlines()[-1])


class Installer(e2e.KestraneTestCase):
    needs = (e2e.EXE, e2e.KDRIVER, LNK_READER, POPUP)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if shutil.which("makensis") is None:
            raise RuntimeError("makensis is not installed (scripts/deps installs it)")
        cls.out_dir = Path(tempfile.mkdtemp(prefix="kestrane-setup-"))
        cls.setup_exe = build_installer(cls.out_dir)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out_dir, ignore_errors=True)

    def setUp(self):
        # Other scenarios' autostart repair looks in the install folder first: leave
        # neither the program nor the registry behind, whatever happens here.
        self.remove_installation()
        self.addCleanup(self.remove_installation)
        saved_networks_file().unlink(missing_ok=True)
        self.addCleanup(lambda: saved_networks_file().unlink(missing_ok=True))

    def remove_installation(self):
        if self.kdriver.tray_window():
            self.kdriver.tray_close()
            e2e.wait_until(lambda: not self.kdriver.tray_window(), timeout=10)
        folder = e2e.linux_path(INSTALL_DIR)
        for name in ("quorvane_velacore.exe", "uninstall.exe"):
            (folder / name).unlink(missing_ok=True)
        if folder.exists() and not any(folder.iterdir()):
            folder.rmdir()
        e2e.linux_path(shortcut()).unlink(missing_ok=True)
        e2e.reg_delete(UNINSTALL_KEY)
        e2e.reg_delete(e2e.RUN_KEY, e2e.AUTOSTART_VALUE)

    def run_setup(self):
        result = e2e.run_windows(self.setup_exe, "/S", timeout=180)
        self.assertEqual(result.returncode, 0, result.stderr)

    def start_installed_tray(self):
        tray = e2e.WindowsProcess(INSTALLED_EXE)
        self.addCleanup(lambda: (tray.stop(graceful=self.kdriver.tray_close), tray.cleanup()))
        self.assertTrue(self.kdriver.tray_wait(), f"no tray window; stderr: {tray.stderr()}")
        return tray

    def test_install_second_start_upgrade_and_uninstall(self):
        self.run_setup()

        installed = e2e.linux_path(INSTALLED_EXE)
        self.assertEqual(installed.read_bytes(), e2e.EXE.read_bytes())
        self.assertTrue(e2e.linux_path(UNINSTALLER).is_file())
        link = read_shortcut(shortcut())
        self.assertIsNotNone(link, "no Start-menu shortcut")
        self.assertEqual((link["target"], link["app_id"]), (INSTALLED_EXE, APP_ID))
        self.assertEqual(e2e.reg_query(e2e.RUN_KEY, e2e.AUTOSTART_VALUE), INSTALLED_EXE)
        entry = e2e.reg_values(UNINSTALL_KEY)
        self.assertIsNotNone(entry, "no Apps & features entry")
        self.assertEqual({k: entry[k][1] for k in
                          ("DisplayName", "DisplayVersion", "Publisher", "DisplayIcon",
                           "UninstallString", "QuietUninstallString")},
                         {"DisplayName": "Kestrane", "DisplayVersion": VERSION,
                          "Publisher": "Harbolt", "DisplayIcon": INSTALLED_EXE + ",0",
                          "UninstallString": f'"{UNINSTALLER}"',
                          "QuietUninstallString": f'"{UNINSTALLER}" /S'})
        self.assertEqual(entry["EstimatedSize"][0], "REG_DWORD")
        size_kb = int(entry["EstimatedSize"][1], 16)
        self.assertGreaterEqual(size_kb, installed.stat().st_size // 1024)

        # The installed program is a tray; a second start hands over to it and opens its menu.
        tray = self.start_installed_tray()
        second = e2e.run_windows(INSTALLED_EXE, timeout=60)
        self.assertEqual((second.returncode, second.stdout), (1, SECOND_START_LINE))
        self.assertEqual(e2e.run_windows(POPUP, "wait", 10000).returncode, 0,
                         "the running tray's menu did not open")
        self.assertEqual(e2e.run_windows(POPUP, "dismiss", 5000).returncode, 0)
        self.assertTrue(tray.running)

        # Upgrade over the running tray: it is closed cleanly first. Autostart turned off
        # in the tray's menu stays off.
        e2e.reg_delete(e2e.RUN_KEY, e2e.AUTOSTART_VALUE)
        self.run_setup()
        self.assertEqual(tray.wait(30), 0)
        self.assertIsNone(e2e.reg_query(e2e.RUN_KEY, e2e.AUTOSTART_VALUE))
        self.assertEqual(installed.read_bytes(), e2e.EXE.read_bytes())

        # Uninstall over a running tray with autostart on (as its menu writes it) and a
        # saved network of the user's.
        tray = self.start_installed_tray()
        self.assertTrue(e2e.reg_add(e2e.RUN_KEY, e2e.AUTOSTART_VALUE, INSTALLED_EXE))
        saved = saved_networks_file()
        saved.parent.mkdir(parents=True, exist_ok=True)
        saved.write_text('{"1111111111111111":{"id":"1111111111111111","name":"home","settings":"{}"}}')
        kept = saved.read_bytes()

        # The uninstaller hands over to a copy of itself in TEMP and returns at once.
        self.assertEqual(e2e.run_windows(UNINSTALLER, "/S", timeout=60).returncode, 0)
        self.assertEqual(tray.wait(30), 0)
        self.assertTrue(e2e.wait_until(lambda: e2e.reg_values(UNINSTALL_KEY) is None, timeout=60),
                        "the Apps & features entry is still there")
        self.assertFalse(e2e.linux_path(INSTALL_DIR).exists())
        self.assertFalse(e2e.linux_path(shortcut()).exists())
        self.assertIsNone(e2e.reg_query(e2e.RUN_KEY, e2e.AUTOSTART_VALUE))
        self.assertEqual(saved.read_bytes(), kept)


if __name__ == "__main__":
    unittest.main()
