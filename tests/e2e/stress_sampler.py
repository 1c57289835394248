"""stress_sampler.exe (tests/win/programs/stress_sampler.cpp) in its request/answer mode, as
scripts/bench and scripts/soak drive it: one request per line, one answer per line."""
import json
import subprocess

import kestrane_e2e as e2e

SAMPLER = e2e.TEST_PROGRAMS / "stress_sampler.exe"


class Sampler:
    def __init__(self):
        self.proc = subprocess.Popen(["wine", str(SAMPLER)], cwd=e2e.work_dir(),
                                     env=e2e.wine_env(), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, encoding="utf-8")
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("stress_sampler did not start")

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def answer(self):
        return self.proc.stdout.readline().strip()

    def ask(self, line):
        self.send(line)
        return self.answer()

    def sample(self, image):
        """The figures of the process of that file name, or None."""
        answer = self.ask("sample " + image)
        return None if answer == "none" else json.loads(answer)

    def sample_window(self, window_class):
        """The figures of the process that owns a window of that class, or None."""
        answer = self.ask("sample-window " + window_class)
        return None if answer == "none" else json.loads(answer)

    def close(self):
        try:
            self.ask("quit")
        except (BrokenPipeError, OSError):
            pass
        self.proc.wait(10)
