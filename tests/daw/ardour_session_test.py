#!/usr/bin/python3
"""Mireline inside Debian's Ardour 7, headless, as a VST 3 or an LV2 plug-in.

Ardour must report the bundle (the VST 3 scanner, or for LV2 Ardour's own discovery at
start-up); a first Ardour process makes a session with a mono track carrying the plug-in,
sets two parameters and saves. The saved session must hold the set values in the plug-in's
state: the VST 3 processor's own state blob, or the LV2 port values. The test then puts a
region of white noise of its own on the track; for VST 3 it also sets Ardour's own copies
of the values in the session file back to the defaults, so that the values can only come
back through the plug-in's state (an LV2 plug-in's state is those port values). A second
process loads the session and bounces the track through the plug-in. The bounce must show
the static phaser's notches where the set center frequency puts them.

With the VST 3 bundle, the factory presets' folder and the renderer given, Ardour must find
a preset in its per-user VST 3 presets folder (~/.vst3/presets, under the private HOME) by
its label, as its preset menu does, and load it into a new session: the saved state must be
the preset file's, and a bounce of the reloaded session must be mireline-render's --preset
render of the same noise, bit for bit once the render's start has settled. The preset is
"Static notch", whose amount 0 stops the sweep, so that the LFO phase Ardour's processing
before the bounce reaches cannot tell them apart.

Ardour crashes in its own code now and then; ardour_host runs such a process again (and
says so), and fails the test at once on a crash with the module on the stack. The last
line but one counts the Ardour processes run again.

Usage: ardour_session_test.py BUNDLE [VST3-PRESETS MIRELINE-RENDER] (BUNDLE mireline.vst3 or
mireline.lv2, VST3-PRESETS a presets folder as hosts search it). Exits 0 when every
check passed, 1 otherwise, and 77 (skipped) where Ardour 7 (or gdb, which reads its cores)
is not installed.
"""
import glob
import math
import os
import shutil
import signal
import struct
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))

import ardour_host  # noqa: E402
import phaser_response  # noqa: E402
import session_state  # noqa: E402
from float_wav import read_float_wav, write_float_wav  # noqa: E402

PLUGIN_NAME = "Corvantine phaser example"
SESSION_NAME = "mireline"
TRACK_NAME = "Phaser"  # as session_common.lua names it
SAMPLE_RATE = 48000
BOUNCE_SECONDS = 4
NOISE_FILE = "noise.wav"  # the track's region, in the session's audio folder
NOISE_PEAK = 0.5
NOISE_SEED = 12
# Amount 0 stops the sweep, so the notches stand still where the center puts them.
SETTINGS = {"Modulation amount": 0.0, "Center frequency": 2000.0}
DEFAULTS = {"Modulation amount": 2.0, "Center frequency": 1000.0}  # what Ardour's copies get
# The processor's state blob in its stored order: rate (left at its default 1 Hz), amount,
# center.
EXPECTED_STATE = (1.0, SETTINGS["Modulation amount"], SETTINGS["Center frequency"])
# Ardour hands normalized values over as 32-bit floats, so a plain value comes back a few
# units in its seventh digit away from the one set (2000 Hz as 2000.0002).
VALUE_TOLERANCE = 1e-6

PRESET = "Static notch"
# The renderer hands the preset's state over before activation, and the DSP takes it with
# its first block, so its 5 ms cutoff smoother glides there from the defaults and sticks
# within 0.1 % some seven time constants later; the plug-in in Ardour had long settled
# when the bounce began. From here on the two are the same bits.
SETTLED_SAMPLES = SAMPLE_RATE // 20
PRESET_FOLDER = os.path.join("Sarovent", "Corvantine phaser example")

SCAN_TIMEOUT_S = 60
SESSION_TIMEOUT_S = 180
MIN_RMS = 0.01
NOTCH_DEPTH_DB = -30.0        # both notches are exact zeros of the static phaser
RESPONSE_TOLERANCE_DB = 0.25  # around the ideal response's band for the tangent's error
RESPONSE_FLOOR_DB = -12.0     # compared where the ideal response lies above this


def near(actual, expected):
    return actual is not None and math.isclose(actual, expected, rel_tol=VALUE_TOLERANCE,
                                               abs_tol=VALUE_TOLERANCE)


class Checks:
    def __init__(self):
        self.passed = self.failed = 0

    def that(self, condition, what, detail=""):
        if condition:
            self.passed += 1
            print(f"ok   {what}")
        else:
            self.failed += 1
            print(f"FAIL {what}" + (f": {detail}" if detail else ""))
        return condition



