"""What the end-to-end scenarios share: the Wine prefix and its files, Windows programs run
under Wine (in the foreground or in the background, stopped by PID), the real executable,
`wine reg` helpers, the kdriver wrapper, and a TestCase base that cleans up after itself.

Every Windows program runs as on our users' machines: a Chinese Windows (code pages 936)
whose user is "张三 test", so the profile and %TEMP% hold Chinese and a space (wine_env sets
the locale and user for every run; the prefix must have been made with them).

The environment comes from scripts/test (through ctest): WINEPREFIX and DISPLAY, plus
KESTRANE_BUILD (the Windows build tree) and KESTRANE_SOURCE. By hand:

    export WINEPREFIX=$PWD/build/me-wine; . scripts/wine-env; kestrane_use_zh_cn
    kestrane_start_xvfb; kestrane_prepare_prefix
    KESTRANE_BUILD=$PWD/build/me-win python3 tests/e2e/test_x.py
"""

import os
import re
import shutil
import select
import signal
import subprocess
import tempfile
import threading
import time
import unittest
from dataclasses import dataclass
from functools import lru_cache
from pathlib import Path, PureWindowsPath

from qv1sim import REPO, SCENARIOS, Qv1Sim  # noqa: F401  (re-exported for the scenarios)

SOURCE = Path(os.environ.get("KESTRANE_SOURCE", REPO))
BUILD = Path(os.environ.get("KESTRANE_BUILD", SOURCE / "build" / "windows"))
EXE = BUILD / "bin" / "quorvane_velacore.exe"
TEST_PROGRAMS = BUILD / "test-programs"
KDRIVER = TEST_PROGRAMS / "kdriver.exe"

# The tray's window class, which is also the program's AppUserModelID, as the tray defines it.
TRAY_WINDOW_CLASS = re.search(r'^#define TRAY_WINDOW_CLASS L"([^"]+)"$',
                              (SOURCE / "native" / "tray_window.h").read_text(),
                              re.MULTILINE).group(1)
TRAY_APP_ID = TRAY_WINDOW_CLASS

# The prefix's Windows: its locale, its user and the OEM code page in which Wine's own
# console programs (cmd, reg) write to a file or pipe.
LOCALE = "zh_CN.UTF-8"
USER = "张三 test"
OEM_ENCODING = "gbk"
# Title and button of the standard open-file dialog in that locale.
OPEN_DIALOG = "打开"
OPEN_BUTTON = "打开(&O)"
# The OK button of a message box.
MSGBOX_OK = "确定"

RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
AUTOSTART_VALUE = "QuorvaneUI"


# --- the prefix -----------------------------------------------------------------------


def wine_problem():
    """Why Windows programs cannot run here, or None."""
    if not os.environ.get("WINEPREFIX"):
        return "WINEPREFIX is not set (run through scripts/test, or see kestrane_e2e.py)"
    if not (Path(os.environ["WINEPREFIX"]) / "system.reg").exists():
        return f"no Wine prefix at {os.environ['WINEPREFIX']} (kestrane_prepare_prefix makes one)"
    if not os.environ.get("DISPLAY"):
        return "DISPLAY is not set (kestrane_start_xvfb starts a display)"
    if shutil.which("wine") is None:
        return "wine is not installed (scripts/deps installs it)"
    return None


def prefix():
    return Path(os.environ["WINEPREFIX"])


def drive_c():
    return prefix() / "drive_c"


def service_dir():
    """C:\\ProgramData\\Quorvane\\One on the Linux side (not created here)."""
    return drive_c() / "ProgramData" / "Quorvane" / "One"


def work_dir():
    """The working directory of every Windows program run from here, so that it is on C:."""
    path = drive_c() / "kestrane-work"
    path.mkdir(parents=True, exist_ok=True)
    return path


