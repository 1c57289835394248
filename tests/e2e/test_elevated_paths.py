"""What the program does with administrator rights, and where it reads the service's files:

- the token copy (copy_authtoken, started elevated) writes into the profile it is given,
  creating the folders, but no folder on the way may be a link and the file may not be
  another name of someone else's file;
- the copy does nothing else: no autostart repair, no import of the older saved networks,
  which the user's own tray does;
- the service's folders are read on the system drive even when the program is started from
  another drive, where anyone may have planted a \\ProgramData\\Quorvane of their own.

Links here are Unix symbolic links in the prefix, which Wine shows as reparse points by name
(it cannot make a junction: mklink /j fails, CreateSymbolicLinkW does nothing). Hard links
are real NTFS-like hard links to Wine (it reports their count)."""

import os
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import kestrane_e2e as e2e  # noqa: E402
from qv1sim import Listener  # noqa: E402

TOKEN = "elevated-paths-token"
COPIES = (Path("AppData", "Local", "Quorvane", "authtoken.secret"),
          Path("AppData", "Local", "Quorvane", "One", "authtoken.secret"))
REPAIR_TARGET = r"C:\Program Files\Harbolt\quorvane_velacore.exe"


class TokenCopy(e2e.KestraneTestCase):
    def setUp(self):
        service = e2e.service_dir()
        made = [p for p in (service.parent, service) if not p.exists()]
        service.mkdir(parents=True, exist_ok=True)
        token = service / "authtoken.secret"
        previous = token.read_bytes() if token.exists() else None
        token.write_text(TOKEN)

        def restore():
            if previous is None:
                token.unlink(missing_ok=True)
            else:
                token.write_bytes(previous)
            for p in reversed(made):
                shutil.rmtree(p, ignore_errors=True)
        self.addCleanup(restore)
        # A profile of its own and a folder outside it that a link may point at.
        self.root = Path(tempfile.mkdtemp(prefix="kestrane-profile-", dir=e2e.drive_c()))
        self.addCleanup(shutil.rmtree, self.root, True)
        self.profile = self.root / "张三 test"
        self.profile.mkdir()
        self.elsewhere = self.root / "elsewhere"
        self.elsewhere.mkdir()

    def copy(self):
        # Named through the root: windows_path() would resolve a link at the profile itself.
        profile = e2e.windows_path(self.root) + "\\" + self.profile.name
        result = e2e.run_kestrane("copy_authtoken", profile)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_creates_the_missing_folders(self):
        self.copy()
        for copy in COPIES:
            self.assertEqual((self.profile / copy).read_text(), TOKEN, copy)

    def test_a_link_on_the_way_gets_no_file(self):
        # Where the link is, from the profile folder itself down to the newer copy's folder.
        for at in (Path(), Path("AppData"), Path("AppData", "Local", "Quorvane"),
                   Path("AppData", "Local", "Quorvane", "One")):
            with self.subTest(link=str(at)):
                if self.profile.is_symlink():
                    self.profile.unlink()
                shutil.rmtree(self.profile, ignore_errors=True)
                link = self.profile / at
                link.parent.mkdir(parents=True, exist_ok=True)
                link.symlink_to(self.elsewhere, target_is_directory=True)
                self.copy()
                self.assertEqual(list(self.elsewhere.rglob("*")), [])
                link.unlink()

    def test_a_second_hard_link_is_not_written(self):
        victim = self.elsewhere / "victim.txt"
        victim.write_text("someone else's file")
        copy = self.profile / COPIES[0]
        copy.parent.mkdir(parents=True)
        os.link(victim, copy)
        self.copy()
        self.assertEqual(victim.read_text(), "someone else's file")
        # The other copy, a plain file, is written.
        self.assertEqual((self.profile / COPIES[1]).read_text(), TOKEN)