def check_scan(checks, plugin_format, infos):
    """Ardour's record of the plug-in, or None."""
    ours = [info for info in infos if info.get("name") == PLUGIN_NAME]
    if not checks.that(len(ours) == 1, f"Ardour reports one {plugin_format.name} plug-in named {PLUGIN_NAME!r}",
                       f"it reported {infos}"):
        return None
    info = ours[0]
    checks.that(info.get("vendor") == "Sarovent", "its vendor is Sarovent", str(info.get("vendor")))
    checks.that(info.get("category") == plugin_format.category, f"its category is {plugin_format.category}",
                str(info.get("category")))
    checks.that(info.get("n_inputs") == "1" and info.get("n_outputs") == "1", "it has one input and one output",
                f"{info.get('n_inputs')} in, {info.get('n_outputs')} out")
    return info


def check_parameters(checks, results, when):
    for label, value in SETTINGS.items():
        reported = results.get("param." + label)
        actual = None if reported is None else float(reported)
        checks.that(near(actual, value), f"{when}: Ardour shows {label} = {value}", f"got {actual}")


def white_noise():
    rng = np.random.default_rng(NOISE_SEED)
    return rng.uniform(-NOISE_PEAK, NOISE_PEAK, SAMPLE_RATE * BOUNCE_SECONDS).astype(np.float32)


def put_noise_on_track(session_dir, session_file, noise):
    """What importing the file onto the track would save: the file in the session's one
    audio folder, a region of all of it at the start of the track's playlist."""
    folders = glob.glob(os.path.join(session_dir, "interchange", "*", "audiofiles"))
    if len(folders) != 1:
        raise ValueError(f"the session has {len(folders)} audio folders, not one: {folders}")
    write_float_wav(os.path.join(folders[0], NOISE_FILE), noise, SAMPLE_RATE)
    session_state.add_audio_region(session_file, TRACK_NAME, NOISE_FILE, len(noise), SAMPLE_RATE)


def check_bounce(checks, path, dry, when):
    """The bounce is the noise region through the plug-in, sample for sample in time."""
    if not checks.that(path is not None and os.path.isfile(path), f"{when}: the bounce wrote a file", str(path)):
        return
    rate, samples = read_float_wav(path)
    if not checks.that(rate == SAMPLE_RATE and samples.shape == (len(dry), 1),
                       f"{when}: the bounce is {len(dry)} mono samples at {SAMPLE_RATE} Hz",
                       f"{samples.shape[0]} frames of {samples.shape[1]} channels at {rate} Hz"):
        return
    wet = samples[:, 0].astype(np.float64)
    if not checks.that(np.std(wet) > MIN_RMS, f"{when}: the bounce carries the noise", f"rms {np.std(wet):.3g}"):
        return
    freqs, response = phaser_response.transfer_function(dry.astype(np.float64), wet, rate)
    check_static_phaser(checks, freqs, response, rate, when)


def check_static_phaser(checks, freqs, response, rate, when):
    """Notches and response of the static phaser at the set center, each allowed the
    spread that the tangent's error gives."""
    center = SETTINGS["Center frequency"]
    scales = (1.0 - phaser_response.TAN_ERROR, 1.0, 1.0 + phaser_response.TAN_ERROR)
    bin_hz = freqs[1]
    for low, notch, high in zip(*(phaser_response.static_phaser_notches_hz(center, rate, s) for s in scales)):
        # A window that holds this notch and not the other.
        at, depth = phaser_response.deepest_dip(freqs, response, notch / 1.3, notch * 1.3)
        checks.that(low - bin_hz <= at <= high + bin_hz and depth < NOTCH_DEPTH_DB,
                    f"{when}: a notch below {NOTCH_DEPTH_DB:.0f} dB at {notch:.0f} Hz",
                    f"the deepest point near it is {depth:.1f} dB at {at:.0f} Hz")

    ideal = [phaser_response.decibels(phaser_response.static_phaser_magnitude(freqs, center, rate, s))
             for s in scales]
    lowest = np.minimum.reduce(ideal) - RESPONSE_TOLERANCE_DB
    highest = np.maximum.reduce(ideal) + RESPONSE_TOLERANCE_DB
    measured = phaser_response.decibels(np.abs(response))
    band = (freqs >= 20) & (freqs <= 20000) & (ideal[1] > RESPONSE_FLOOR_DB)
    outside = np.flatnonzero(band & ((measured < lowest) | (measured > highest)))
    k = outside[0] if len(outside) else 0
    checks.that(len(outside) == 0, f"{when}: the response elsewhere is the static phaser's at {center:.0f} Hz",
                f"{measured[k]:.2f} dB at {freqs[k]:.0f} Hz, expected {ideal[1][k]:.2f} dB")


