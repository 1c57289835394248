"""The real ServiceClient and its socket transport (service_probe.exe under Wine) against
qv1-sim: what reaches the service, how bad answers are bounded, and that one connection
carries request after request."""

import http.server
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from qv1sim import SCENARIOS, Listener, Qv1Sim  # noqa: E402

SOURCE = Path(os.environ.get("KESTRANE_SOURCE", Path(__file__).resolve().parents[2]))
BUILD = Path(os.environ.get("KESTRANE_BUILD", SOURCE / "build" / "windows"))
PROBE = BUILD / "test-programs" / "service_probe.exe"
TOKEN = "probe-token-0123456789"
NET = "8056c2e21c000001"
MIB = 1024 * 1024


def work_dir():
    return Path(os.environ["WINEPREFIX"]) / "drive_c" / "kestrane-work"


def run_probe(sim, *steps, endpoints="status,network", port=None, timeout=120):
    """Runs the probe's steps; returns one parsed line per step."""
    args = [str(SOURCE / "scripts" / "wine-run"), str(PROBE), "--port",
            str(port or sim.port), "--token", TOKEN, "--endpoints", endpoints, *steps]
    done = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    out = done.stdout.decode("utf-8", "replace")
    if done.returncode != 0:
        raise AssertionError(f"probe exited {done.returncode}: {out}\n{done.stderr[-2000:]!r}")
    lines = [json.loads(line) for line in out.splitlines() if line.startswith("{")]
    if len(lines) != sum(1 for s in steps if s in ("poll", "post", "delete")):
        raise AssertionError(f"unexpected probe output: {out}")
    return lines


def wait_until(predicate, timeout=15.0, interval=0.05):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() >= deadline:
            return False
        time.sleep(interval)
    return True


class CountingService(http.server.ThreadingHTTPServer):
    """An HTTP/1.1 service on 127.0.0.1 that answers every GET with 200 and counts the
    connections it accepted. With close_after_answer it closes each connection after one
    answer without announcing it, as a service does that drops idle connections."""

    daemon_threads = True

    def __init__(self, close_after_answer=False):
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def setup(self):
                super().setup()
                with service.lock:
                    service.connections += 1

            def do_GET(self):  # noqa: N802
                body = b"[]" if self.path == "/network" else b"{}"
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                self.wfile.flush()
                with service.lock:
                    service.requests += 1
                if close_after_answer:
                    self.close_connection = True

            def log_message(self, *args):
                pass

        self.lock = threading.Lock()
        self.connections = 0
        self.requests = 0
        super().__init__(("127.0.0.1", 0), Handler)
        self.port = self.server_address[1]
        self._thread = threading.Thread(target=self.serve_forever, daemon=True)
        self._thread.start()

    def close(self):
        self.shutdown()
        self.server_close()


