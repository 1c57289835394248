"""The real executable's join prompt and about box, driven from outside as the tray and
the user meet them: the result line on standard output, the exit status, the texts."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import kestrane_e2e as e2e  # noqa: E402

JOIN = "加入网络"
ABOUT = "关于 Kestrane"

class JoinPrompt(e2e.KestraneTestCase):
    def open(self):
        prompt = self.start_window(JOIN, "join_prompt")
        entry = self.kdriver.find_control(JOIN, cls="Edit")
        return prompt, entry

    def ok_enabled(self):
        return self.kdriver.find_control(JOIN, cls="Button", text=" 确定 ").enabled

    def test_ok_hands_the_filtered_id_to_the_tray(self):
        prompt, entry = self.open()
        self.assertFalse(self.ok_enabled())
        self.kdriver.set_text(JOIN, entry.index, "8056 C2E2-1C00:0001 ff")
        self.assertEqual(self.kdriver.get_text(JOIN, entry.index), "8056c2e21c000001")
        self.assertTrue(self.ok_enabled())
        self.kdriver.click(JOIN, " 确定 ")
        self.assertEqual(prompt.wait(30), 0)
        self.assertEqual(prompt.stdout(), "!!!JOIN8056c2e21c000001\n")

    def test_cancel_and_escape_end_without_a_result(self):
        for leave in (lambda: self.kdriver.click(JOIN, " 取消 "),
                      lambda: self.kdriver.key(JOIN, "ESCAPE"),
                      lambda: self.kdriver.close_window(JOIN)):
            prompt, entry = self.open()
            self.kdriver.set_text(JOIN, entry.index, "8056c2e21c000001")
            leave()
            self.assertEqual(prompt.wait(30), 0)
            self.assertEqual(prompt.stdout(), "")


class AboutBox(e2e.KestraneTestCase):
    def test_second_line_names_the_service_version(self):
        for args, line in ((("1.12.2",), "Kestrane 1.12.2"), ((), "Kestrane ???")):
            with self.subTest(args=args):
                about = self.start_window(ABOUT, "about", *args)
                text = self.kdriver.find_control(ABOUT, cls="Edit").text
                self.assertEqual(text.split("\r\n")[:3][1], line)
                self.assertIn("v" + (e2e.BUILD / "version.txt").read_text().strip(), text)
                self.kdriver.click(ABOUT, " 确定 ")
                self.assertEqual(about.wait(30), 0)


if __name__ == "__main__":
    unittest.main()
