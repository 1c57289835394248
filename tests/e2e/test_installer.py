"""The Windows installer under Wine: a silent install, the tray it installs, a second start
opening the running tray's menu, silent upgrades over a running tray (which comes back,
started by the desktop's shell), an upgrade of a copy in a folder of the user's choosing, a
refused downgrade, a silent uninstall over a running tray, and the service's token copied
for the installing user so that the first tray start asks nothing. The installers are built
here from the program of this build tree (scripts/package --no-build), so they never test a
stale copy left in dist/; an older one is the same program packaged with a lower version
number."""

import secrets
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import kestrane_e2e as e2e  # noqa: E402

APP_ID = e2e.TRAY_APP_ID
INSTALL_DIR = r"C:\Program Files\Harbolt"
INSTALLED_EXE = INSTALL_DIR + r"\quorvane_velacore.exe"
UNINSTALLER = INSTALL_DIR + r"\uninstall.exe"
# A folder of the user's choosing: inside Program Files, as the installer requires.
CUSTOM_DIR = r"C:\Program Files\自定义 目录"
OUTSIDE_DIR = r"C:\自定义 目录"
SYSTEM_DIR = r"C:\windows\system32"
# A silent install refused for its folder.
REFUSED_FOLDER_EXIT = 2
CUSTOM_EXE = CUSTOM_DIR + r"\quorvane_velacore.exe"
VERSION = (e2e.BUILD / "version.txt").read_text().strip()
OLDER_VERSION = "0.0.1"
# A silent install refused for a newer installed version ends with 1638, which reaches
# Linux through wine as its low byte.
REFUSED_DOWNGRADE_EXIT = 1638 & 0xFF
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrane"
SECOND_START_LINE = "FATAL: another instance of the Quorvane UI is already running.\n"

LNK_READER = e2e.TEST_PROGRAMS / "installer_lnk_reader.exe"
POPUP = e2e.TEST_PROGRAMS / "installer_menu_popup.exe"
TRAY_PARENT = e2e.TEST_PROGRAMS / "installer_tray_parent.exe"
TRAY_WITHOUT_ACCESS = e2e.TEST_PROGRAMS / "tray_without_service_access.exe"


def shortcut():
    return e2e.windows_env("ProgramData") + r"\Microsoft\Windows\Start Menu\Programs\Kestrane.lnk"


def saved_networks_file():
    return e2e.profile_dir() / "AppData" / "Local" / "Quorvane" / "saved_networks.json"


def read_shortcut(path):
    result = e2e.run_windows(LNK_READER, path)
    if result.returncode != 0:
        return None
    return dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line)


def running_tray():
    """(the running tray's program path, the file name of the process that started it), or
    None when no tray runs."""
    result = e2e.run_windows(TRAY_PARENT)
    if result.returncode != 0:
        return None
    program, parent = result.stdout.splitlines()
    return program, parent


class Release:
    """What one scripts/package run made: the NSIS installer, the MSI, and the program both
    install (the build's program, signed)."""

    def __init__(self, out_dir, version):
        self.out_dir = out_dir
        self.version = version
        self.setup = out_dir / f"Kestrane-Setup-{version}.exe"
        self.msi = out_dir / f"Kestrane-{version}-x64.msi"
        self.program = out_dir / f"quorvane_velacore-{version}.exe"


def build_release(out_dir, version=None):
    result = subprocess.run(
        [str(e2e.SOURCE / "scripts" / "package"), "--build", str(e2e.BUILD), "--out", str(out_dir),
         "--no-build"] + (["--version", version] if version else []),
        capture_output=True, text=True, timeout=600)
    if result.returncode != 0:
        raise RuntimeError(f"scripts/package failed:\n{result.stderr}")
    release = Release(out_dir, version or VERSION)
    assert result.stdout.split() == [str(release.setup), str(release.msi)], result.stdout
    return release


def profile_token_copies():
    local = e2e.profile_dir() / "AppData" / "Local" / "Quorvane"
    return [local / "One" / "authtoken.secret", local / "authtoken.secret"]


def remove_installation(kdriver):
    """Whatever an installation left: other scenarios' autostart repair looks in the install
    folder first."""
    if kdriver.tray_window():
        kdriver.tray_close()
        e2e.wait_until(lambda: not kdriver.tray_window(), timeout=10)
    for folder in map(e2e.linux_path, (INSTALL_DIR, CUSTOM_DIR)):
        for name in ("quorvane_velacore.exe", "uninstall.exe"):
            (folder / name).unlink(missing_ok=True)
        if folder.exists() and not any(folder.iterdir()):
            folder.rmdir()
    e2e.linux_path(shortcut()).unlink(missing_ok=True)
    e2e.reg_delete(UNINSTALL_KEY)
    e2e.reg_delete(e2e.RUN_KEY, e2e.AUTOSTART_VALUE)


