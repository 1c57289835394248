"""What the token recovery scenarios share (test_token_recovery.py: a service reinstalled
with a new token while the profile copies hold the old one; test_late_service.py: a service
that starts after the tray).

Where the service's token file is readable by administrators only, as on Windows, the tray
is tray_without_service_access.exe: the tray's own code, whose reads of the token files in
the service directories fail; its elevated copy (the same program, started through the
tray's own path) reads normally and records each of its runs, which the tests count."""

import secrets
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import kestrane_e2e as e2e  # noqa: E402

SCENARIO = e2e.SCENARIOS / "tray-e2e.json"
TRAY_WITHOUT_ACCESS = e2e.TEST_PROGRAMS / "tray_without_service_access.exe"
SERVICE_FILES = ("authtoken.secret", "quorvane-one.port", "quorvane.port")
# A minute of polls, one every 2.5 s.
POLLS_IN_A_MINUTE = 24


def profile_copies():
    local = e2e.profile_dir() / "AppData" / "Local" / "Quorvane"
    return [local / "One" / "authtoken.secret", local / "authtoken.secret"]


def status_polls(sim):
    return [e for e in sim.log() if e["method"] == "GET" and e["path"] == "/status"]


class TokenRecoveryCase(e2e.KestraneTestCase):
    needs = (e2e.EXE, e2e.KDRIVER, TRAY_WITHOUT_ACCESS)

    def setUp(self):
        self.runs_file = e2e.work_dir() / f"elevated-runs-{secrets.token_hex(4)}.txt"
        self.addCleanup(self.runs_file.unlink, missing_ok=True)

    def elevated_runs(self):
        if not self.runs_file.exists():
            return 0
        return len(self.runs_file.read_text(encoding="utf-8").splitlines())

    def start_tray_program(self, program):
        env = {"KESTRANE_ELEVATED_RUNS": e2e.windows_path(self.runs_file)}
        tray = e2e.WindowsProcess(program, env=env)
        self.addCleanup(lambda: (tray.stop(graceful=self.kdriver.tray_close), tray.cleanup()))
        if not self.kdriver.tray_wait(30000):
            self.fail(f"the tray window never appeared; stderr: {tray.stderr()}")
        return tray

    def wait_for_accepted_poll(self, sim, after=0, timeout=40):
        """The polls up to and including the first one the service answered 200 after
        `after` accepted ones."""
        def accepted():
            polls = status_polls(sim)
            ok = [i for i, e in enumerate(polls) if e["status"] == 200]
            return polls[:ok[after] + 1] if len(ok) > after else None
        polls = e2e.wait_until(accepted, timeout=timeout, interval=0.2)
        self.assertIsNotNone(polls, f"no accepted poll; log: {sim.log()}")
        return polls

    def reinstall_with_new_token(self, program):
        sim = self.start_sim(SCENARIO)
        old = sim.token
        for copy in profile_copies():
            copy.parent.mkdir(parents=True, exist_ok=True)
            copy.write_text(old, encoding="utf-8")
        self.start_tray_program(program)
        self.wait_for_accepted_poll(sim)

        new = "reinstalled-" + secrets.token_hex(8)
        sim.restart(token=new)
        polls = self.wait_for_accepted_poll(sim)
        rejected = [e for e in polls if e["status"] != 200]
        print(f"\n{program.name}: {len(rejected)} poll(s) with the old token after the "
              f"service came back", file=sys.stderr)
        # The old token was sent and refused: the service answered. The new one follows
        # within two polls.
        self.assertGreaterEqual(len(rejected), 1, polls)
        self.assertLessEqual(len(rejected), 2, polls)
        self.assertTrue(all(e["status"] == 401 and not e["auth_ok"] for e in rejected))
        self.assertTrue(polls[-1]["auth_ok"])
        for copy in profile_copies():
            self.assertEqual(copy.read_text(encoding="utf-8"), new, copy)
        # Three polls later still one 200 after another and no further copy.
        self.wait_for_accepted_poll(sim, after=3, timeout=30)
        self.assertTrue(all(e["status"] == 200 for e in status_polls(sim)[len(polls):]))
