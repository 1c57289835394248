"""Start and steer qv1-sim, the substitute Quorvane One service, from Python tests.

    with Qv1Sim().start(data_dir, scenario=SCENARIOS / "demo.json") as sim:
        sim.request("GET", "/status")          # (status, headers, body bytes)
        sim.fault(path="/status", status=500, count=1)
        sim.log()                              # service requests received so far

The program is found through, in this order: $KESTRANE_QV1_SIM (the program itself),
$KESTRANE_NATIVE_BIN/tools/qv1-sim/qv1-sim, $KESTRANE_SOURCE/build/native/tools/qv1-sim/
qv1-sim, and the repository's build/native found from this file.
"""

import atexit
import http.client
import json
import os
import secrets
import selectors
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import weakref
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
SCENARIOS = REPO / "tests" / "fixtures" / "scenarios"
AUTH_HEADER = "X-QV1-Auth"

_running = weakref.WeakSet()


@atexit.register
def _stop_all():
    for sim in list(_running):
        sim.stop()


class SimError(RuntimeError):
    """qv1-sim did not start, or refused a control request."""


def sim_program():
    if os.environ.get("KESTRANE_QV1_SIM"):
        return Path(os.environ["KESTRANE_QV1_SIM"])
    tail = Path("tools") / "qv1-sim" / "qv1-sim"
    if os.environ.get("KESTRANE_NATIVE_BIN"):
        return Path(os.environ["KESTRANE_NATIVE_BIN"]) / tail
    source = Path(os.environ.get("KESTRANE_SOURCE", REPO))
    return source / "build" / "native" / tail


