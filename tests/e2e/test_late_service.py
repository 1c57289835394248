"""The tray under Wine against qv1-sim when the service starts after the tray: the elevated
copy at start-up finds nothing, one more follows once the service is there, and none after
that (token_recovery.py says how the elevated copy is counted)."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import kestrane_e2e as e2e  # noqa: E402
from token_recovery import (  # noqa: E402
    POLLS_IN_A_MINUTE, SCENARIO, SERVICE_FILES, TRAY_WITHOUT_ACCESS, TokenRecoveryCase,
    profile_copies)


class LateService(TokenRecoveryCase):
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
