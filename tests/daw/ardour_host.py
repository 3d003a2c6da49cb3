"""Debian's Ardour 7 as a headless VST 3 host: its plug-in scanner and its Lua session
host, each run bounded in time, with a private HOME, so that Ardour's plug-in cache and
config are the test's own. A session lists only the VST 3 bundles in that cache, which
holds the one bundle scanned; where a private mount namespace can be had, the system's
plug-in folders are hidden behind empty ones as well, so that Ardour's own discovery of
other formats loads none of the machine's plug-ins.

Ardour 7.3 itself crashes now and then (heap corruption in its own code, with no plug-in
loaded as well). Each Ardour process runs in a folder of its own where the kernel leaves
its core; a crash is told apart by the backtrace of every thread: with a frame in the
module under test it fails at once, otherwise the process runs again, at most
MAX_RETRIES times. Everything Ardour writes stays under the root folder given."""
import os
import resource
import shutil
import signal
import subprocess
import time
import xml.etree.ElementTree as ET

ARDOUR_LIB = "/usr/lib/ardour7"
SCANNER = os.path.join(ARDOUR_LIB, "ardour-vst3-scanner")
LUA_HOST = "/usr/bin/ardour7-lua"
LUA_SESSION = os.path.join(ARDOUR_LIB, "luasession")  # what LUA_HOST executes
GDB = "/usr/bin/gdb"
HERE = os.path.dirname(os.path.abspath(__file__))
CORE_FRAMES = os.path.join(HERE, "core_frames.py")
CORE_PATTERN = "/proc/sys/kernel/core_pattern"

# Runs of one Ardour process after a crash in Ardour's own code.
MAX_RETRIES = 3
GDB_TIMEOUT_S = 120

# Folders Ardour searches besides VST3_PATH and the private HOME.
SYSTEM_PLUGIN_DIRS = [
    "/usr/lib/vst3", "/usr/local/lib/vst3",
    "/usr/lib/lv2", "/usr/local/lib/lv2",
    "/usr/lib/ladspa", "/usr/local/lib/ladspa",
    "/usr/lib/lxvst", "/usr/local/lib/lxvst", "/usr/lib/vst", "/usr/local/lib/vst",
]

# Runs inside `unshare --mount`: binds the empty folder ($1) over each folder up to "--",
# then runs the rest.
_HIDE_AND_EXEC = 'e=$1; shift; while [ "$1" != -- ]; do mount --bind "$e" "$1"; shift; done; shift; exec "$@"'


# Ardour takes a plug-in cache entry that is not from a later second than the module as
# stale and silently leaves the plug-in out; a bundle copied just after it was built would
# vanish, so the copy is dated back.
BUNDLE_AGE_S = 60


class ArdourError(Exception):
    pass


def installed():
    return all(os.access(p, os.X_OK) for p in (SCANNER, LUA_HOST, LUA_SESSION, GDB))


def _allow_core():
    soft, hard = resource.getrlimit(resource.RLIMIT_CORE)
    resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))


def _run(what, command, env, timeout_s, cwd=None):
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
        raise ArdourError(f"{what} did not finish within {timeout_s} s; its output:\n{output}")
    except BaseException:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        raise
    return proc.returncode, output