class Qv1Sim:
    """One qv1-sim process. start() returns self, so it works in a with statement."""

    START_TIMEOUT = 10.0

    def __init__(self, program=None):
        self.program = Path(program) if program else sim_program()
        self.proc = None
        self.port = 0
        self.token = None
        self.data_dir = None
        self.listen = "v4"
        self._args = None
        self._scratch = None

    # --- lifetime -------------------------------------------------------------------

    def start(self, data_dir, listen="v4", scenario=None, token=None, port=0, log_file=None,
              port_file=None, token_file=True, delay_ms=0, trickle_bytes_per_s=0):
        """Starts the simulator; scenario is a path or a dict. delay_ms and
        trickle_bytes_per_s make every service answer slow from the first request on (until
        clear_faults). Returns self."""
        if self.proc is not None:
            raise SimError("qv1-sim is already running")
        if not self.program.exists():
            raise SimError(f"qv1-sim not built: {self.program}")
        self._scratch = Path(tempfile.mkdtemp(prefix="qv1sim-"))
        if isinstance(scenario, dict):
            path = self._scratch / "scenario.json"
            path.write_text(json.dumps(scenario), encoding="utf-8")
            scenario = path
        if token is None and not token_file:
            token = secrets.token_hex(12)
        args = ["--data-dir", str(data_dir), "--listen", listen]
        if scenario is not None:
            args += ["--scenario", str(scenario)]
        if token is not None:
            args += ["--token", token]
        if log_file is not None:
            args += ["--log", str(log_file)]
        if port_file is not None:
            args += ["--port-file", port_file]
        if not token_file:
            args.append("--no-token-file")
        if delay_ms:
            args += ["--delay-ms", str(delay_ms)]
        if trickle_bytes_per_s:
            args += ["--trickle-bytes-per-s", str(trickle_bytes_per_s)]
        self.data_dir = Path(data_dir)
        self.listen = listen
        self._args = args
        self._launch(port)
        if token is None:
            token = (self.data_dir / "authtoken.secret").read_text(encoding="utf-8")
        self.token = token
        return self

    def _launch(self, port):
        stderr_path = self._scratch / "stderr.txt"
        # A port just given up can take a moment to be free again on the other address.
        attempts = 1 if port == 0 else 20
        for attempt in range(attempts):
            with open(stderr_path, "wb") as err:
                proc = subprocess.Popen([str(self.program), *self._args, "--port", str(port)],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=err)
            line = self._read_line(proc)
            if line.startswith("qv1-sim listening on port "):
                self.proc = proc
                self.port = int(line.rsplit(" ", 1)[1])
                _running.add(self)
                return
            proc.kill()
            proc.wait()
            proc.stdout.close()
            if attempt + 1 < attempts:
                time.sleep(0.25)
        raise SimError(f"qv1-sim did not start: {stderr_path.read_text(errors='replace').strip()}")

    def _read_line(self, proc):
        deadline = time.monotonic() + self.START_TIMEOUT
        with selectors.DefaultSelector() as sel:
            sel.register(proc.stdout, selectors.EVENT_READ)
            while time.monotonic() < deadline:
                if sel.select(timeout=0.1):
                    return proc.stdout.readline().decode("utf-8", "replace").strip()
                if proc.poll() is not None:
                    return ""
        return ""

    def stop(self):
        """Ends the process (SIGTERM, then SIGKILL); safe to call twice. Returns its exit code."""
        proc, self.proc = self.proc, None
        code = None
        if proc is not None:
            _running.discard(self)
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=3)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            proc.stdout.close()
            code = proc.returncode
        if self._scratch is not None:
            shutil.rmtree(self._scratch, ignore_errors=True)
            self._scratch = None
        return code

    def restart(self, keep_state=True, while_away=None, token=None, new_port=False):
        """Stops and starts again on the same port with the same token (and state), or with
        `token` as a reinstalled service would (written to its token file as at any start),
        on a port of its own choosing with `new_port` (the port file changes).
        While it is away, while_away() runs: a wait until the client has noticed, say."""
        if self.proc is None:
            raise SimError("qv1-sim is not running")
        state = self.state() if keep_state else None
        port, args = self.port, list(self._args)
        if "--token" in args:
            i = args.index("--token")
            del args[i:i + 2]
        args += ["--token", token or self.token]
        self.token = token or self.token
        self.stop()
        if while_away is not None:
            while_away()
        self._scratch = Path(tempfile.mkdtemp(prefix="qv1sim-"))
        if state is not None:
            path = self._scratch / "scenario.json"
            path.write_text(json.dumps(state), encoding="utf-8")
            if "--scenario" in args:
                args[args.index("--scenario") + 1] = str(path)
            else:
                args += ["--scenario", str(path)]
        self._args = args
        self._launch(0 if new_port else port)
        return self

    @property
    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    # --- HTTP -----------------------------------------------------------------------

    @property
    def host(self):
        return "::1" if self.listen == "v6" else "127.0.0.1"

    def request(self, method, path, body=None, token=..., headers=None, host=None, timeout=30):
        """One raw request; returns (status, headers dict, body bytes). token=... uses the
        simulator's token, None sends no auth header. Redirects are not followed."""
        if token is ...:
            token = self.token
        all_headers = dict(headers or {})
        if token is not None:
            all_headers[AUTH_HEADER] = token
        if isinstance(body, str):
            body = body.encode("utf-8")
        conn = http.client.HTTPConnection(host or self.host, self.port, timeout=timeout)
        try:
            conn.request(method, path, body=body, headers=all_headers)
            resp = conn.getresponse()
            return resp.status, dict(resp.getheaders()), resp.read()
        finally:
            conn.close()

    def api(self, method, path, body=None):
        """A service request with the token; returns (status, parsed JSON or None)."""
        status, _, data = self.request(method, path, body)
        try:
            return status, json.loads(data) if data else None
        except ValueError:
            return status, None

    def _control(self, method, path, body=None):
        data = None if body is None else json.dumps(body)
        status, _, reply = self.request(method, "/_sim/" + path, data, token=None)
        value = json.loads(reply) if reply else None
        if status != 200:
            raise SimError(f"{method} /_sim/{path}: {status} {value}")
        return value

    # --- control API ----------------------------------------------------------------

    def log(self, include_control=False):
        """Requests received so far; control requests only when asked for."""
        entries = self._control("GET", "log")
        return entries if include_control else [e for e in entries if not e.get("control")]

    def clear_log(self):
        self._control("POST", "log/clear")

    def state(self):
        return self._control("GET", "state")

    def set_state(self, scenario):
        return self._control("PUT", "state", scenario)

    def fault(self, **rule):
        """Adds a fault rule, e.g. fault(path="/status", status=401, count=1)."""
        return self._control("POST", "fault", rule)

    def faults(self):
        return self._control("GET", "fault")

    def clear_fault(self):
        self._control("POST", "fault/clear")

    def set_clock(self, frozen=None, value=None):
        body = {}
        if frozen is not None:
            body["frozen"] = frozen
        if value is not None:
            body["value"] = value
        return self._control("POST", "clock", body)

    def wait_for_log(self, predicate, timeout=15.0, interval=0.1):
        """Waits until an entry satisfies predicate; returns it, or None at the timeout."""
        deadline = time.monotonic() + timeout
        while True:
            for entry in self.log():
                if predicate(entry):
                    return entry
            if time.monotonic() >= deadline:
                return None
            time.sleep(interval)

    def wait_for_request(self, method, path, timeout=15.0):
        return self.wait_for_log(lambda e: e["method"] == method and e["path"] == path, timeout)


class Listener:
    """A bare TCP listener on 127.0.0.1 that stands where no service should be: it counts the
    connections made to it, keeps what they sent, and sets `connected` at the first."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.connections = 0
        self.received = b""
        self.connected = threading.Event()
        self._stop = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            self.connections += 1
            self.connected.set()
            conn.settimeout(1)
            try:
                self.received += conn.recv(65536)
            except OSError:
                pass
            conn.close()

    def close(self):
        self._stop = True
        self._thread.join()
        self.sock.close()
