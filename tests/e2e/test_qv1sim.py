"""Checks of qv1-sim itself, run natively: the end-to-end suites trust what it answers."""

import http.client
import json
import socket
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from qv1sim import SCENARIOS, Qv1Sim, SimError  # noqa: E402

NET = "8056c2e21c000001"
TOKEN = "s3cret-token-for-tests"


def scenario(**extra):
    base = {"join_delay_ms": 200, "status": {"address": "1122334455", "version": "9.9.9"}}
    base.update(extra)
    return base


class SimTestCase(unittest.TestCase):
    def start(self, **kw):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = Path(tmp.name)
        sim = Qv1Sim().start(self.dir / "One", **kw)
        self.addCleanup(sim.stop)
        return sim

    def wait_status(self, sim, net, wanted, timeout=5.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            status, body = sim.api("GET", "/network/" + net)
            if status == 200 and body["status"] == wanted:
                return body
            time.sleep(0.05)
        self.fail(f"{net} never reached {wanted}")


class TokenAndLog(SimTestCase):
    def test_token_is_required_and_never_logged(self):
        log_file = Path(tempfile.mkdtemp()) / "requests.jsonl"
        self.addCleanup(lambda: log_file.unlink(missing_ok=True))
        sim = self.start(token=TOKEN, log_file=log_file)
        self.assertEqual((self.dir / "One" / "authtoken.secret").read_text(), TOKEN)
        self.assertEqual((self.dir / "One" / "quorvane-one.port").read_text(), str(sim.port))

        self.assertEqual(sim.request("GET", "/status", token=None)[0], 401)
        self.assertEqual(sim.request("GET", "/status", token="wrong")[0], 401)
        self.assertEqual(sim.request("GET", "/no-such-path", token=None)[0], 401)
        status, body = sim.api("GET", "/status")
        self.assertEqual((status, body["address"], body["version"]), (200, "8c1f0b3d57", "2.3.1"))
        # A client that leaks the token into a body must not get it into the log either.
        sim.request("POST", f"/network/{NET}", json.dumps({"oops": TOKEN}))
        sim.request("POST", f"/network/{NET}", b"\xff\xfe{}")

        entries = sim.log()
        self.assertEqual([(e["path"], e["auth_present"], e["auth_ok"], e["status"]) for e in entries], [
            ("/status", False, False, 401),
            ("/status", True, False, 401),
            ("/no-such-path", False, False, 401),
            ("/status", True, True, 200),
            (f"/network/{NET}", True, True, 200),
            (f"/network/{NET}", True, True, 400),
        ])
        self.assertEqual(entries[4]["body"], '{"oops": "<token>"}')
        self.assertEqual(entries[5]["body"], "\ufffd\ufffd{}")
        self.assertNotIn("X-QV1-Auth", entries[3]["headers"])
        self.assertEqual(entries[3]["remote_addr"], "127.0.0.1")
        self.assertTrue(all(e.get("control") for e in sim.log(include_control=True)[len(entries):]))

        sim.clear_log()
        self.assertEqual(sim.log(), [])
        lines = log_file.read_text(encoding="utf-8").splitlines()
        self.assertGreaterEqual(len(lines), len(entries))
        self.assertEqual(json.loads(lines[0])["path"], "/status")
        self.assertNotIn(TOKEN, log_file.read_text(encoding="utf-8"))


class JoinLeavePermissions(SimTestCase):
    CONFIG = {"status": "OK", "name": "lab",
              "assignedAddresses": ["10.1.2.3/24", "203.0.113.9/32"],
              "routes": [{"target": "10.1.2.0/24", "via": None},
                         {"target": "198.51.100.0/24", "via": "10.1.2.1"},
                         {"target": "0.0.0.0/0", "via": "10.1.2.1"}]}

    def shown(self, sim):
        body = sim.api("GET", "/network/" + NET)[1]
        return body["assignedAddresses"], [r["target"] for r in body["routes"]]

    def test_join_becomes_ok_and_permissions_filter(self):
        sim = self.start(scenario=scenario(configs={NET: self.CONFIG}))
        status, body = sim.api("POST", "/network/" + NET.upper(), "{}")
        self.assertEqual((status, body["id"], body["status"], body["assignedAddresses"]),
                         (200, NET, "REQUESTING_CONFIGURATION", []))
        body = self.wait_status(sim, NET, "OK")
        self.assertEqual(body["name"], "lab")
        self.assertEqual(self.shown(sim), (["10.1.2.3/24"], ["10.1.2.0/24"]))

        steps = [
            ({"allowGlobal": True}, (["10.1.2.3/24", "203.0.113.9/32"], ["10.1.2.0/24", "198.51.100.0/24"])),
            ({"allowDefault": True}, (["10.1.2.3/24", "203.0.113.9/32"], ["10.1.2.0/24", "198.51.100.0/24", "0.0.0.0/0"])),
            ({"allowManaged": False}, ([], [])),
            ({"allowManaged": True, "name": "ignored"}, (["10.1.2.3/24", "203.0.113.9/32"], ["10.1.2.0/24", "198.51.100.0/24", "0.0.0.0/0"])),
        ]
        for change, expected in steps:
            with self.subTest(change=change):
                self.assertEqual(sim.api("POST", "/network/" + NET, json.dumps(change))[0], 200)
                self.assertEqual(self.shown(sim), expected)
        self.assertEqual(sim.api("GET", "/network/" + NET)[1]["name"], "lab")

        self.assertEqual(sim.api("DELETE", "/network/" + NET)[0], 200)
        self.assertEqual(sim.api("GET", "/network/" + NET)[0], 404)
        self.assertEqual(sim.api("DELETE", "/network/" + NET)[0], 404)
        self.assertEqual(sim.api("GET", "/network")[1], [])

    def test_joins_ending_other_than_ok_and_bad_requests(self):
        denied, sso = "9999888877776666", "77774444cccc1111"
        sim = self.start(scenario=scenario(configs={
            denied: {"status": "ACCESS_DENIED"},
            sso: {"status": "AUTHENTICATION_REQUIRED", "authenticationURL": "http://127.0.0.1:9/sso"}}))
        for net in (denied, sso):
            self.assertEqual(sim.api("POST", "/network/" + net, "{}")[0], 200)
        self.assertEqual(self.wait_status(sim, denied, "ACCESS_DENIED")["assignedAddresses"], [])
        body = self.wait_status(sim, sso, "AUTHENTICATION_REQUIRED")
        self.assertEqual((body["ssoEnabled"], body["authenticationURL"]), (True, "http://127.0.0.1:9/sso"))
        # Permissions do not overturn the controller's verdict.
        sim.api("POST", "/network/" + denied, '{"allowGlobal":true}')
        self.assertEqual(sim.api("GET", "/network/" + denied)[1]["status"], "ACCESS_DENIED")

        for body, path in [("not json", NET), ("", NET), ("[1,2]", NET), ("{}", "12345"), ("{}", NET + "0")]:
            with self.subTest(body=body, path=path):
                self.assertEqual(sim.api("POST", "/network/" + path, body)[0], 400)
        self.assertEqual(sim.request("PUT", "/status")[0], 405)
        self.assertEqual(sim.request("GET", "/nothing")[0], 404)


class Faults(SimTestCase):
    def test_answer_replacing_faults(self):
        sim = self.start()
        huge = 11 * 1024 * 1024
        cases = [
            ({"status": 204}, 204, b""),
            ({"status": 200}, 200, b""),
            ({"body": "{\"address\": "}, 200, b"{\"address\": "),
            ({"status": 500, "body": "oops"}, 500, b"oops"),
            ({"nested_depth": 3}, 200, b"[[[]]]"),
            ({"redirect": "http://127.0.0.1:1/elsewhere"}, 302, b""),
        ]
        for rule, status, body in cases:
            with self.subTest(rule=rule):
                sim.fault(path="/status", **rule)
                got_status, headers, got_body = sim.request("GET", "/status")
                self.assertEqual((got_status, got_body), (status, body))
        self.assertEqual(headers["Location"], "http://127.0.0.1:1/elsewhere")

        sim.fault(path="/status", huge_bytes=huge)
        _, _, body = sim.request("GET", "/status")
        self.assertEqual(len(body), huge)
        self.assertEqual(len(json.loads(body)), huge - 2)

    def test_count_prefix_and_specificity(self):
        sim = self.start()
        sim.fault(status=500, count=2)
        sim.fault(path="/network", method="POST", status=401)
        self.assertEqual([sim.request("GET", "/status")[0] for _ in range(3)], [500, 500, 200])
        self.assertEqual(sim.request("POST", f"/network/{NET}", "{}")[0], 401)
        self.assertEqual(sim.request("GET", "/network")[0], 200)
        self.assertEqual(sim.api("GET", "/network")[1], [], "a faulted POST must not join")
        self.assertEqual(sim.faults(), [{"path": "/network", "method": "POST", "status": 401}])
        self.assertEqual([e.get("fault", False) for e in sim.log()],
                         [True, True, False, True, False, False])
        sim.clear_fault()
        self.assertEqual(sim.request("POST", f"/network/{NET}", "{}")[0], 200)
        for bad in ({"status": 99}, {"path": "/_sim/log", "status": 500}, {"statuss": 500},
                    {"body": "x", "huge_bytes": 10}, {"count": 3}):
            with self.subTest(bad=bad), self.assertRaises(SimError):
                sim.fault(**bad)

    def test_spoiled_deliveries(self):
        sim = self.start()
        sim.fault(path="/status", delay_ms=300, count=1)
        start = time.monotonic()
        status, body = sim.api("GET", "/status")
        self.assertGreaterEqual(time.monotonic() - start, 0.3)
        self.assertEqual((status, body["address"]), (200, "8c1f0b3d57"))

        sim.fault(path="/network", body="[" + " " * 598 + "]", trickle_bytes_per_s=2000)
        start = time.monotonic()
        status, _, body = sim.request("GET", "/network")
        self.assertGreaterEqual(time.monotonic() - start, 0.25)
        self.assertEqual((status, len(body)), (200, 600))

        # Broken off mid-body: the whole length is announced, ten bytes arrive.
        sim.fault(path="/status", truncate_bytes=10, trickle_bytes_per_s=100)
        with self.assertRaises(http.client.IncompleteRead) as broken:
            sim.request("GET", "/status")
        self.assertEqual(broken.exception.partial, b'{"address"')

    def test_interim_flood(self):
        sim = self.start(token=TOKEN)
        sim.fault(path="/status", interim_flood_ms=60000, count=1)
        head = b"HTTP/1.1 100 Continue\r\n"
        with socket.create_connection(("127.0.0.1", sim.port)) as conn:
            conn.sendall(f"GET /status HTTP/1.1\r\nHost: x\r\nX-QV1-Auth: {TOKEN}\r\n\r\n"
                         .encode())
            got = b""
            while len(got) < 256 * 1024:
                more = conn.recv(65536)
                self.assertTrue(more, "the flood ended early")
                got += more
        # httplib's own interim head (with its headers), then nothing but bare ones.
        self.assertTrue(got.startswith(head))
        rest = got[got.index(b"\r\n\r\n") + 4:]
        self.assertGreater(rest.count(head + b"\r\n"), 8000)
        self.assertTrue((head + b"\r\n").startswith(rest.replace(head + b"\r\n", b"")))
        (entry,) = sim.log()
        self.assertEqual((entry["status"], entry.get("fault")), (100, True))
        # The flood stops with its reader; the service answers the next request.
        self.assertEqual(sim.api("GET", "/status")[0], 200)
        with self.assertRaises(SimError):
            sim.fault(interim_flood_ms=10, status=200)

    def test_slow_from_the_first_request(self):
        sim = self.start(delay_ms=300, trickle_bytes_per_s=4000)
        self.assertEqual(sim.faults(), [{"delay_ms": 300, "trickle_bytes_per_s": 4000}])
        start = time.monotonic()
        status, body = sim.api("GET", "/status")
        self.assertGreaterEqual(time.monotonic() - start, 0.3)
        self.assertEqual((status, body["address"]), (200, "8c1f0b3d57"))
        sim.clear_fault()
        self.assertEqual(sim.faults(), [])
        with self.assertRaises(SimError):
            self.start(delay_ms=-1)


class ClockStateAndLifetime(SimTestCase):
    def test_clock_freezes_and_ticks(self):
        sim = self.start()
        sim.set_clock(frozen=True, value=1000)
        clocks = [sim.api("GET", "/status")[1]["clock"] for _ in range(2)]
        self.assertEqual(clocks, [1000, 1000])
        sim.set_clock(frozen=False)
        deadline = time.monotonic() + 5
        while sim.api("GET", "/status")[1]["clock"] <= 1000 and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertGreater(sim.api("GET", "/status")[1]["clock"], 1000)

    def test_state_round_trip_and_invalid_scenarios(self):
        sim = self.start(scenario=SCENARIOS / "demo.json")
        before = sim.api("GET", "/network")[1]
        sim.set_state(sim.state())
        self.assertEqual(sim.api("GET", "/network")[1], before)
        for bad in ([], {"networks": {}}, {"nets": []}, {"join_delay_ms": -1}, {"configs": {"xyz": {}}}):
            with self.subTest(bad=bad), self.assertRaises(SimError):
                sim.set_state(bad)
        self.assertEqual(sim.api("GET", "/network")[1], before)
        sim.set_state({})
        self.assertEqual(sim.api("GET", "/network")[1], [])

    def test_both_addresses_restart_and_clean_stop(self):
        sim = self.start(listen="both", scenario=scenario(join_delay_ms=0))
        for host in ("127.0.0.1", "::1"):
            self.assertEqual(sim.request("GET", "/status", host=host)[0], 200)
        sim.api("POST", "/network/" + NET, "{}")
        port, token = sim.port, sim.token
        sim.restart()
        self.assertEqual((sim.port, sim.token), (port, token))
        self.assertEqual(sim.api("GET", "/network/" + NET)[1]["status"], "OK")
        self.assertEqual(sim.request("GET", "/status", host="::1")[0], 200)
        # A client holding a kept-alive connection (as the tray does) must not stop SIGTERM
        # from ending the simulator cleanly.
        held = http.client.HTTPConnection("127.0.0.1", sim.port, timeout=10)
        self.addCleanup(held.close)
        held.request("GET", "/status", headers={"X-QV1-Auth": sim.token})
        held.getresponse().read()
        self.assertEqual(sim.stop(), 0)
        self.assertEqual((self.dir / "One" / "quorvane-one.port").read_text(), str(port))


class Scenarios(SimTestCase):
    def test_every_fixture_loads(self):
        for path in sorted(SCENARIOS.glob("*.json")):
            with self.subTest(scenario=path.name):
                sim = self.start(scenario=path)
                self.assertEqual(sim.api("GET", "/network")[0], 200)
                sim.stop()

    def test_demo_has_what_the_demo_shows(self):
        demo = json.loads((SCENARIOS / "demo.json").read_text(encoding="utf-8"))
        nets = demo["networks"]
        configured = [n for n in nets if n["status"] == "OK"]
        self.assertEqual(len(configured), 3)
        self.assertTrue(all(n["assignedAddresses"] and n["routes"] for n in configured))
        self.assertTrue(any(r["via"] is None for n in nets for r in n["routes"]))
        sso = [n for n in nets if n["status"] == "AUTHENTICATION_REQUIRED"]
        self.assertEqual(len(sso), 1)
        self.assertTrue(sso[0]["ssoEnabled"] and sso[0]["authenticationURL"]
                        and sso[0]["authenticationExpiryTime"])
        peers = {p["address"]: p for p in demo["peers"]}
        controller = peers[nets[0]["id"][:10]]
        self.assertTrue(any(p["active"] for p in controller["paths"]))
        self.assertTrue(any(p["address"].startswith(("10.", "192.168.")) for peer in peers.values()
                            for p in peer["paths"]))
        self.assertEqual(len(demo["moons"]), 2)


if __name__ == "__main__":
    unittest.main()