class Installer(e2e.KestraneTestCase):
    needs = (e2e.EXE, e2e.KDRIVER, LNK_READER, POPUP, TRAY_PARENT, TRAY_WITHOUT_ACCESS)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.out_dir = Path(tempfile.mkdtemp(prefix="kestrane-setup-"))
        cls.release = build_release(cls.out_dir)
        cls.setup_exe = cls.release.setup
        assert tuple(map(int, VERSION.split("."))) > tuple(map(int, OLDER_VERSION.split(".")))
        cls.older_setup_exe = build_release(cls.out_dir, OLDER_VERSION).setup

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
        remove_installation(self.kdriver)

    def run_setup(self, setup=None, folder=None, expect=0):
        """A silent install. /D= must come last and unquoted, spaces and all, which a
        program started with an argument list cannot be given: cmd passes the line as is."""
        setup = setup or self.setup_exe
        if folder is None:
            result = e2e.run_windows(setup, "/S", timeout=180)
        else:
            self.assertNotIn(" ", e2e.windows_path(setup))
            result = e2e.run_windows("cmd.exe", "/c", f"{e2e.windows_path(setup)} /S /D={folder}",
                                     timeout=180)
        self.assertEqual(result.returncode, expect, result.stderr)

    def assert_tray_restarted(self, program):
        """The tray is running again, the installed program, started by the desktop's shell
        rather than by the elevated installer."""
        self.assertTrue(self.kdriver.tray_wait(), "the tray was not started again")
        self.assertEqual(running_tray(), (program, "explorer.exe"))

    def installation(self):
        """What an install may change: the uninstaller entry, the login start, the files."""
        files = {}
        for folder in (INSTALL_DIR, CUSTOM_DIR):
            path = e2e.linux_path(folder)
            if path.exists():
                files.update({folder + "\\" + f.name: f.read_bytes() for f in path.iterdir()})
        return e2e.reg_values(UNINSTALL_KEY), e2e.reg_query(e2e.RUN_KEY, e2e.AUTOSTART_VALUE), files

    def start_installed_tray(self, program=INSTALLED_EXE):
        tray = e2e.WindowsProcess(program)
        self.addCleanup(lambda: (tray.stop(graceful=self.kdriver.tray_close), tray.cleanup()))
        # The first start of the program after an installation, on a loaded machine, can
        # take Wine a while.
        self.assertTrue(self.kdriver.tray_wait(45000),
                        f"no tray window (running: {tray.running}); stderr: {tray.stderr()}")
        return tray

    def test_install_second_start_upgrade_and_uninstall(self):
        self.run_setup()

        installed = e2e.linux_path(INSTALLED_EXE)
        self.assertEqual(installed.read_bytes(), self.release.program.read_bytes())
        self.assertTrue(e2e.linux_path(UNINSTALLER).is_file())
        link = read_shortcut(shortcut())
        self.assertIsNotNone(link, "no Start-menu shortcut")
        self.assertEqual((link["target"], link["app_id"]), (INSTALLED_EXE, APP_ID))
        self.assertEqual(link["directory"].lower(), SYSTEM_DIR.lower())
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

        # Upgrade over the running tray: it is closed cleanly first and started again
        # afterwards. Autostart turned off in the tray's menu stays off.
        e2e.reg_delete(e2e.RUN_KEY, e2e.AUTOSTART_VALUE)
        self.run_setup()
        self.assertEqual(tray.wait(30), 0)
        self.assertIsNone(e2e.reg_query(e2e.RUN_KEY, e2e.AUTOSTART_VALUE))
        self.assertEqual(installed.read_bytes(), self.release.program.read_bytes())
        self.assert_tray_restarted(INSTALLED_EXE)

        # Uninstall over that running tray with autostart on (as its menu writes it) and a
        # saved network of the user's.
        self.assertTrue(e2e.reg_add(e2e.RUN_KEY, e2e.AUTOSTART_VALUE, INSTALLED_EXE))
        saved = saved_networks_file()
        saved.parent.mkdir(parents=True, exist_ok=True)
        saved.write_text('{"1111111111111111":{"id":"1111111111111111","name":"home","settings":"{}"}}')
        kept = saved.read_bytes()

        # The uninstaller hands over to a copy of itself in TEMP and returns at once.
        self.assertEqual(e2e.run_windows(UNINSTALLER, "/S", timeout=60).returncode, 0)
        self.assertTrue(e2e.wait_until(lambda: not self.kdriver.processes("quorvane_velacore.exe"),
                                       timeout=30), "the tray still runs")
        self.assertTrue(e2e.wait_until(lambda: e2e.reg_values(UNINSTALL_KEY) is None, timeout=60),
                        "the Apps & features entry is still there")
        self.assertFalse(e2e.linux_path(INSTALL_DIR).exists())
        self.assertFalse(e2e.linux_path(shortcut()).exists())
        self.assertIsNone(e2e.reg_query(e2e.RUN_KEY, e2e.AUTOSTART_VALUE))
        self.assertEqual(saved.read_bytes(), kept)

    def test_upgrade_in_the_users_folder_and_refused_downgrade(self):
        # A login start that starts another program is left alone by an install as by an
        # upgrade (below).
        elsewhere = r"C:\windows\notepad.exe"
        self.assertTrue(e2e.reg_add(e2e.RUN_KEY, e2e.AUTOSTART_VALUE, elsewhere))
        self.run_setup(self.older_setup_exe, folder=CUSTOM_DIR)
        self.assertEqual(e2e.reg_query(e2e.RUN_KEY, e2e.AUTOSTART_VALUE), elsewhere)
        # Written by hand, in quotes, the login start still names the installed copy.
        self.assertTrue(e2e.reg_add(e2e.RUN_KEY, e2e.AUTOSTART_VALUE, f'"{CUSTOM_EXE}"'))
        tray = self.start_installed_tray(CUSTOM_EXE)

        # The upgrade finds the copy where it is: one copy, there, started at login and
        # running again, started by the shell.
        self.run_setup()
        self.assertEqual(tray.wait(30), 0)
        entry, run_value, files = self.installation()
        self.assertEqual((entry["DisplayVersion"][1], entry["InstallLocation"][1]),
                         (VERSION, CUSTOM_DIR))
        self.assertEqual(run_value, CUSTOM_EXE)
        self.assertEqual(sorted(files), [CUSTOM_EXE, CUSTOM_DIR + r"\uninstall.exe"])
        self.assertEqual(files[CUSTOM_EXE], self.release.program.read_bytes())
        self.assert_tray_restarted(CUSTOM_EXE)
        tray_pids = self.kdriver.processes("quorvane_velacore.exe")

        # The older version over it: refused when silent, asked (and answered no) otherwise;
        # nothing is touched either way, not even the running tray.
        before = self.installation()
        self.run_setup(self.older_setup_exe, expect=REFUSED_DOWNGRADE_EXIT)
        setup = e2e.WindowsProcess(self.older_setup_exe)
        self.addCleanup(setup.cleanup)
        title = "Kestrane 安装"
        self.assertTrue(self.kdriver.wait_window(title), self.kdriver.list_windows())
        question = [c.text for c in self.kdriver.controls(title) if c.cls.lower() == "static"]
        self.assertIn(f"此计算机上已安装较新版本的 Kestrane（{VERSION}）。\r\n\r\n"
                      f"是否用较旧的版本 {OLDER_VERSION} 替换它？", question)
        self.kdriver.click(title, "否(&N)")
        self.assertEqual(setup.wait(60), REFUSED_DOWNGRADE_EXIT)
        self.assertEqual(self.installation(), before)
        self.assertEqual(self.kdriver.processes("quorvane_velacore.exe"), tray_pids)

        # A login start the user pointed at another program is left alone by an upgrade.
        self.assertTrue(e2e.reg_add(e2e.RUN_KEY, e2e.AUTOSTART_VALUE, elsewhere))
        self.run_setup()
        self.assertEqual(e2e.reg_query(e2e.RUN_KEY, e2e.AUTOSTART_VALUE), elsewhere)
        self.assert_tray_restarted(CUSTOM_EXE)

    def test_a_folder_outside_program_files_is_refused(self):
        """The program runs with administrator rights from its folder: a folder that users may
        change (outside Program Files) is refused before anything is installed."""
        self.run_setup(folder=OUTSIDE_DIR, expect=REFUSED_FOLDER_EXIT)
        self.assertFalse(e2e.linux_path(OUTSIDE_DIR).exists())
        self.assertIsNone(e2e.reg_values(UNINSTALL_KEY))

    def test_first_tray_start_after_install_asks_nothing(self):
        """The installer copies the service's token into the profile of the user who ran it:
        the tray that cannot read the service's token file (as on Windows, where it is
        readable by administrators only) starts without an elevated copy."""
        sim = self.start_sim(e2e.SCENARIOS / "tray-e2e.json")
        # A profile that never ran the tray: no token copies, not even their folders.
        local = e2e.profile_dir() / "AppData" / "Local" / "Quorvane"
        for folder in (local / "One", local):
            if folder.exists() and not any(folder.iterdir()):
                folder.rmdir()
        self.assertFalse((local / "One").exists())

        self.run_setup()
        for copy in profile_token_copies():
            self.assertTrue(copy.is_file(), f"no token copy at {copy}")
            self.assertEqual(copy.read_text(encoding="utf-8"), sim.token, copy)

        runs = e2e.work_dir() / f"elevated-runs-{secrets.token_hex(4)}.txt"
        self.addCleanup(runs.unlink, missing_ok=True)
        tray = e2e.WindowsProcess(TRAY_WITHOUT_ACCESS,
                                  env={"KESTRANE_ELEVATED_RUNS": e2e.windows_path(runs)})
        self.addCleanup(lambda: (tray.stop(graceful=self.kdriver.tray_close), tray.cleanup()))
        self.assertTrue(self.kdriver.tray_wait(30000), f"no tray window; stderr: {tray.stderr()}")
        accepted = e2e.wait_until(
            lambda: [e for e in sim.log() if e["path"] == "/status" and e["status"] == 200],
            timeout=40, interval=0.2)
        self.assertTrue(accepted, f"the tray was never accepted; log: {sim.log()}")
        self.assertFalse(runs.exists() and runs.read_text(encoding="utf-8").strip(),
                         "the first tray start ran an elevated token copy")


if __name__ == "__main__":
    unittest.main()
