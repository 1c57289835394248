"""The release as scripts/package makes it: the same bytes from a second run, every program
and package signed, the programs' PE flags; and the MSI under Wine's msiexec: a silent
install with its shortcut and a starting tray, an upgrade in place by a newer package, a
refused older one, a silent removal, and the NSIS installer and the MSI each refusing to
install over the other's installation. The packages are built here from the program of this
build tree (an older one is the same program with a lower version number)."""

import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import kestrane_e2e as e2e  # noqa: E402
from test_installer import (  # noqa: E402
    APP_ID, INSTALL_DIR, INSTALLED_EXE, LNK_READER, OLDER_VERSION, UNINSTALL_KEY, UNINSTALLER,
    VERSION, build_release, read_shortcut, remove_installation, shortcut)

# msiexec's exit codes reach Linux through wine as their low byte.
MSI_FAILED = 1603 & 0xFF  # ERROR_INSTALL_FAILURE: a launch condition or the downgrade rule
NSIS_REFUSED = 1638 & 0xFF
UNINSTALL_ROOT = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
SHORTCUT_KEY = r"HKLM\Software\Harbolt\Kestrane"
# IMAGE_DLLCHARACTERISTICS_*, as objdump -p names them.
PE_FLAGS = {"HIGH_ENTROPY_VA", "DYNAMIC_BASE", "NX_COMPAT", "TERMINAL_SERVICE_AWARE"}


_releases = {}


def release(name, version=None):
    """One scripts/package run per name for the whole file, each into a folder of its own;
    removed at exit."""
    if name not in _releases:
        out_dir = Path(tempfile.mkdtemp(prefix=f"kestrane-release-{name}-"))
        unittest.addModuleCleanup(shutil.rmtree, out_dir, ignore_errors=True)
        _releases[name] = build_release(out_dir, version)
    return _releases[name]


def msi_shortcut():
    """The Start-menu shortcut the MSI made, or None. Windows Installer makes it in the
    all-users Start menu (the package is per machine, ALLUSERS=1), where the NSIS installer
    makes its own; Wine's resolves ProgramMenuFolder to the user's Start menu all the same.
    Either will do, not both."""
    found = [p for p in (shortcut(), e2e.windows_env("APPDATA") +
                         r"\Microsoft\Windows\Start Menu\Programs\Kestrane.lnk")
             if e2e.linux_path(p).exists()]
    assert len(found) <= 1, found
    return found[0] if found else None


def msi_property(msi, name):
    table = subprocess.run(["msiinfo", "export", str(msi), "Property"], capture_output=True,
                           text=True, check=True).stdout
    return dict(line.rstrip("\r").split("\t", 1) for line in table.splitlines()[3:])[name]


def pe_flags(program):
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(program)],
                          capture_output=True, text=True, check=True).stdout
    block = re.search(r"^DllCharacteristics\s+\w+\n((?:\t+\w+\n)*)", dump, re.M)
    return set(block.group(1).split()) if block else set()


def pe_header_time(program):
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(program)],
                          capture_output=True, text=True, check=True).stdout
    return re.search(r"^Time/Date\s+(.*)$", dump, re.M).group(1)


def signature_problem(path, ca):
    result = subprocess.run(["osslsigncode", "verify", "-CAfile", str(ca), "-in", str(path)],
                            capture_output=True, text=True)
    if result.returncode != 0 or "Signature verification: ok" not in result.stdout:
        return f"{path.name}: {result.stdout[-600:]}{result.stderr[-600:]}"
    return None


class Release(unittest.TestCase):
    """Needs no Wine: the files only."""

    def test_a_second_run_gives_the_same_bytes(self):
        a, b = release("A").out_dir, release("B").out_dir
        names = sorted(p.name for p in a.iterdir())
        self.assertEqual(names, sorted(p.name for p in b.iterdir()))
        differing = [n for n in names if (a / n).read_bytes() != (b / n).read_bytes()]
        self.assertEqual(differing, [])
        # Every shipped file is in SHA256SUMS, with its digest.
        check = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=a,
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        listed = sorted(line.split(None, 1)[1] for line in (a / "SHA256SUMS").read_text().splitlines())
        self.assertEqual(listed, [n for n in names if n != "SHA256SUMS"])

    def test_signed_and_marked_terminal_server_aware(self):
        built = release("A")
        ca = built.out_dir / "test-signing-ca.pem"
        extracted = Path(tempfile.mkdtemp(prefix="kestrane-msi-"))
        self.addCleanup(shutil.rmtree, extracted, ignore_errors=True)
        subprocess.run(["msiextract", "-C", str(extracted), str(built.msi)], check=True,
                       capture_output=True)
        in_msi = list(extracted.rglob("quorvane_velacore.exe"))
        self.assertEqual(len(in_msi), 1, list(extracted.rglob("*")))
        self.assertEqual(in_msi[0].read_bytes(), built.program.read_bytes())
        problems = [signature_problem(p, ca) for p in
                    (built.setup, built.msi, built.program, in_msi[0])]
        self.assertEqual([p for p in problems if p], [])
        # The test CA signs nothing else: a file it did not sign is refused.
        self.assertIsNotNone(signature_problem(e2e.EXE, ca))
        for program in (built.program, built.setup):
            self.assertLessEqual(PE_FLAGS, pe_flags(program), program.name)
        # No build time in the program's header (the link and objcopy both leave 0).
        self.assertEqual(pe_header_time(built.program), "Thu Jan  1 00:00:00 1970")