class Vst3:
    name = "VST3"  # as ARDOUR.PluginType names it
    category = "Fx|Modulation"

    @staticmethod
    def scan(ardour):
        return ardour.scan(SCAN_TIMEOUT_S)

    @staticmethod
    def check_saved_state(checks, session_file, info):
        saved_id, chunks = session_state.saved_state(session_file, PLUGIN_NAME)
        checks.that(saved_id == info["uid"], "the session saved a state for the scanned class", f"class {saved_id}")
        blob = chunks.get("Comp")
        if not checks.that(blob is not None and len(blob) == 12, "the session holds the processor's 12-byte state",
                           f"chunks {list(chunks)}" if blob is None else f"{len(blob)} bytes"):
            return
        values = struct.unpack("<3f", blob)
        checks.that(all(near(v, e) for v, e in zip(values, EXPECTED_STATE)),
                    "the state holds rate, amount and center as set", f"got {values}, expected {EXPECTED_STATE}")

    @staticmethod
    def before_reload(session_file):
        # Only the plug-in's own state can bring the set values back once Ardour's copies of
        # them say the defaults.
        session_state.overwrite_host_copies(session_file, PLUGIN_NAME, DEFAULTS)


class Lv2:
    name = "LV2"
    category = "Phaser Plugin"  # lilv's name of the plug-in's class
    # The port values by symbol, in the same order as the VST 3 state: plain values, which
    # Ardour keeps as they were set.
    SYMBOLS = ("rate", "amount", "center")

    @staticmethod
    def scan(ardour):
        return ardour.discovered(Lv2.name, SCAN_TIMEOUT_S)

    @staticmethod
    def check_saved_state(checks, session_file, info):
        uri, ports = session_state.saved_ports(session_file, PLUGIN_NAME)
        checks.that(uri == info["uid"], "the session saved the plug-in Ardour found", f"URI {uri}")
        expected = dict(zip(Lv2.SYMBOLS, EXPECTED_STATE))
        checks.that(ports == expected, "the session holds rate, amount and center exactly as set",
                    f"got {ports}, expected {expected}")

    @staticmethod
    def before_reload(session_file):
        pass  # the port values are all of the plug-in's state: they stay as saved


FORMATS = {".vst3": Vst3, ".lv2": Lv2}


def preset_state(path):
    """The processor state ('Comp' chunk) of a VST 3 preset file."""
    with open(path, "rb") as f:
        data = f.read()
    (list_offset,) = struct.unpack_from("<q", data, 40)
    (count,) = struct.unpack_from("<i", data, list_offset + 4)
    for entry in range(list_offset + 8, list_offset + 8 + 20 * count, 20):
        offset, size = struct.unpack_from("<qq", data, entry + 4)
        if data[entry:entry + 4] == b"Comp":
            return data[offset:offset + size]
    return None