class ServiceClientE2E(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not PROBE.exists():
            raise unittest.SkipTest(f"probe not built: {PROBE}")
        if "WINEPREFIX" not in os.environ:
            raise unittest.SkipTest("WINEPREFIX not set (run through scripts/test)")

    def start_sim(self, **kw):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        kw.setdefault("scenario", SCENARIOS / "demo.json")
        sim = Qv1Sim().start(Path(tmp.name) / "One", token=TOKEN, **kw)
        self.addCleanup(sim.stop)
        return sim

    def test_polls_carry_the_auth_header_and_nothing_else_of_ours(self):
        sim = self.start_sim()
        first, second = run_probe(sim, "poll", "poll")
        self.assertTrue(first["online"])
        self.assertTrue(first["changed"])
        demo = json.loads((SCENARIOS / "demo.json").read_text(encoding="utf-8"))
        self.assertEqual(first["snapshot"]["status"]["value"]["address"],
                         demo["status"]["address"])
        self.assertEqual(first["snapshot"]["network"]["type"], "array")
        # The status clock ticks between polls, yet nothing else changed.
        self.assertFalse(second["changed"])
        entries = sim.log()
        self.assertEqual([(e["method"], e["path"]) for e in entries],
                         [("GET", "/status"), ("GET", "/network")] * 2)
        for e in entries:
            self.assertTrue(e["auth_ok"], e)
            # Besides the auth header (which the log leaves out) only what HTTP itself needs.
            names = {h.lower() for h in e["headers"]}
            self.assertLessEqual(names, {"host", "user-agent", "connection"}, e["headers"])
            self.assertEqual(e["headers"]["Host"], f"127.0.0.1:{sim.port}")

    def test_service_only_on_ipv6_is_reached_after_one_offline_poll(self):
        sim = self.start_sim(listen="v6")
        first, second = run_probe(sim, "poll", "poll")
        self.assertFalse(first["online"])
        self.assertTrue(first["has_token"])
        self.assertEqual(first["host"], "::1")
        self.assertTrue(second["online"])
        self.assertEqual({(e["remote_addr"], e["headers"]["Host"]) for e in sim.log()},
                         {("::1", f"[::1]:{sim.port}")})

    def test_post_body_arrives_byte_for_byte_then_delete(self):
        sim = self.start_sim(scenario=SCENARIOS / "fresh.json")
        body = '{ "allowManaged": true, "name": "\u52a0\u5165 \\"q\\"\\n" }'
        (work_dir() / "service-probe-body.json").write_bytes(body.encode("utf-8"))
        self.addCleanup((work_dir() / "service-probe-body.json").unlink, missing_ok=True)
        post, delete = run_probe(sim, "post", "network/" + NET, "service-probe-body.json",
                                 "delete", "network/" + NET)
        self.assertTrue(post["flushed"])
        self.assertTrue(delete["flushed"])
        entries = sim.log()
        self.assertEqual([(e["method"], e["path"], e["status"]) for e in entries],
                         [("POST", "/network/" + NET, 200), ("DELETE", "/network/" + NET, 200)])
        self.assertEqual(entries[0]["body"], body)
        self.assertEqual(int(entries[0]["headers"].get("Content-Length", "-1")),
                         len(body.encode("utf-8")))
        self.assertNotIn("content-type", {h.lower() for h in entries[0]["headers"]})
        self.assertEqual(entries[1]["body"], "")

    def test_answers_over_ten_mebibytes_become_null(self):
        sim = self.start_sim()
        sim.fault(path="/status", huge_bytes=11 * MIB, count=1)
        sim.fault(path="/network", huge_bytes=MIB, count=1)
        (line,) = run_probe(sim, "poll")
        self.assertTrue(line["online"])
        self.assertEqual(line["snapshot"]["status"]["type"], "null")
        self.assertEqual(line["snapshot"]["network"]["type"], "string")
        self.assertEqual(line["snapshot"]["network"]["length"], MIB - 2)

    def test_deeply_nested_answer_becomes_null(self):
        sim = self.start_sim()
        sim.fault(path="/status", nested_depth=100000, count=1)
        (line,) = run_probe(sim, "poll", endpoints="status")
        self.assertTrue(line["online"])
        self.assertEqual(line["snapshot"]["status"]["type"], "null")

    def test_stalled_and_trickling_answers_are_cut_off(self):
        sim = self.start_sim()
        # A body that would take 25 s at this rate, and headers that never come.
        sim.fault(path="/status", huge_bytes=5000, trickle_bytes_per_s=200)
        sim.fault(path="/network", delay_ms=60000)
        (line,) = run_probe(sim, "poll")
        self.assertFalse(line["online"])
        self.assertTrue(line["has_token"])  # no answer is not an error answer
        self.assertNotIn("status", line["snapshot"])
        # Each request ends within about 8 s (5 s for the whole answer, 3 s per wait for
        # data); unbounded, the trickle alone would take 25 s and the stall 60 s.
        print(f"\nstalled poll took {line['ms']} ms", file=sys.stderr)
        self.assertLess(line["ms"], 20000)

    def test_one_connection_carries_every_request_and_a_dropped_one_is_replaced(self):
        # (service closes after each answer, connections expected for three polls of two
        # requests each)
        for close_after_answer, expected in ((False, 1), (True, 6)):
            with self.subTest(close_after_answer=close_after_answer):
                service = CountingService(close_after_answer)
                self.addCleanup(service.close)
                lines = run_probe(None, "poll", "poll", "poll", port=service.port)
                self.assertEqual([line["online"] for line in lines], [True] * 3)
                self.assertEqual(service.requests, 6)
                self.assertEqual(service.connections, expected)

    def test_redirect_is_not_followed(self):
        sim = self.start_sim()
        other = Listener()
        self.addCleanup(other.close)
        sim.fault(path="/status", redirect=f"http://127.0.0.1:{other.port}/steal")
        (line,) = run_probe(sim, "poll", endpoints="status")
        # The probe has ended, so a connection of its own would be queued by now; the
        # listener takes connections in order, so once it has taken one made after the
        # probe's end, it has taken any the probe made.
        with socket.create_connection(("127.0.0.1", other.port)) as marker:
            marker.sendall(b"marker")
        self.assertTrue(wait_until(lambda: b"marker" in other.received))
        self.assertFalse(line["online"])
        # A 302 is an error answer; only 401 and 403 refuse the token.
        self.assertTrue(line["has_token"])
        self.assertEqual(line["error_count"], 1)
        self.assertEqual([e["path"] for e in sim.log()], ["/status"])
        self.assertEqual(other.connections, 1, "only the marker connection")
        self.assertNotIn(TOKEN.encode(), other.received)


if __name__ == "__main__":
    unittest.main(verbosity=2)
