"""Processes of a host that may crash in its own code now and then, told apart from
crashes of the module under test. Each run has a working folder of its own, where the
kernel leaves the core of a crash (a core_pattern that pipes cores elsewhere leaves none,
and then nothing can be told); gdb reads the backtrace of every thread. A crash with a
frame of the module on any thread fails at once; one without runs the process again,
from the files it may change as they were before its first run, at most MAX_RETRIES
times, and says so."""
import os
import resource
import shutil
import signal
import subprocess

GDB = "/usr/bin/gdb"
CORE_FRAMES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "core_frames.py")
CORE_PATTERN = "/proc/sys/kernel/core_pattern"
MAX_RETRIES = 3
GDB_TIMEOUT_S = 120


class ProcessError(Exception):
    pass


def _allow_core():
    soft, hard = resource.getrlimit(resource.RLIMIT_CORE)
    resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))


def run_bounded(what, command, env, timeout_s, cwd=None):
    """Runs command in its own process group, in cwd, allowed to dump core there; on
    time-out, or when the test itself is stopped, the whole group is killed."""
    proc = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, errors="replace",
                            start_new_session=True, preexec_fn=_allow_core)
    try:
        output, _ = proc.communicate(timeout=timeout_s)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        output, _ = proc.communicate()
        raise ProcessError(f"{what} did not finish within {timeout_s} s; its output:\n{output}")
    except BaseException:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        raise
    return proc.returncode, output


class CrashTriage:
    """Runs processes in working folders under folder; module is the folder of the code
    under test. crashes_retried counts the runs that died outside it and were run again."""

    def __init__(self, folder, module):
        self.folder = folder
        self.module = module
        self.crashes_retried = 0
        self._processes = 0

    def run(self, what, executable, command, env, timeout_s, changes):
        """(exit code, output) of the first run of command that did not die of a signal.
        A death with a frame of the module under test on any thread, one whose core cannot
        be read, and the last of MAX_RETRIES + 1 deaths in the host's own code raise."""
        before = _Snapshot(os.path.join(self.folder, "before"), changes)
        try:
            for attempt in range(MAX_RETRIES + 1):
                if attempt:
                    before.restore()
                self._processes += 1
                folder = os.path.join(self.folder, f"{self._processes:02d}")
                os.makedirs(folder)
                code, output = run_bounded(what, command, env, timeout_s, cwd=folder)
                if code >= 0:
                    return code, output
                death = f"{what} died of {_signal_name(-code)}"
                threads = _core_threads(executable, folder)
                ours = [f for t in threads for f in t.frames if _lies_in(f.file, self.module)]
                if ours:
                    raise ProcessError(f"{death} with the module under test on the stack "
                                       f"({len(ours)} frames), its threads:\n{_format(threads)}\n"
                                       f"its output:\n{output}")
                if attempt == MAX_RETRIES:
                    raise ProcessError(f"{death} in the host's own code, {attempt + 1} runs in a row; the last "
                                       f"one's threads:\n{_format(threads)}\nits output:\n{output}")
                self.crashes_retried += 1
                print(f"{death} with no frame of the module under test on any thread; its threads:\n"
                      f"{_format(threads)}\nthe host crashed in its own code: {what} runs again "
                      f"(retry {attempt + 1} of {MAX_RETRIES})", flush=True)
        finally:
            before.remove()


class _Snapshot:
    """Copies of files and folders (or the note that they did not exist), to put back."""

    def __init__(self, folder, paths):
        self.folder = folder
        self.paths = list(paths)
        os.makedirs(folder)
        for i, path in enumerate(self.paths):
            if os.path.isdir(path):
                shutil.copytree(path, self._copy(i), symlinks=True)
            elif os.path.exists(path):
                shutil.copy2(path, self._copy(i))

    def _copy(self, i):
        return os.path.join(self.folder, str(i))

    def restore(self):
        for i, path in enumerate(self.paths):
            if os.path.isdir(path):
                shutil.rmtree(path)
            elif os.path.lexists(path):
                os.remove(path)
            copy = self._copy(i)
            if os.path.isdir(copy):
                shutil.copytree(copy, path, symlinks=True)
            elif os.path.exists(copy):
                shutil.copy2(copy, path)

    def remove(self):
        shutil.rmtree(self.folder)


class _Frame:
    def __init__(self, level, pc, file, function):
        self.level, self.pc, self.file, self.function = level, pc, file, function


class _Thread:
    def __init__(self, header):
        self.header, self.frames, self.notes = header, [], []


def _core_threads(executable, folder):
    """Every thread of the core the process left in folder, read with gdb; the core is
    removed after. Raises ProcessError where there is none to read."""
    cores = [name for name in os.listdir(folder) if name == "core" or name.startswith("core.")]
    if not cores:
        with open(CORE_PATTERN) as f:
            pattern = f.read().strip()
        raise ProcessError(f"no core dump in {folder} to tell whose crash it was (the kernel's core_pattern is "
                           f"{pattern!r}; the test needs a plain file name there, such as 'core')")
    core = os.path.join(folder, cores[0])
    try:
        code, output = run_bounded("gdb", [GDB, "-batch", "-nx", "-x", CORE_FRAMES, executable, core],
                                   os.environ, GDB_TIMEOUT_S)
    finally:
        for name in cores:
            os.remove(os.path.join(folder, name))
    threads = []
    for line in output.splitlines():
        if line.startswith("Thread "):
            threads.append(_Thread(line))
        elif line.startswith("frame\t") and threads:
            _, _, level, pc, file, function = line.split("\t", 5)
            threads[-1].frames.append(_Frame(level, pc, file, function))
        elif line.startswith("  (") and threads:
            threads[-1].notes.append(line.strip())
    if code != 0 or not threads or not any(t.frames for t in threads):
        raise ProcessError(f"gdb could not read the core of {executable} (exit code {code}):\n{output}")
    return threads


def _format(threads):
    lines = []
    for n, thread in enumerate(threads):
        lines.append(thread.header + (" (the thread that received the signal)" if n == 0 else ""))
        lines += [f"  {f.level:<4}{f.pc} {f.function}  [{f.file}]" for f in thread.frames]
        lines += ["  " + note for note in thread.notes]
    return "\n".join(lines)


def _lies_in(path, folder):
    if path == "-":
        return False
    folder = os.path.realpath(folder)
    return os.path.commonpath([os.path.realpath(path), folder]) == folder


def _signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return f"signal {number}"
