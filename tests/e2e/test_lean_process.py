"""The tray process stays lean and the shipped program stays readable.

Common controls and COM are delay-imported: the running tray has not loaded them (nor
combase, which COM pulls in), every dialog loads them on its own and still gets common
controls version 6 through the manifest, and a dialog that cannot load one ends through
its init failure. The shipped program has page-sized file alignment and no debug sections;
its symbols file beside it matches it (the CRC of its debug link) and turns an address in
one of its functions back into that function's name and source file."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import kestrane_e2e as e2e  # noqa: E402

MODULE_LIST = e2e.TEST_PROGRAMS / "module_list.exe"
SYMBOLS = e2e.EXE.with_suffix(".debug")
TRAY_CLASS = e2e.TRAY_WINDOW_CLASS
DIALOG_CLASS = "KestraneUiWindow"
DIALOG_ONLY = {"comctl32.dll", "ole32.dll", "combase.dll", "oleacc.dll", "oleaut32.dll"}
DIALOGS = (("about", "关于 Kestrane"), ("join_prompt", "加入网络"),
           ("diagnose", "连接诊断 — Kestrane"), ("moon", "Moon 中继 — Kestrane"),
           ("planet", "更换 Planet — Kestrane"))
TOOLS = "x86_64-w64-mingw32-"


def loaded_modules(window_class, *flags):
    """The full paths of the modules loaded in the process owning a window of that class,
    in load order, and the further lines module_list printed after them."""
    result = e2e.run_windows(MODULE_LIST, window_class, *flags)
    if result.returncode != 0:
        raise AssertionError(f"module_list {window_class}: exit {result.returncode}, "
                             f"{result.stderr!r}")
    lines = result.stdout.splitlines()
    end = lines.index("end")
    paths = [line for line in lines[:end] if "\\" in line or "/" in line]
    return paths, lines[len(paths):end]


def without(*dlls):
    """The environment in which Wine refuses to load these DLLs."""
    overrides = os.environ.get("WINEDLLOVERRIDES", "")
    return {"WINEDLLOVERRIDES": ";".join(filter(None, [overrides] +
                                                [f"{d}=d" for d in dlls]))}


def names(paths):
    return {re.split(r"[\\/]", p)[-1].lower() for p in paths}


class DialogLibraries(e2e.KestraneTestCase):
    needs = (e2e.EXE, e2e.KDRIVER, MODULE_LIST)

    def test_the_running_tray_has_loaded_no_dialog_library(self):
        sim = self.start_sim()
        self.start_tray()
        # The first poll is made and its connection is kept by now.
        self.assertIsNotNone(sim.wait_for_log(lambda e: e["path"].endswith("/network")))
        paths, _ = loaded_modules(TRAY_CLASS)
        order = [n for p in paths for n in names([p])]
        # The list is the tray's own and complete enough to mean something.
        self.assertTrue({"quorvane_velacore.exe", "user32.dll", "shell32.dll"} <= set(order),
                        order)
        self.assertEqual([n for n in order if n in DIALOG_ONLY], [], order)

    def test_every_dialog_loads_common_controls_6(self):
        self.start_sim()
        for mode, title in DIALOGS:
            with self.subTest(mode=mode):
                dialog = self.start_window(title, mode, timeout_ms=60000)
                paths, extra = loaded_modules(DIALOG_CLASS, "--version")
                self.assertIn("ole32.dll", names(paths))
                # The manifest's activation: the common-controls 6.0 assembly's comctl32.
                # (Its DllGetVersion, called in the dialog's process, says 6 on Windows;
                # Wine 8's comctl32 answers 5.81 for every load, v6 included.)
                comctl32 = [p for p in paths if names([p]) == {"comctl32.dll"}]
                self.assertEqual(len(comctl32), 1, paths)
                self.assertRegex(comctl32[0].lower(),
                                 r"\\winsxs\\[^\\]*microsoft\.windows\.common-controls_"
                                 r"[^\\]*_6\.0\.[^\\]*\\comctl32\.dll$")
                self.assertRegex(extra[-1], r"^comctl32 \d+\.\d+$")
                self.kdriver.close_window(title)
                self.assertEqual(dialog.wait(30), 0)

    def test_a_dialog_that_cannot_load_a_library_ends_through_its_init_failure(self):
        # (mode, stream, what the stream starts with) for each kind of init failure.
        kinds = (("about", "stdout", "libui init error: uiInit: {dll}.dll"),
                 ("moon", "stdout", "libui init error\n"),
                 ("join_prompt", "stderr",
                  "assertion failed: initialisation of the GUI library did not succeed "
                  "(uiInit: {dll}.dll"))
        for dll in ("comctl32", "ole32"):
            for mode, stream, start in kinds:
                with self.subTest(dll=dll, mode=mode):
                    r = e2e.run_kestrane(mode, env=without(dll))
                    self.assertEqual(r.returncode, 1, (r.stdout, r.stderr))
                    self.assertTrue(getattr(r, stream).startswith(start.format(dll=dll)),
                                    (r.stdout, r.stderr))
                    if start.endswith("\n"):
                        self.assertEqual(r.stdout, start)

    def test_the_tray_runs_without_the_dialog_libraries(self):
        self.start_sim()
        self.start_tray(env=without("comctl32", "ole32"))
        paths, _ = loaded_modules(TRAY_CLASS)
        self.assertIn("quorvane_velacore.exe", names(paths))


def tool(name, *args):
    return subprocess.run([TOOLS + name, *map(str, args)], check=True, capture_output=True,
                          text=True).stdout


def sections(program):
    """{name: (vma, size)} of a PE file's sections."""
    found = {}
    for line in tool("objdump", "-h", program).splitlines():
        m = re.match(r"\s*\d+\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s", line)
        if m:
            found[m[1]] = (int(m[3], 16), int(m[2], 16))
    return found