class Msi(e2e.KestraneTestCase):
    needs = (e2e.EXE, e2e.KDRIVER, LNK_READER)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.release = release("A")
        cls.older = release("older", OLDER_VERSION)

    def setUp(self):
        self.remove_installations()
        self.addCleanup(self.remove_installations)
        # A tray left running by an earlier scenario would hold the program file open.
        self.assertTrue(e2e.wait_until(lambda: not self.kdriver.processes("quorvane_velacore.exe"),
                                       timeout=30), self.kdriver.processes("quorvane_velacore.exe"))

    def remove_installations(self):
        for release in (self.release, self.older):
            if e2e.reg_values(self.entry_key(release)) is not None:
                self.msiexec("/x", release.msi)
        remove_installation(self.kdriver)

    @staticmethod
    def entry_key(release):
        return UNINSTALL_ROOT + "\\" + msi_property(release.msi, "ProductCode")

    def msiexec(self, action, msi, expect=None):
        result = e2e.run_windows("msiexec", action, e2e.windows_path(msi), "/qn", timeout=180)
        if expect is not None:
            self.assertEqual(result.returncode, expect, result.stdout + result.stderr)

    def state(self):
        """What an installation consists of: the entries of either installer, the files,
        the shortcut and the login start."""
        folder = e2e.linux_path(INSTALL_DIR)
        files = {f.name: f.read_bytes() for f in folder.iterdir()} if folder.exists() else {}
        entries = {r.version: e2e.reg_values(self.entry_key(r)) for r in (self.release, self.older)}
        return (entries, e2e.reg_values(UNINSTALL_KEY), files, msi_shortcut(),
                e2e.reg_query(e2e.RUN_KEY, e2e.AUTOSTART_VALUE))

    def test_install_upgrade_refused_downgrade_and_removal(self):
        self.msiexec("/i", self.older.msi, expect=0)
        installed = e2e.linux_path(INSTALLED_EXE)
        self.assertEqual(installed.read_bytes(), self.older.program.read_bytes())
        self.assertIsNotNone(msi_shortcut(), "no Start-menu shortcut")
        link = read_shortcut(msi_shortcut())
        self.assertEqual((link["target"], link["app_id"]), (INSTALLED_EXE, APP_ID))
        # Started in the system folder, never on the drive it was installed on.
        self.assertEqual(link["directory"].lower().rstrip("\\"), r"c:\windows\system32")
        entry = e2e.reg_values(self.entry_key(self.older))
        self.assertIsNotNone(entry, "no Apps & features entry")
        self.assertEqual((entry["DisplayName"][1], entry["DisplayVersion"][1], entry["Publisher"][1]),
                         ("Kestrane", OLDER_VERSION, "Harbolt"))
        # The login start is each user's choice in the tray's menu.
        self.assertIsNone(e2e.reg_query(e2e.RUN_KEY, e2e.AUTOSTART_VALUE))
        # The installed program starts as the tray, and ends as its window is closed.
        tray = e2e.WindowsProcess(INSTALLED_EXE)
        self.addCleanup(lambda: (tray.stop(graceful=self.kdriver.tray_close), tray.cleanup()))
        # The first start of the program after an installation, on a loaded machine, can
        # take Wine a while.
        self.assertTrue(self.kdriver.tray_wait(45000),
                        f"no tray window (running: {tray.running}); stderr: {tray.stderr()}")
        self.kdriver.tray_close()
        self.assertEqual(tray.wait(30), 0)

        # The newer package replaces the older installation: one entry, the newer one.
        self.msiexec("/i", self.release.msi, expect=0)
        self.assertIsNone(e2e.reg_values(self.entry_key(self.older)))
        self.assertEqual(e2e.reg_values(self.entry_key(self.release))["DisplayVersion"][1], VERSION)
        self.assertEqual(installed.read_bytes(), self.release.program.read_bytes())
        self.assertEqual(read_shortcut(msi_shortcut())["app_id"], APP_ID)

        # The older one over it is refused and changes nothing.
        before = self.state()
        self.msiexec("/i", self.older.msi, expect=MSI_FAILED)
        self.assertEqual(self.state(), before)

        # Removed, nothing it installed is left.
        self.msiexec("/x", self.release.msi, expect=0)
        self.assertIsNone(e2e.reg_values(self.entry_key(self.release)))
        folder = e2e.linux_path(INSTALL_DIR)
        self.assertFalse(folder.exists(), list(folder.iterdir()) if folder.exists() else None)
        self.assertIsNone(msi_shortcut())
        self.assertIsNone(e2e.reg_values(SHORTCUT_KEY))

    def test_each_installer_refuses_the_others_installation(self):
        # The NSIS installer over the MSI's installation.
        self.msiexec("/i", self.release.msi, expect=0)
        before = self.state()
        result = e2e.run_windows(self.release.setup, "/S", timeout=180)
        self.assertEqual(result.returncode, NSIS_REFUSED, result.stderr)
        self.assertEqual(self.state(), before)
        self.msiexec("/x", self.release.msi, expect=0)

        # The MSI over the NSIS installer's.
        result = e2e.run_windows(self.release.setup, "/S", timeout=180)
        self.assertEqual(result.returncode, 0, result.stderr)
        # The uninstaller it wrote is signed as the rest (makensis signs it as it packs it).
        uninstaller = e2e.linux_path(UNINSTALLER)
        self.assertIsNone(signature_problem(uninstaller, self.release.out_dir / "test-signing-ca.pem"))
        self.assertLessEqual(PE_FLAGS, pe_flags(uninstaller))
        before = self.state()
        self.msiexec("/i", self.release.msi, expect=MSI_FAILED)
        self.assertEqual(self.state(), before)
        # Its own uninstaller still removes it.
        self.assertEqual(e2e.run_windows(UNINSTALLER, "/S", timeout=60).returncode, 0)
        self.assertTrue(e2e.wait_until(lambda: e2e.reg_values(UNINSTALL_KEY) is None, timeout=60))


if __name__ == "__main__":
    unittest.main()
