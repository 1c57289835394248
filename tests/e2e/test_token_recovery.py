"""The tray over a service's day under Wine against qv1-sim: a service reinstalled with a new
token while the profile copies hold the old one, and a service that starts after the tray.

Where the service's token file is readable by administrators only, as on Windows, the tray
is tray_without_service_access.exe: the tray's own code, whose reads of the token files in
the service directories fail; its elevated copy (the same program, started through the
tray's own path) reads normally and records each of its runs, which the tests count."""

import secrets
import sys
import time
import unittest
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


class TokenRecovery(e2e.KestraneTestCase):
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

    def test_new_token_with_the_service_directory_readable(self):
        self.reinstall_with_new_token(e2e.EXE)

    def test_new_token_through_one_elevated_copy(self):
        self.reinstall_with_new_token(TRAY_WITHOUT_ACCESS)
        self.assertEqual(self.elevated_runs(), 1)

    def test_a_service_that_keeps_refusing_costs_one_prompt_and_one_more_a_minute_later(self):
        # The profile holds a token from before a reinstall, and the elevated copy brings
        # nothing new: the service's token file is not there for it to read.
        sim = self.start_sim(SCENARIO, token_file=False)
        stale = "stale-" + secrets.token_hex(8)
        for copy in profile_copies():
            copy.parent.mkdir(parents=True, exist_ok=True)
            copy.write_text(stale, encoding="utf-8")
        self.start_tray_program(TRAY_WITHOUT_ACCESS)
        self.assertTrue(e2e.wait_until(lambda: self.elevated_runs() == 1, timeout=30),
                        f"no elevated copy; log: {sim.log()}")
        first = time.monotonic()

        # It brought back only the refused token, so it may run once more, a minute later at
        # the earliest (the service may not have written its new token yet). Meanwhile the
        # tray alternates 127.0.0.1 and ::1 while refused, and the service, listening on the
        # first only, sees every other poll.
        self.assertTrue(e2e.wait_until(lambda: self.elevated_runs() == 2, timeout=150),
                        f"no second copy; log: {sim.log()}")
        gap = time.monotonic() - first
        print(f"\nthe second elevated copy {gap:.1f} s after the first", file=sys.stderr)
        self.assertGreater(gap, 59.5)
        self.assertGreaterEqual(len(status_polls(sim)), POLLS_IN_A_MINUTE // 2 - 1)
        self.assertTrue(all(e["status"] == 401 for e in status_polls(sim)))

        # Reinstalled again, on a new port, and this time the new token is in the profile.
        new = "reinstalled-" + secrets.token_hex(8)

        def put_new_token_in_profile():
            profile_copies()[0].write_text(new, encoding="utf-8")

        sim.restart(token=new, new_port=True, while_away=put_new_token_in_profile)
        polls = self.wait_for_accepted_poll(sim)
        self.assertLessEqual(len(polls), 2, polls)
        self.assertEqual(self.elevated_runs(), 2, "never a third")

    def test_late_service_gets_one_more_elevated_copy(self):
        directory = e2e.service_dir()
        for d in (directory, directory.parent):
            for name in SERVICE_FILES:
                (d / name).unlink(missing_ok=True)
        e2e.remove_profile_token_copies()
        self.addCleanup(e2e.remove_profile_token_copies)

        self.start_tray_program(TRAY_WITHOUT_ACCESS)
        # The copy at start-up finds no service.
        self.assertTrue(e2e.wait_until(lambda: self.elevated_runs() == 1, timeout=30))
        self.assertFalse(any(p.exists() for p in profile_copies()))

        sim = self.start_sim(SCENARIO)
        polls = self.wait_for_accepted_poll(sim)
        self.assertEqual(self.elevated_runs(), 2)
        self.assertTrue(polls[-1]["auth_ok"])

        # A minute of polls later, still connected and no further prompt.
        self.wait_for_accepted_poll(sim, after=POLLS_IN_A_MINUTE, timeout=120)
        self.assertEqual(self.elevated_runs(), 2)


if __name__ == "__main__":
    unittest.main()
