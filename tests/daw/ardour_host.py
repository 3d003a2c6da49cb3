"""Debian's Ardour 7 as a headless VST 3 or LV2 host: its VST 3 plug-in scanner and its Lua
session host, each run bounded in time, with a private HOME, so that Ardour's plug-in cache
and config are the test's own. A session lists only the VST 3 bundles in that cache, which
holds the one bundle scanned, and the LV2 bundles of LV2_PATH, which names only the bundle
under test and the LV2 vocabularies; where a private mount namespace can be had, the
system's plug-in folders are hidden behind empty ones as well, so that Ardour's own
discovery of other formats loads none of the machine's plug-ins.

Ardour 7.3 itself crashes now and then (heap corruption in its own code, with no plug-in
loaded as well): every Ardour process runs through crash_triage, which runs it again after
a crash without a frame of the module on any thread. Everything Ardour writes stays under
the root folder given, so that test runs side by side do not meet."""
import os
import shutil
import time
import xml.etree.ElementTree as ET

from crash_triage import GDB, CrashTriage, ProcessError, run_bounded

ARDOUR_LIB = "/usr/lib/ardour7"
SCANNER = os.path.join(ARDOUR_LIB, "ardour-vst3-scanner")
LUA_HOST = "/usr/bin/ardour7-lua"
LUA_SESSION = os.path.join(ARDOUR_LIB, "luasession")  # what LUA_HOST executes
HERE = os.path.dirname(os.path.abspath(__file__))

# Folders Ardour searches besides VST3_PATH and the private HOME.
SYSTEM_PLUGIN_DIRS = [
    "/usr/lib/vst3", "/usr/local/lib/vst3",
    "/usr/lib/lv2", "/usr/local/lib/lv2",
    "/usr/lib/ladspa", "/usr/local/lib/ladspa",
    "/usr/lib/lxvst", "/usr/local/lib/lxvst", "/usr/lib/vst", "/usr/local/lib/vst",
]

# Each format's folder variable, which Ardour searches first.
PATH_VARIABLES = {".vst3": "VST3_PATH", ".lv2": "LV2_PATH"}
# The LV2 vocabularies that name the plug-in's class, units and port properties, copied
# beside an LV2 bundle: the system's LV2 folder is hidden with the others.
LV2_VOCABULARIES = ["/usr/lib/lv2/core.lv2", "/usr/lib/lv2/units.lv2", "/usr/lib/lv2/port-props.lv2"]

# Runs inside `unshare --mount`: binds the empty folder ($1) over each folder up to "--",
# then runs the rest.
_HIDE_AND_EXEC = 'e=$1; shift; while [ "$1" != -- ]; do mount --bind "$e" "$1"; shift; done; shift; exec "$@"'


# Ardour takes a plug-in cache entry that is not from a later second than the module as
# stale and silently leaves the plug-in out; a bundle copied just after it was built would
# vanish, so the copy is dated back.
BUNDLE_AGE_S = 60


def installed():
    return all(os.access(p, os.X_OK) for p in (SCANNER, LUA_HOST, LUA_SESSION, GDB))


class Ardour:
    """One private Ardour installation under root: HOME, the folder that VST3_PATH or
    LV2_PATH names, by the bundle's suffix (with a copy of the bundle, and for LV2 of the
    vocabularies), an empty folder to hide the system's plug-in folders, and a working
    folder for each Ardour process (triage, which counts the runs that died in Ardour's own
    code and were run again)."""

    def __init__(self, root, bundle):
        self.root = root
        self.home = os.path.join(root, "home")
        name = os.path.basename(bundle.rstrip("/"))
        suffix = os.path.splitext(name)[1]
        self.plugins = os.path.join(root, suffix[1:])
        self.bundle = os.path.join(self.plugins, name)
        runs = os.path.join(root, "runs")
        empty = os.path.join(root, "empty")
        for d in (self.home, self.plugins, runs, empty):
            os.makedirs(d)
        shutil.copytree(bundle, self.bundle, symlinks=True)
        _date_back(self.bundle, BUNDLE_AGE_S)
        if suffix == ".lv2":
            for vocabulary in LV2_VOCABULARIES:
                shutil.copytree(vocabulary, os.path.join(self.plugins, os.path.basename(vocabulary)))
        self.env = dict(os.environ, HOME=self.home, **{PATH_VARIABLES[suffix]: self.plugins},
                        XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
                        XDG_DATA_HOME=os.path.join(self.home, ".local", "share"))
        self.prefix, self.view = _private_view(empty, self.env)
        self.triage = CrashTriage(runs, self.bundle)

    def scan(self, timeout_s):
        """Scans the bundle into the private cache; returns the attributes of each VST3Info
        record the scanner wrote."""
        env = dict(self.env, LD_LIBRARY_PATH=ARDOUR_LIB)
        cache = os.path.join(self.home, ".cache", "ardour7", "vst")
        code, output = self.triage.run("the scanner", SCANNER, self.prefix + [SCANNER, "-f", self.bundle], env,
                                         timeout_s, [cache])
        if code != 0:
            raise ProcessError(f"the scanner exited with {code}:\n{output}")
        found = []
        for name in sorted(os.listdir(cache)) if os.path.isdir(cache) else []:
            if name.endswith(".v3i"):
                found += [info.attrib for info in ET.parse(os.path.join(cache, name)).iter("VST3Info")]
        return found

    def discovered(self, plugin_type, timeout_s):
        """What Ardour found of one format when it started, as its plug-in manager lists
        it: the attributes of each plug-in, named as in the scanner's records."""
        results = self.run_lua("list_plugins.lua", [plugin_type], timeout_s, changes=[])
        return [{key: results.get(f"plugin.{n}.{key}")
                 for key in ("name", "vendor", "category", "uid", "n_inputs", "n_outputs")}
                for n in range(1, int(results.get("plugins", "0")) + 1)]

    def run_lua(self, script, args, timeout_s, changes):
        """Runs one of the Lua scripts beside this file in a fresh Ardour process, with the
        path of its result file and then args as its arguments; returns the key=value pairs
        of the result file, which the script ends with done=yes. changes lists the files and
        folders the script may write: a run again after a crash starts from them as they
        were before the first."""
        results = os.path.join(self.root, script + ".results")
        code, output = self.triage.run(script, LUA_SESSION,
                                         self.prefix + [LUA_HOST, os.path.join(HERE, script), results] + args,
                                         self.env, timeout_s, [results] + list(changes))
        values = {}
        if os.path.exists(results):
            with open(results) as f:
                values = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        if code != 0 or values.get("done") != "yes":
            raise ProcessError(f"{script} failed (exit code {code}); Ardour's output:\n{output}")
        return values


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
        code, _ = run_bounded("unshare", prefix + ["true"], env, 30)
    except (OSError, ProcessError):
        code = -1
    if code != 0:
        return [], ("no private mount namespace; the system's plug-in folders stay visible: "
                    + " ".join(present))
    return prefix, "hidden: " + " ".join(present)