def wine_env(extra=None):
    env = dict(os.environ)
    env["WINEDEBUG"] = env.get("WINEDEBUG", "-all")
    # Wine's Windows locale comes from LC_ALL (a UTF-8 one, so that the Unix arguments,
    # Chinese titles for kdriver among them, reach UTF-16 intact); USER names the profile.
    env.update(LC_ALL=LOCALE, LANG=LOCALE, USER=USER, LOGNAME=USER)
    env.update(extra or {})
    return env


def windows_path(path):
    """The Windows form of a Linux path: C:\\... inside drive_c, else Z:\\..."""
    path = Path(path).resolve()
    try:
        rest = path.relative_to(drive_c().resolve())
        return str(PureWindowsPath("C:\\", *rest.parts))
    except ValueError:
        return "Z:" + str(path).replace("/", "\\")


def linux_path(win_path):
    """The Linux form of a Windows path in this prefix (C: and Z: only)."""
    p = PureWindowsPath(win_path)
    drive = p.drive.upper()
    parts = p.parts[1:]
    if drive == "C:":
        return drive_c().joinpath(*parts)
    if drive == "Z:":
        return Path("/").joinpath(*parts)
    raise ValueError(f"no Linux path for {win_path}")


@lru_cache(maxsize=None)
def windows_env(name):
    """A variable as Windows programs in this prefix see it (e.g. TEMP, USERPROFILE)."""
    out = run_windows("cmd.exe", "/c", f"echo %{name}%", encoding=OEM_ENCODING).stdout.strip()
    return None if out == f"%{name}%" else out


def temp_dir():
    return linux_path(windows_env("TEMP"))


def profile_dir():
    return linux_path(windows_env("USERPROFILE"))


def downloads_dir():
    """The profile's 下载 folder, where our users' files come from (made when missing)."""
    path = profile_dir() / "下载"
    path.mkdir(parents=True, exist_ok=True)
    return path


def files_dir(prefix):
    """A new folder named in Chinese with a space, below downloads_dir(), for a test's own
    files; the caller removes it."""
    return Path(tempfile.mkdtemp(prefix=prefix, dir=downloads_dir()))


# --- running Windows programs -------------------------------------------------------


