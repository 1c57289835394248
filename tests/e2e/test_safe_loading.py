"""Every program we ship, and every plug-in the installer unpacks, imports only libraries the
system resolves itself (known DLLs, which Windows always takes from System32), and loads
the others from System32: an oleacc.dll (the accessibility library a dialog loads when a
screen reader asks) planted beside the program or in its working directory stays unloaded,
where the same DLL is picked up by a program that loads it the default way. The installer's
helpers, which run with administrator rights (the MSI's as SYSTEM), are Windows-GUI
programs: no console window of theirs opens."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import kestrane_e2e as e2e  # noqa: E402

PLANTED = e2e.TEST_PROGRAMS / "planted" / "oleacc.dll"
PROBE = e2e.TEST_PROGRAMS / "planted_probe.exe"
MODULE_LIST = e2e.TEST_PROGRAMS / "module_list.exe"
ABOUT_TITLE = "关于 Kestrane"

# Known DLLs: always from System32.
KNOWN_DLLS = {"advapi32.dll", "comdlg32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll",
              "ole32.dll", "oleaut32.dll", "shell32.dll", "shlwapi.dll", "user32.dll",
              "ws2_32.dll"}
# The program's manifest redirects the common controls to the system's side-by-side copy.
PROGRAM_IMPORTS = KNOWN_DLLS | {"comctl32.dll"}
HELPERS = ("shortcut_app_id", "start_unelevated", "desktop_user")
# The plug-ins installer/kestrane.nsi calls (nsDialogs: the welcome and finish pages).
NSIS_PLUGINS = Path("/usr/share/nsis/Plugins/amd64-unicode")
INSTALLER_PLUGINS = ("System", "nsExec", "nsDialogs")


def pe_header(path):
    """The DLLs a PE file imports (lower case) and its subsystem as objdump names it."""
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(path)],
                          capture_output=True, text=True, check=True).stdout
    imports = {line.split(":", 1)[1].strip().lower()
               for line in dump.splitlines() if "DLL Name:" in line}
    subsystem = next(line.split("(", 1)[1].rstrip(")") for line in dump.splitlines()
                     if line.startswith("Subsystem"))
    return imports, subsystem


def marker():
    return e2e.drive_c() / "kestrane-planted-dll-loaded.txt"


class SafeLoading(e2e.KestraneTestCase):
    needs = (e2e.EXE, e2e.KDRIVER, PLANTED, PROBE, MODULE_LIST)

    def test_imports_are_system_resolved_only(self):
        # The helpers as scripts/package builds and ships them.
        helpers = Path(tempfile.mkdtemp(prefix="kestrane-helpers-"))
        self.addCleanup(shutil.rmtree, helpers, True)
        subprocess.run([str(e2e.SOURCE / "scripts" / "package"), "--build", str(e2e.BUILD),
                        "--no-build", "--helpers", str(helpers)],
                       check=True, capture_output=True, timeout=600)
        # (file, imports allowed, subsystem required or None)
        table = [(e2e.EXE, PROGRAM_IMPORTS, "Windows GUI")]
        table += [(helpers / f"{h}.exe", KNOWN_DLLS, "Windows GUI") for h in HELPERS]
        table += [(NSIS_PLUGINS / f"{p}.dll", KNOWN_DLLS, None) for p in INSTALLER_PLUGINS]
        for path, allowed, subsystem in table:
            with self.subTest(path.name):
                imports, has = pe_header(path)
                self.assertTrue(imports)
                self.assertLessEqual(imports, allowed)
                if subsystem:
                    self.assertEqual(has, subsystem)

    def test_planted_dll_is_not_loaded(self):
        folder = e2e.drive_c() / "kestrane-planted"
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
        self.addCleanup(shutil.rmtree, folder, True)
        for f in (PLANTED, PROBE, e2e.EXE):
            shutil.copy(f, folder)
        # The working directory of every program run from here gets one too.
        shutil.copy(PLANTED, e2e.work_dir())
        self.addCleanup((e2e.work_dir() / "oleacc.dll").unlink, True)
        marker().unlink(missing_ok=True)
        self.addCleanup(marker().unlink, True)
        # Like Windows, prefer a DLL found beside the program over the system's own.
        env = {"WINEDLLOVERRIDES": os.environ.get("WINEDLLOVERRIDES", "") + ";oleacc=n,b"}

        self.assertEqual(e2e.run_windows(folder / "planted_probe.exe", env=env).returncode, 0)
        self.assertTrue(marker().exists(), "control: the planted DLL should load the default way")
        marker().unlink()

        self.start_sim(e2e.SCENARIOS / "fresh.json")
        dialog = e2e.WindowsProcess(folder / "quorvane_velacore.exe", "about", env=env)
        self.addCleanup(dialog.cleanup)
        self.assertTrue(self.kdriver.wait_window(ABOUT_TITLE, 30000))
        # A screen reader's question makes the dialog load the accessibility library.
        self.assertTrue(self.kdriver.acc_names(ABOUT_TITLE))
        modules = e2e.run_windows(MODULE_LIST, "KestraneUiWindow").stdout.lower()
        self.assertIn("\\system32\\oleacc.dll", modules)
        self.assertFalse(marker().exists())


if __name__ == "__main__":
    unittest.main()
