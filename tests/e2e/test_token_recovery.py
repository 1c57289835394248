"""The tray under Wine against qv1-sim when the service is reinstalled with a new token while
the profile copies hold the old one (token_recovery.py says how the elevated copy is
counted; test_late_service.py has the service that starts after the tray)."""

import secrets
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import kestrane_e2e as e2e  # noqa: E402
from token_recovery import (  # noqa: E402
    POLLS_IN_A_MINUTE, SCENARIO, TRAY_WITHOUT_ACCESS, TokenRecoveryCase, profile_copies,
    status_polls)


class TokenRecovery(TokenRecoveryCase):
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


if __name__ == "__main__":
    unittest.main()