def run_windows(program, *args, timeout=60, input=None, env=None, encoding="utf-8", cwd=None):
    """Runs a Windows program to its end; stdout and stderr come back as text, decoded as
    `encoding` (ours write UTF-8; Wine's cmd and reg write OEM_ENCODING).

    The streams go to files, not pipes: when this program is the one that brings up Wine's
    own background processes (services.exe and friends after a fresh wineserver), those
    inherit its streams and would hold a pipe open long after the program has ended."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.run(["wine", str(program), *map(str, args)], cwd=cwd or work_dir(),
                              env=wine_env(env), input=input.encode() if input else None,
                              stdin=None if input else subprocess.DEVNULL,
                              stdout=out, stderr=err, timeout=timeout)
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(
            proc.args, proc.returncode, out.read().decode(encoding, "replace"),
            err.read().decode(encoding, "replace"))


class WindowsProcess:
    """A Windows program running in the background under Wine. `wine` execs into the
    program's own process, so the PID is the program's and stop() ends exactly it."""

    def __init__(self, program, *args, env=None, cwd=None):
        self._dir = Path(tempfile.mkdtemp(prefix="kestrane-proc-"))
        self._out = open(self._dir / "stdout", "wb")
        self._err = open(self._dir / "stderr", "wb")
        self.proc = subprocess.Popen(["wine", str(program), *map(str, args)], cwd=cwd or work_dir(),
                                     env=wine_env(env), stdin=subprocess.DEVNULL,
                                     stdout=self._out, stderr=self._err)
        self.pid = self.proc.pid

    @property
    def running(self):
        return self.proc.poll() is None

    def wait(self, timeout):
        """The exit code, or None if it still runs after timeout seconds."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def stdout(self):
        return (self._dir / "stdout").read_bytes().decode("utf-8", "replace")

    def stderr(self):
        return (self._dir / "stderr").read_bytes().decode("utf-8", "replace")

    def wait_for_output(self, text, timeout=15.0):
        """Waits until stdout contains text; True when it did."""
        deadline = time.monotonic() + timeout
        while text not in self.stdout():
            if not self.running or time.monotonic() >= deadline:
                return text in self.stdout()
            time.sleep(0.1)
        return True

    def stop(self, graceful=None, timeout=5.0):
        """Ends the process: graceful() first if given (e.g. a WM_CLOSE through kdriver),
        then SIGTERM, then SIGKILL. Returns the exit code (negative for a signal)."""
        if self.running and graceful is not None:
            graceful()
            self.wait(timeout)
        for sig in (signal.SIGTERM, signal.SIGKILL):
            if not self.running:
                break
            self.proc.send_signal(sig)
            self.wait(timeout)
        self.proc.wait()
        self.close()
        return self.proc.returncode

    def close(self):
        for f in (self._out, self._err):
            if not f.closed:
                f.close()

    def cleanup(self):
        self.stop()
        shutil.rmtree(self._dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()


def start_kestrane(*args, env=None, cwd=None):
    """The real executable in the background (no argument = the tray); `cwd` is a Linux
    folder (by default work_dir(), on C:)."""
    return WindowsProcess(EXE, *args, env=env, cwd=cwd)


def run_kestrane(*args, timeout=60, input=None, env=None, cwd=None):
    return run_windows(EXE, *args, timeout=timeout, input=input, env=env, cwd=cwd)


# --- registry -----------------------------------------------------------------------

_REG_LINE = re.compile(r"^ {4}(.*?) {4}(REG_[A-Z_]+)(?: {4}(.*))?$")


def reg_values(key):
    """{name: (type, data)} of a key's values; None when the key does not exist."""
    result = run_windows("reg", "query", key, encoding=OEM_ENCODING)
    if result.returncode != 0:
        return None
    values = {}
    for line in result.stdout.splitlines():
        m = _REG_LINE.match(line.rstrip("\r"))
        if m:
            values[m.group(1)] = (m.group(2), m.group(3) or "")
    return values


def reg_query(key, value):
    """A value's data as text, or None when it is missing."""
    values = reg_values(key) or {}
    return values[value][1] if value in values else None


def reg_add(key, value, data, type_="REG_SZ"):
    return run_windows("reg", "add", key, "/v", value, "/t", type_, "/d", data, "/f").returncode == 0


def reg_delete(key, value=None):
    args = ["reg", "delete", key] + (["/v", value] if value is not None else []) + ["/f"]
    return run_windows(*args).returncode == 0


# --- kdriver ------------------------------------------------------------------------


class KDriverError(AssertionError):
    pass


@dataclass
class DriverResult:
    returncode: int
    data: bytes  # stdout as written, line ends untouched
    stderr: str

    @property
    def stdout(self):
        return self.data.decode("utf-8", "replace")


@dataclass
class Control:
    index: int
    cls: str
    id: int
    enabled: bool
    visible: bool
    text: str


def _unescape(text):
    return re.sub(r"\\(.)", lambda m: {"t": "\t", "n": "\n", "r": "\r"}.get(m.group(1), m.group(1)), text)


class Watch:
    """A process that the driver holds from the moment it was asked to watch it."""

    def __init__(self, driver, number):
        self._driver, self._number = driver, number

    def exit_code(self, timeout=90):
        """The watched process's exit code once it has ended; KDriverError if it has not
        ended within timeout seconds."""
        out = self._driver.run("watch-exit", self._number, int(timeout * 1000)).stdout
        return int(out)


@dataclass
class MenuEntry:
    id: int
    depth: int
    kind: str  # "entry", "submenu" or "separator"
    checked: bool
    disabled: bool
    text: str


def shown_text(text):
    """A menu text as a reader takes it in: runs of spaces and tabs as one space, none at the
    ends ("网络 ID:\t\t  1111111111111111" is "网络 ID: 1111111111111111")."""
    return " ".join(text.split())


class TrayMenu(list):
    """The tray's popup menu as kdriver read it back: MenuEntry in menu order, each submenu
    followed by its children (one level deeper). Texts are matched as shown_text gives them."""

    def find(self, text, under=None):
        scope = self if under is None else self.children(under)
        return [e for e in scope if e.kind != "separator" and shown_text(e.text) == text]

    def has(self, text, under=None):
        try:
            return bool(self.find(text, under))
        except KDriverError:  # no such submenu
            return False

    def entry(self, text, under=None):
        """The one entry (or submenu) shown as `text`, at any depth or within the submenu
        `under`."""
        found = self.find(text, under)
        if len(found) != 1:
            raise KDriverError(f"{len(found)} menu entries {text!r} (under {under!r}) in "
                               f"{self.texts()}")
        return found[0]

    def command(self, text, under=None):
        """The command number that choosing that entry posts to the tray's window."""
        return self.entry(text, under).id

    def children(self, submenu_text):
        """Every entry below the submenu shown as that text, at any depth."""
        for i, e in enumerate(self):
            if e.kind == "submenu" and shown_text(e.text) == submenu_text:
                out = TrayMenu()
                for child in self[i + 1:]:
                    if child.depth <= e.depth:
                        break
                    out.append(child)
                return out
        raise KDriverError(f"no submenu {submenu_text!r} in {self.texts()}")

    def texts(self):
        return ["  " * e.depth + shown_text(e.text) for e in self if e.kind != "separator"]


def _escape(arg):
    return (str(arg).replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
            .replace("\r", "\\r"))


class KDriver:
    """One long-lived kdriver ("kdriver serve") that takes a command per line and answers
    each, so a look at a window costs a message, not a Wine process start. Failures raise
    KDriverError with kdriver's reason, except in the calls that answer a yes/no question.

    Only starting is retried: a driver that gives no "pong" to its first command is ended
    and started again. An answer from a running driver is taken as it is."""

    START_ATTEMPTS = 3
    START_TIMEOUT = 60

    def __init__(self, exe=KDRIVER):
        self.exe = Path(exe)
        self.proc = None
        self._buffer = b""
        self._lock = threading.Lock()
        self._stderr = None

    def start(self):
        problems = []
        for _ in range(self.START_ATTEMPTS):
            self._stderr = tempfile.TemporaryFile()
            self.proc = subprocess.Popen(["wine", str(self.exe), "serve"], cwd=work_dir(),
                                         env=wine_env(), stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=self._stderr)
            self._buffer = b""
            try:
                if self._call(("ping",), self.START_TIMEOUT).stdout == "pong\n":
                    return self
                problems.append("no pong")
            except KDriverError as e:
                problems.append(str(e))
            self.close()
        raise KDriverError(f"kdriver serve did not start: {problems}")

    def close(self):
        proc, self.proc = self.proc, None
        if proc is None:
            return
        try:
            proc.stdin.close()
            proc.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            pass
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stdout.close()
        if self._stderr is not None:
            self._stderr.close()
            self._stderr = None

    def _fill(self, deadline):
        """Reads what kdriver has written so far into the buffer, waiting up to deadline."""
        fd = self.proc.stdout.fileno()
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise KDriverError("kdriver gave no answer in time")
        chunk = os.read(fd, 65536)
        if not chunk:
            raise KDriverError(f"kdriver ended (exit {self.proc.wait()})")
        self._buffer += chunk

    def _read(self, size, deadline):
        while len(self._buffer) < size:
            self._fill(deadline)
        data, self._buffer = self._buffer[:size], self._buffer[size:]
        return data

    def _read_line(self, deadline):
        while b"\n" not in self._buffer:
            self._fill(deadline)
        line, self._buffer = self._buffer.split(b"\n", 1)
        return line

    def _call(self, args, timeout):
        if self.proc is None:
            self.start()  # the first command, or the first after a driver was given up
        line = "\t".join(_escape(a) for a in args) + "\n"
        try:
            self.proc.stdin.write(line.encode("utf-8"))
            self.proc.stdin.flush()
        except OSError as e:
            raise KDriverError(f"kdriver does not take commands: {e}") from e
        deadline = time.monotonic() + timeout
        header = self._read_line(deadline).decode("ascii", "replace").split()
        if len(header) != 3 or not all(h.lstrip("-").isdigit() for h in header):
            raise KDriverError(f"kdriver answered {header!r}")
        code, out_size, err_size = map(int, header)
        out = self._read(out_size, deadline)
        err = self._read(err_size, deadline)
        return DriverResult(code, out, err.decode("utf-8", "replace"))

    def run(self, *args, check=True, timeout=None):
        """One command. Commands that wait are given their own wait plus half a minute."""
        if timeout is None:
            timeout = 60 + max((int(a) / 1000 for a in args[1:] if str(a).isdigit()), default=0)
        with self._lock:
            try:
                result = self._call(args, timeout)
            except KDriverError:
                # Its state is unknown now: the next command gets a new driver.
                self.close()
                raise
        if check and result.returncode != 0:
            raise KDriverError(f"kdriver {' '.join(map(str, args))}: exit {result.returncode}, "
                               f"{result.stderr.strip()!r}")
        return result

    def _yes(self, *args):
        """kdriver's answer: exit 0 is yes; exit 1 with its "no" or its own failure line is
        no."""
        result = self.run(*args, check=False)
        if result.returncode == 0:
            return True
        if result.returncode == 1 and (result.stdout.strip() == "no"
                                       or "kdriver: " in result.stderr):
            return False
        raise KDriverError(f"kdriver {' '.join(map(str, args))} gave no answer: "
                           f"exit {result.returncode}, stderr {result.stderr.strip()!r}")

    def tray_menu(self):
        """The tray's popup menu as it is now, read back from its window."""
        menu = TrayMenu()
        for line in self.run("tray-menu").stdout.split("\n"):
            if line:
                id_, depth, kind, flags, text = line.split("\t", 4)
                menu.append(MenuEntry(int(id_), int(depth), kind, "c" in flags, "d" in flags,
                                      _unescape(text)))
        return menu

    def processes(self, exe_name):
        """The IDs of the running Windows processes of that file name."""
        return [int(p) for p in self.run("processes", exe_name).stdout.split()]

    # tray
    def tray_command(self, number):
        self.run("tray-command", number)

    def tray_window(self):
        return self._yes("tray-window")

    def tray_wait(self, timeout_ms=15000):
        return self._yes("tray-wait", timeout_ms)

    def tray_tip(self):
        """The tray's tooltip (its hidden window carries it as its title)."""
        return self.run("tray-tip").stdout

    def setting_change(self, area):
        """Broadcasts WM_SETTINGCHANGE for `area` to every top-level window, as Windows does."""
        self.run("setting-change", area)

    def tray_close(self):
        return self._yes("tray-close")

    def tray_key_menu(self, x, y):
        """Opens the tray's menu as the keyboard does, anchored at (x, y), and closes it with
        Esc; the popup's rectangle (left, top, right, bottom)."""
        return tuple(int(v) for v in self.run("tray-key-menu", x, y).stdout.split())

    def end_session(self, title=None):
        """WM_QUERYENDSESSION to the tray (or the window of that title), then WM_ENDSESSION
        posted; the query's answer."""
        return int(self.run("end-session", *([title] if title else [])).stdout)

    def query_end_session(self):
        """WM_QUERYENDSESSION sent to the tray; its answer, once the tray has given it."""
        return int(self.run("query-end-session").stdout)

    def post_end_session(self):
        """WM_ENDSESSION posted to the tray, as after a query every window answered yes."""
        self.run("post-end-session")

    def tray_send_command(self, number):
        """The menu command sent (not posted): its action has run when this returns."""
        self.run("tray-send-command", number)

    def tray_post(self, message, wparam=0, lparam=0):
        """Posts a message to the tray's window, as Windows would."""
        self.run("tray-post", message, wparam, lparam)

    def tray_hold_refresh(self):
        """Suspends the tray's refresh thread until the tray ends."""
        self.run("tray-hold-refresh")

    def shell_start(self):
        """A stand-in notification area in the driver that logs every icon call; the driver
        keeps it until it ends."""
        self.run("shell-start")

    def shell_log(self):
        """The stand-in's calls so far, as (NIM name, window in hex) pairs."""
        return [tuple(line.split(" ")) for line in self.run("shell-log").stdout.splitlines()]

    # clipboard
    def clipboard_get(self):
        """The clipboard's text, or None when it holds none."""
        result = self.run("clipboard-get", check=False)
        return result.stdout if result.returncode == 0 else None

    def clipboard_set(self, text):
        self.run("clipboard-set", text)

    def clipboard_seq(self):
        """The clipboard's change count, read without opening the clipboard."""
        return int(self.run("clipboard-seq").stdout)

    def wait_clipboard(self, since, timeout=15):
        """The clipboard's text once it has changed after change count `since` (take it
        before the copy), or None. The clipboard is not opened before it has changed: a
        program that finds it held by someone else may not copy at all."""
        if not wait_until(lambda: self.clipboard_seq() != since, timeout=timeout):
            return None
        # The copier may still hold it open for a moment.
        return wait_until(self.clipboard_get, timeout=5)

    # windows
    def list_windows(self):
        return [_unescape(t) for t in self.run("list-windows").stdout.splitlines()]

    def window_exists(self, title):
        return self._yes("window-exists", title)

    def wait_window(self, title, timeout_ms=15000):
        return self._yes("wait-window", title, timeout_ms)

    def wait_gone(self, title, timeout_ms=15000):
        return self._yes("wait-gone", title, timeout_ms)

    def watch_exit(self, title):
        """Holds the process that owns the window: call .exit_code() on the result once it
        should have ended."""
        return Watch(self, int(self.run("watch", title).stdout))

    def controls(self, title):
        out = []
        for line in self.run("controls", title).stdout.split("\n"):
            if line:
                index, cls, id_, enabled, visible, text = line.split("\t", 5)
                out.append(Control(int(index), cls, int(id_), enabled == "1", visible == "1",
                                   _unescape(text)))
        return out

    def find_control(self, title, cls=None, text=None, nth=0):
        """The nth control of that class (case-insensitive) and/or exact text."""
        found = [c for c in self.controls(title)
                 if (cls is None or c.cls.lower() == cls.lower()) and (text is None or c.text == text)]
        if len(found) <= nth:
            raise KDriverError(f"no control cls={cls} text={text!r} #{nth} in {title!r}")
        return found[nth]

    def get_text(self, title, index):
        return self.run("get-text", title, index).stdout

    def set_text(self, title, index, text):
        self.run("set-text", title, index, text)

    def click(self, title, button_text):
        self.run("click", title, button_text)

    def close_window(self, title):
        self.run("close-window", title)

    def key(self, title, vk):
        self.run("key", title, vk)

    def acc_names(self, title):
        """(control index, class, caption, accessible name) of every control of the window
        that can take the focus, as a screen reader reads the name from outside."""
        return [tuple(_unescape(f) if i else int(f) for i, f in enumerate(line.split("\t", 3)))
                for line in self.run("acc-names", title).stdout.split("\n") if line]

    def focus(self, title):
        """(control index, class, caption, accessible name) of the control that has the
        focus of the window's thread, or None."""
        line = self.run("focus", title).stdout.rstrip("\n")
        if line == "none":
            return None
        return tuple(_unescape(f) if i else int(f) for i, f in enumerate(line.split("\t", 3)))

    def focus_to(self, title, index):
        self.run("focus-to", title, index)

    def foreground(self):
        """The title of the window in front, "" when there is none."""
        return _unescape(self.run("foreground").stdout.rstrip("\n"))

    def minimize(self, title):
        self.run("minimize", title)

    def show_state(self, title):
        """"minimized", "shown" or "hidden"."""
        return self.run("show-state", title).stdout.strip()


# --- the base of the scenarios --------------------------------------------------------


def wait_until(predicate, timeout=15.0, interval=0.1):
    """Polls predicate until it gives a true value, which is returned (else None)."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value or None
        time.sleep(interval)


def remove_profile_token_copies():
    local = profile_dir() / "AppData" / "Local" / "Quorvane"
    for path in (local / "One" / "authtoken.secret", local / "authtoken.secret"):
        path.unlink(missing_ok=True)


class KestraneTestCase(unittest.TestCase):
    """Fails (rather than skips) without Wine: an end-to-end run that tested nothing must
    not look green. Everything started through these helpers is stopped, and the files
    they wrote are removed, when the test ends."""

    needs = (EXE, KDRIVER)

    @classmethod
    def setUpClass(cls):
        problem = wine_problem()
        missing = [str(p) for p in cls.needs if not Path(p).exists()]
        if problem or missing:
            raise RuntimeError(problem or f"not built: {', '.join(missing)}")
        cls.kdriver = KDriver().start()
        cls.addClassCleanup(cls.kdriver.close)

    def start_sim(self, scenario=None, **kw):
        """qv1-sim with its port file and token in the prefix's service directory. Token
        copies in the profile are removed first (and afterwards): they win over the service
        directory, and a copy left by an earlier run holds another simulator's token."""
        remove_profile_token_copies()
        self.addCleanup(remove_profile_token_copies)
        directory = service_dir()
        made = [p for p in (directory, directory.parent) if not p.exists()]
        sim = Qv1Sim().start(directory, scenario=scenario, **kw)
        self.addCleanup(self._remove_service_files, directory, made, kw.get("port_file"))
        self.addCleanup(sim.stop)
        return sim

    @staticmethod
    def _remove_service_files(directory, made, port_file):
        for name in ("authtoken.secret", port_file or "quorvane-one.port"):
            (directory / name).unlink(missing_ok=True)
        for d in made:
            try:
                d.rmdir()
            except OSError:
                pass

    def start_window(self, title, *args, env=None, timeout_ms=30000):
        """The executable in a dialog mode, stopped at the end of the test, once its window
        has appeared; otherwise the test fails with what there is to see."""
        process = start_kestrane(*args, env=env)
        self.addCleanup(process.cleanup)
        if not self.kdriver.wait_window(title, timeout_ms):
            state = "still running" if process.running else f"exited with {process.wait(0)}"
            self.fail(f"no window {title!r} after {timeout_ms} ms; the process is {state}; "
                      f"stderr: {process.stderr()!r}; windows: {self.kdriver.list_windows()}")
        return process

    def wait_menu(self, predicate, timeout=20):
        """Reads the tray's menu back until predicate(menu) holds, and returns that menu:
        the command numbers in it are those the tray has now."""
        seen = []

        def matching():
            seen[:] = [self.kdriver.tray_menu()]
            return seen[0] if predicate(seen[0]) else None
        menu = wait_until(matching, timeout=timeout, interval=0.2)
        self.assertIsNotNone(menu, f"the menu never matched; last read: "
                                   f"{seen[0].texts() if seen else None}")
        return menu

    def start_tray(self, *args, env=None, wait=True, cwd=None):
        """The tray in the background, stopped at the end with WM_CLOSE, then signals."""
        tray = start_kestrane(*args, env=env, cwd=cwd)
        self.addCleanup(lambda: (tray.stop(graceful=self.kdriver.tray_close), tray.cleanup()))
        if wait and not self.kdriver.tray_wait():
            self.fail(f"the tray window never appeared; stderr: {tray.stderr()}")
        return tray