def debuglink(program):
    """(file name, CRC) of a program's .gnu_debuglink section."""
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "link"
        tool("objcopy", f"--dump-section=.gnu_debuglink={out}", program, Path(tmp) / "copy")
        data = out.read_bytes()
    name = data[:data.index(b"\0")].decode()
    return name, int.from_bytes(data[-4:], "little")


class ShippedProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = [str(p) for p in (e2e.EXE, SYMBOLS) if not p.exists()]
        if missing or not shutil.which(TOOLS + "addr2line"):
            raise RuntimeError(f"not built or no binutils: {missing}")

    def test_page_aligned_without_debug_sections(self):
        found = sections(e2e.EXE)
        self.assertIn(".text", found)
        self.assertEqual([s for s in found if s.startswith(".debug")], [])
        headers = tool("objdump", "-p", e2e.EXE)
        self.assertRegex(headers, r"FileAlignment\s+0*1000\b")
        self.assertRegex(headers, r"SectionAlignment\s+0*1000\b")

    def test_symbols_file_matches_and_names_functions(self):
        name, crc = debuglink(e2e.EXE)
        self.assertEqual(name, SYMBOLS.name)
        self.assertEqual(crc, zlib.crc32(SYMBOLS.read_bytes()))
        addresses = {}
        for line in tool("nm", SYMBOLS).splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[1] in "Tt":
                addresses[parts[2]] = int(parts[0], 16)
        text_start, text_size = sections(e2e.EXE)[".text"]
        # A C++ function of the dialog toolkit and a C function of the tray layer.
        for function, source in (("uiInit", "ui/runtime_win32.cpp"),
                                 ("tray_init", "native/tray_win32.c")):
            with self.subTest(function=function):
                inside = addresses[function] + 8
                self.assertTrue(text_start <= inside < text_start + text_size)
                found, where = tool("addr2line", "-f", "-e", SYMBOLS, hex(inside)).splitlines()
                self.assertEqual(found, function)
                self.assertIn(source, where.replace("\\", "/"))
                self.assertRegex(where, r":\d+")

    def test_package_leaves_the_symbols_beside_the_installer(self):
        if not shutil.which("makensis"):
            self.fail("makensis is missing: run scripts/deps")
        with tempfile.TemporaryDirectory() as out:
            r = subprocess.run([e2e.SOURCE / "scripts" / "package", "--no-build", "--build",
                                e2e.BUILD, "--out", out], capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            # It prints the NSIS installer's path, then the MSI's.
            setup = Path(r.stdout.splitlines()[0].strip())
            version = (e2e.BUILD / "version.txt").read_text().strip()
            beside = setup.parent / f"quorvane_velacore-{version}.debug"
            self.assertTrue(setup.exists())
            self.assertEqual(beside.read_bytes(), SYMBOLS.read_bytes())


if __name__ == "__main__":
    unittest.main()
