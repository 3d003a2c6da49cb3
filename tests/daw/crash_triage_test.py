#!/usr/bin/python3
"""crash_triage against processes that crash where the test chooses: inside a small
library that stands for the module under test, or in the process's own code.

Usage: crash_triage_test.py FIXTURE_LIBRARY [unittest arguments]. Exits 77 (skipped) where
gdb is missing or the kernel's core_pattern leaves no core in the working folder."""
import os
import sys
import tempfile
import unittest

import crash_triage

FIXTURE = None  # the library's path, from the command line
TIMEOUT_S = 60


def python(code):
    return [sys.executable, "-c", code]


def crash_in_fixture():
    return f"import ctypes; ctypes.CDLL({FIXTURE!r}).crash_fixture_write(None)"


# The process's own death: no frame in the fixture's folder.
CRASH_OUTSIDE = "import os, signal; os.kill(os.getpid(), signal.SIGSEGV)"


class CrashTriageTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.TemporaryDirectory(prefix="mireline-triage-")
        self.work = os.path.join(self.root.name, "work")
        self.log = os.path.join(self.root.name, "log")  # a file the process may change
        os.makedirs(self.work)
        with open(self.log, "w") as f:
            f.write("before\n")
        self.triage = crash_triage.CrashTriage(os.path.join(self.root.name, "runs"), os.path.dirname(FIXTURE))
        os.makedirs(self.triage.folder)

    def tearDown(self):
        self.root.cleanup()

    def run_python(self, code):
        # Each run appends to the log before it does anything else.
        prefix = f"open({self.log!r}, 'a').write('run\\n'); "
        return self.triage.run("the test process", sys.executable, python(prefix + code), os.environ, TIMEOUT_S,
                               [self.log])

    def log_lines(self):
        with open(self.log) as f:
            return f.read().split()

    def test_a_crash_inside_the_module_fails_at_once_with_its_frame(self):
        with self.assertRaises(crash_triage.ProcessError) as raised:
            self.run_python(crash_in_fixture())
        message = str(raised.exception)
        self.assertIn("died of SIGSEGV with the module under test on the stack", message)
        self.assertIn("crash_fixture_write", message)
        self.assertEqual(self.triage.crashes_retried, 0)
        self.assertEqual(self.log_lines(), ["before", "run"])

    def test_a_crash_outside_the_module_runs_again_from_the_files_as_they_were(self):
        marker = os.path.join(self.work, "crashed-once")
        code = (f"import os, signal\nif not os.path.exists({marker!r}):\n"
                f"    open({marker!r}, 'w').close(); os.kill(os.getpid(), signal.SIGSEGV)\n")
        code, output = self.run_python(code)
        self.assertEqual(code, 0, output)
        self.assertEqual(self.triage.crashes_retried, 1)
        self.assertEqual(self.log_lines(), ["before", "run"])  # the crashed run's line is gone

    def test_crashes_outside_the_module_fail_after_the_last_retry(self):
        with self.assertRaises(crash_triage.ProcessError) as raised:
            self.run_python(CRASH_OUTSIDE)
        self.assertIn(f"{crash_triage.MAX_RETRIES + 1} runs in a row", str(raised.exception))
        self.assertEqual(self.triage.crashes_retried, crash_triage.MAX_RETRIES)

    def test_a_clean_exit_is_no_crash(self):
        code, output = self.run_python("import sys; print('hello'); sys.exit(3)")
        self.assertEqual((code, output.strip()), (3, "hello"))
        self.assertEqual(self.triage.crashes_retried, 0)

    def test_the_cores_are_removed_once_read(self):
        with self.assertRaises(crash_triage.ProcessError):
            self.run_python(CRASH_OUTSIDE)
        left = [name for _, _, files in os.walk(self.triage.folder) for name in files if name.startswith("core")]
        self.assertEqual(left, [])


def main():
    global FIXTURE
    if len(sys.argv) < 2:
        print(__doc__.strip().split("\n\n")[-1], file=sys.stderr)
        return 2
    FIXTURE = os.path.abspath(sys.argv.pop(1))
    if not os.access(crash_triage.GDB, os.X_OK):
        print(f"SKIP: {crash_triage.GDB} is missing; tools/install-deps installs it")
        return 77
    with open(crash_triage.CORE_PATTERN) as f:
        pattern = f.read().strip()
    if pattern.startswith("|") or pattern.startswith("/"):
        print(f"SKIP: the kernel's core_pattern {pattern!r} leaves no core in the process's folder")
        return 77
    result = unittest.main(exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