def run_preset(checks, ardour, root, presets, render):
    """A factory preset found and loaded by Ardour, saved, reloaded and bounced."""
    shutil.copytree(presets, os.path.join(ardour.home, ".vst3", "presets"))
    session_dir = os.path.join(root, "preset-session")
    session_file = os.path.join(session_dir, SESSION_NAME + ".ardour")
    results = ardour.run_lua("create_session.lua", [session_dir, SESSION_NAME, Vst3.name, "preset:" + PRESET],
                             SESSION_TIMEOUT_S, changes=[session_dir])
    checks.that(results.get("preset.uri", "").endswith(":" + PRESET),
                f"Ardour finds the preset {PRESET!r} in ~/.vst3/presets", str(results.get("preset.uri")))
    _, chunks = session_state.saved_state(session_file, PLUGIN_NAME)
    expected = preset_state(os.path.join(presets, PRESET_FOLDER, PRESET + ".vstpreset"))
    checks.that(expected is not None and chunks.get("Comp") == expected,
                "the session saved the preset file's processor state", f"{chunks.get('Comp')!r}, file {expected!r}")

    noise = white_noise()
    put_noise_on_track(session_dir, session_file, noise)
    results = ardour.run_lua("reload_session.lua", [session_dir, SESSION_NAME, str(BOUNCE_SECONDS)],
                             SESSION_TIMEOUT_S, changes=[session_dir])
    bounce = results.get("bounce")
    dry = os.path.join(root, "preset-noise.wav")
    rendered = os.path.join(root, "preset-render.wav")
    write_float_wav(dry, noise, SAMPLE_RATE)
    code, output = ardour_host.run_bounded("mireline-render", [render, "-q", dry, "-o", rendered, "--preset", PRESET],
                                           None, SESSION_TIMEOUT_S)
    if not checks.that(code == 0 and bounce and os.path.isfile(bounce), "the bounce and the render were written",
                       output):
        return
    _, by_ardour = read_float_wav(bounce)
    _, by_render = read_float_wav(rendered)
    if not checks.that(by_ardour.shape == by_render.shape, "the bounce is as long as the render",
                       f"{by_ardour.shape} and {by_render.shape}"):
        return
    differ = np.flatnonzero(by_ardour[:, 0].view(np.uint32) != by_render[:, 0].view(np.uint32))
    checks.that(len(differ) == 0 or differ[-1] < SETTLED_SAMPLES,
                f"the bounce with the preset {PRESET!r} is mireline-render's --preset render, bit for bit from "
                f"sample {SETTLED_SAMPLES} on (the render's glide from the defaults ends at sample "
                f"{differ[-1] + 1 if len(differ) else 0})",
                f"{len(differ)} samples differ, from sample {differ[0] if len(differ) else 0} to "
                f"{differ[-1] if len(differ) else 0}, by up to {np.max(np.abs(by_ardour - by_render)):.3g}")


def run(checks, plugin_format, ardour, root):
    info = check_scan(checks, plugin_format, plugin_format.scan(ardour))
    if info is None:
        return
    session_dir = os.path.join(root, "session")
    session_file = os.path.join(session_dir, SESSION_NAME + ".ardour")

    settings = [f"{label}={value!r}" for label, value in SETTINGS.items()]
    results = ardour.run_lua("create_session.lua", [session_dir, SESSION_NAME, plugin_format.name] + settings,
                             SESSION_TIMEOUT_S, changes=[session_dir])
    checks.that(results.get("plugin.maker") == "Sarovent",
                "new session: the track carries the plug-in by Sarovent", str(results.get("plugin.maker")))
    checks.that(results.get("plugin.inputs") == "1" and results.get("plugin.outputs") == "1",
                "new session: the plug-in runs with one input and one output")
    check_parameters(checks, results, "new session")
    plugin_format.check_saved_state(checks, session_file, info)

    noise = white_noise()
    put_noise_on_track(session_dir, session_file, noise)
    plugin_format.before_reload(session_file)
    results = ardour.run_lua("reload_session.lua", [session_dir, SESSION_NAME, str(BOUNCE_SECONDS)] + list(SETTINGS),
                             SESSION_TIMEOUT_S, changes=[session_dir])
    check_parameters(checks, results, "reloaded session")
    check_bounce(checks, results.get("bounce"), noise, "reloaded session")


def main():
    if len(sys.argv) not in (2, 4):
        print(__doc__.strip().split("\n\n")[-1], file=sys.stderr)
        return 2
    bundle = os.path.abspath(sys.argv[1])
    plugin_format = FORMATS.get(os.path.splitext(bundle.rstrip("/"))[1])
    if plugin_format is None:
        print(f"{bundle} is neither a .vst3 nor an .lv2 bundle", file=sys.stderr)
        return 2
    if not ardour_host.installed():
        print(f"SKIP: Ardour 7 or gdb is not installed ({ardour_host.LUA_HOST}, {ardour_host.SCANNER} or "
              f"{ardour_host.GDB} missing); tools/install-deps installs them")
        return 77
    # A stop from outside (CTest's time-out, a developer) still removes the temporary files.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))
    checks = Checks()
    with tempfile.TemporaryDirectory(prefix="mireline-daw-") as root:
        ardour = ardour_host.Ardour(root, bundle)
        print(f"system plug-in folders: {ardour.view}")
        try:
            run(checks, plugin_format, ardour, root)
            if plugin_format is Vst3 and len(sys.argv) == 4:
                run_preset(checks, ardour, root, os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
        except ardour_host.ProcessError as error:
            checks.that(False, "Ardour ran to the end", str(error))
        print(f"Ardour processes run again after a crash in Ardour's own code: {ardour.triage.crashes_retried}")
    print(f"{checks.passed} passed, {checks.failed} failed")
    return 0 if checks.failed == 0 and checks.passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