class Ardour:
    """One private Ardour installation under root: HOME, the folder VST3_PATH names (with
    a copy of the bundle), an empty folder to hide the system's plug-in folders, and a
    working folder for each Ardour process. crashes_retried counts the runs that died in
    Ardour's own code and were run again."""

    def __init__(self, root, bundle):
        self.root = root
        self.home = os.path.join(root, "home")
        self.plugins = os.path.join(root, "vst3")
        self.bundle = os.path.join(self.plugins, os.path.basename(bundle.rstrip("/")))
        self.runs = os.path.join(root, "runs")
        empty = os.path.join(root, "empty")
        for d in (self.home, self.plugins, self.runs, empty):
            os.makedirs(d)
        shutil.copytree(bundle, self.bundle, symlinks=True)
        _date_back(self.bundle, BUNDLE_AGE_S)
        self.env = dict(os.environ, HOME=self.home, VST3_PATH=self.plugins,
                        XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
                        XDG_DATA_HOME=os.path.join(self.home, ".local", "share"))
        self.prefix, self.view = _private_view(empty, self.env)
        self.crashes_retried = 0
        self._processes = 0

    def scan(self, timeout_s):
        """Scans the bundle into the private cache; returns the attributes of each VST3Info
        record the scanner wrote."""
        env = dict(self.env, LD_LIBRARY_PATH=ARDOUR_LIB)
        cache = os.path.join(self.home, ".cache", "ardour7", "vst")
        code, output = self._run_ardour("the scanner", SCANNER, [SCANNER, "-f", self.bundle], env, timeout_s,
                                        [cache])
        if code != 0:
            raise ArdourError(f"the scanner exited with {code}:\n{output}")
        found = []
        for name in sorted(os.listdir(cache)) if os.path.isdir(cache) else []:
            if name.endswith(".v3i"):
                found += [info.attrib for info in ET.parse(os.path.join(cache, name)).iter("VST3Info")]
        return found

    def run_lua(self, script, args, timeout_s, changes):
        """Runs one of the Lua scripts beside this file in a fresh Ardour process, with the
        path of its result file and then args as its arguments; returns the key=value pairs
        of the result file, which the script ends with done=yes. changes lists the files and
        folders the script may write: a run again after a crash starts from them as they
        were before the first."""
        results = os.path.join(self.root, script + ".results")
        code, output = self._run_ardour(script, LUA_SESSION, [LUA_HOST, os.path.join(HERE, script), results] + args,
                                        self.env, timeout_s, [results] + list(changes))
        values = {}
        if os.path.exists(results):
            with open(results) as f:
                values = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        if code != 0 or values.get("done") != "yes":
            raise ArdourError(f"{script} failed (exit code {code}); Ardour's output:\n{output}")
        return values

    def _run_ardour(self, what, executable, command, env, timeout_s, changes):
        """(exit code, output) of the first run of command that did not die of a signal.
        A death with a frame of the module under test on any thread, one whose core cannot
        be read, and the last of MAX_RETRIES + 1 deaths in Ardour's own code raise."""
        before = _Snapshot(os.path.join(self.runs, "before"), changes)
        try:
            for attempt in range(MAX_RETRIES + 1):
                if attempt:
                    before.restore()
                self._processes += 1
                folder = os.path.join(self.runs, f"{self._processes:02d}")
                os.makedirs(folder)
                code, output = _run(what, self.prefix + command, env, timeout_s, cwd=folder)
                if code >= 0:
                    return code, output
                death = f"{what} died of {_signal_name(-code)}"
                threads = _core_threads(executable, folder)
                ours = [f for t in threads for f in t.frames if _lies_in(f.file, self.bundle)]
                if ours:
                    raise ArdourError(f"{death} with the module under test on the stack "
                                      f"({len(ours)} frames), its threads:\n{_format(threads)}\n"
                                      f"its output:\n{output}")
                if attempt == MAX_RETRIES:
                    raise ArdourError(f"{death} in Ardour's own code, {attempt + 1} runs in a row; the last "
                                      f"one's threads:\n{_format(threads)}\nits output:\n{output}")
                self.crashes_retried += 1
                print(f"{death} with no frame of the module under test on any thread; its threads:\n"
                      f"{_format(threads)}\nArdour crashed in its own code: {what} runs again "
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
    removed after. Raises ArdourError where there is none to read."""
    cores = [name for name in os.listdir(folder) if name == "core" or name.startswith("core.")]
    if not cores:
        with open(CORE_PATTERN) as f:
            pattern = f.read().strip()
        raise ArdourError(f"no core dump in {folder} to tell whose crash it was (the kernel's core_pattern is "
                          f"{pattern!r}; the test needs a plain file name there, such as 'core')")
    core = os.path.join(folder, cores[0])
    try:
        code, output = _run("gdb", [GDB, "-batch", "-nx", "-x", CORE_FRAMES, executable, core], os.environ,
                            GDB_TIMEOUT_S)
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
        raise ArdourError(f"gdb could not read the core of {executable} (exit code {code}):\n{output}")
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


def _date_back(tree, seconds):
    when = time.time() - seconds
    for folder, _, files in os.walk(tree):
        for path in [folder] + [os.path.join(folder, name) for name in files]:
            os.utime(path, (when, when), follow_symlinks=False)


def _private_view(empty, env):
    """The command prefix that hides the system's plug-in folders, and a note on the view
    the test gets."""
    present = [d for d in SYSTEM_PLUGIN_DIRS if os.path.isdir(d)]
    if not present:
        return [], "no system plug-in folders to hide"
    prefix = ["unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        prefix.append("--map-root-user")
    prefix += ["sh", "-ec", _HIDE_AND_EXEC, "sh", empty] + present + ["--"]
    try:
        code, _ = _run("unshare", prefix + ["true"], env, 30)
    except (OSError, ArdourError):
        code = -1
    if code != 0:
        return [], ("no private mount namespace; the system's plug-in folders stay visible: "
                    + " ".join(present))
    return prefix, "hidden: " + " ".join(present)