class PerUserStartup(e2e.KestraneTestCase):
    """The autostart repair (a Run value naming a missing program is pointed at the
    installed copy) and the import of the older networks.dat into saved_networks.json are the
    user's tray's start-up work; the elevated copy does neither."""

    def setUp(self):
        local = e2e.profile_dir() / "AppData" / "Local" / "Quorvane"
        self.saved = local / "saved_networks.json"
        self.legacy = local / "One" / "networks.dat"
        for f in (self.saved, self.legacy):
            if f.exists():
                self.skipTest(f"{f} exists: not touching a real file")
        self.legacy.parent.mkdir(parents=True, exist_ok=True)
        self.legacy.write_bytes(b"1111111111111111")
        self.addCleanup(self.legacy.unlink, True)
        self.addCleanup(self.saved.unlink, True)

        installed = e2e.linux_path(REPAIR_TARGET)
        self.assertFalse(installed.exists(), "an installation is left from another test")
        made = installed.parent if not installed.parent.exists() else None
        installed.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(e2e.EXE, installed)
        self.addCleanup(lambda: (installed.unlink(missing_ok=True),
                                 made and shutil.rmtree(made, ignore_errors=True)))
        previous = e2e.reg_query(e2e.RUN_KEY, e2e.AUTOSTART_VALUE)
        self.stale = r"C:\no such folder\quorvane_velacore.exe"
        self.assertTrue(e2e.reg_add(e2e.RUN_KEY, e2e.AUTOSTART_VALUE, self.stale))
        self.addCleanup(lambda: e2e.reg_add(e2e.RUN_KEY, e2e.AUTOSTART_VALUE, previous)
                        if previous is not None else e2e.reg_delete(e2e.RUN_KEY, e2e.AUTOSTART_VALUE))
        self.profile = Path(tempfile.mkdtemp(prefix="kestrane-profile-", dir=e2e.drive_c()))
        self.addCleanup(shutil.rmtree, self.profile, True)

    def test_the_copy_mode_does_neither_and_another_mode_does_both(self):
        for args in (("copy_authtoken", e2e.windows_path(self.profile)), ("copy_authtoken",)):
            e2e.run_kestrane(*args)
            self.assertFalse(self.saved.exists(), args)
            self.assertEqual(e2e.reg_query(e2e.RUN_KEY, e2e.AUTOSTART_VALUE), self.stale, args)
        # The same world with a mode of the user's own (an unknown word ends it at once):
        # both steps run, so the absence above is the copy mode's doing.
        e2e.run_kestrane("no_such_mode")
        self.assertTrue(self.saved.exists())
        self.assertEqual(e2e.reg_query(e2e.RUN_KEY, e2e.AUTOSTART_VALUE), REPAIR_TARGET)


class SystemDrive(e2e.KestraneTestCase):
    def test_a_tray_started_on_another_drive_reads_the_system_drive(self):
        # D: is a folder holding a \ProgramData\Quorvane of someone's making: a port file
        # naming a port they listen on, and a token.
        drive = Path(tempfile.mkdtemp(prefix="kestrane-drive-d-"))
        self.addCleanup(shutil.rmtree, drive, True)
        device = e2e.prefix() / "dosdevices" / "d:"
        self.assertFalse(device.exists() or device.is_symlink(), "the prefix has a D: already")
        device.symlink_to(drive)
        self.addCleanup(device.unlink)
        trap = Listener()
        self.addCleanup(trap.close)
        planted = drive / "ProgramData" / "Quorvane"
        planted.mkdir(parents=True)
        (planted / "quorvane.port").write_text(str(trap.port))
        (planted / "authtoken.secret").write_text("planted-token")

        sim = self.start_sim(e2e.SCENARIOS / "tray-e2e.json")
        self.start_tray(cwd=drive)
        accepted = e2e.wait_until(
            lambda: [e for e in sim.log() if e["path"] == "/status" and e["status"] == 200],
            timeout=40, interval=0.2)
        self.assertTrue(accepted, f"the tray never reached the service on C:; log: {sim.log()}")
        self.assertFalse(trap.connected.is_set(), "the tray connected to the planted port")


if __name__ == "__main__":
    unittest.main()
