#!/usr/bin/python3
"""The LV2 bundle in LV2 tools that others wrote.

serdi must parse both Turtle files and sord_validate (through lv2_validate, with the LV2
vocabularies) find no error in them; lilv's lv2info must list the plug-in and its five
ports as intended, and the factory presets; lilv's lv2apply must render a noise file
through it into the very bytes that mireline-render writes through the VST 3 module at the
same settings (all but the PEAK chunk, with its time of writing, that mireline-render
leaves out); each preset, loaded through lilv's state API as lilv hosts load one
(lv2_preset_render), must render the samples mireline-render's --preset gives.

Usage: lv2_hosts_test.py LV2_BUNDLE MIRELINE_RENDER LV2_PRESET_RENDER. Exits 0 when every
check passed, 1 otherwise, and 77 (skipped) where lilv's tools are not installed.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))

from float_wav import read_float_wav, write_float_wav  # noqa: E402

URI = "https://www.sarovent.example/lv2/mireline"
LV2 = "http://lv2plug.in/ns/lv2core#"
UNITS = "http://lv2plug.in/ns/extensions/units#"
LOGARITHMIC = "http://lv2plug.in/ns/ext/port-props#logarithmic"
# What hosts must see, port by port: symbol, name, short name, minimum, maximum, default,
# unit, logarithmic.
AUDIO_PORTS = [(0, "InputPort", "in", "Input"), (1, "OutputPort", "out", "Output")]
CONTROL_PORTS = [
    (2, "rate", "Modulation rate", "Mod rate", 0.01, 20.0, 1.0, "hz", True),
    (3, "amount", "Modulation amount", "Mod amount", 0.0, 4.0, 2.0, "oct", False),
    (4, "center", "Center frequency", "Center freq", 20.0, 20000.0, 1000.0, "hz", True),
]
# The vocabularies lilv needs to name the plug-in's class; nothing else of the system's
# LV2 folder is seen, so that an installed copy of this bundle cannot stand in for it.
VOCABULARY_BUNDLES = ["core.lv2", "port-props.lv2", "units.lv2"]
SAMPLE_RATE = 48000
SETTINGS = [
    {},  # the defaults
    {"rate": 0.5, "amount": 3.0, "center": 800.0},
    {"amount": 0.0, "center": 2000.0},
]
TOOLS = ["serdi", "lv2_validate", "sord_validate", "lv2info", "lv2apply"]
TURTLE_FILES = ["manifest.ttl", "mireline.ttl", "presets.ttl"]

failures = []


def check(condition, what, detail=""):
    print(("ok   " if condition else "FAIL ") + what + ("" if condition or not detail else f": {detail}"))
    if not condition:
        failures.append(what)
    return condition


def run(args, env=None):
    return subprocess.run(args, capture_output=True, text=True, env=env, timeout=120)


def check_turtle(bundle):
    """Each file through serdi; returns the triples of both, as (subject, predicate, object)."""
    triples = []
    for name in TURTLE_FILES:
        path = os.path.join(bundle, name)
        result = run(["serdi", "-i", "turtle", "-o", "ntriples", "-b", "file://" + path, path])
        if check(result.returncode == 0 and not result.stderr, f"serdi parses {name}", result.stderr.strip()):
            for line in result.stdout.splitlines():
                match = re.match(r'(\S+) <([^>]*)> (.*) \.$', line)
                if match:
                    triples.append((match[1], match[2], match[3]))
    result = run(["lv2_validate", *(os.path.join(bundle, name) for name in TURTLE_FILES)])
    complaints = [line for line in (result.stdout + result.stderr).splitlines()
                  if line.startswith(("error", "warning"))]
    check(result.returncode == 0 and "Found 0 errors" in result.stdout + result.stderr and not complaints,
          "sord_validate (lv2_validate) finds no error or warning", (result.stdout + result.stderr).strip())
    return triples


def check_units(triples):
    """The unit and short name of each control port, which lv2info does not show."""
    port_of_index = {}
    for subject, predicate, obj in triples:
        if predicate == LV2 + "index":
            port_of_index[int(re.match(r'"?(\d+)', obj)[1])] = subject
    for index, symbol, _, short_name, *_, unit, _ in CONTROL_PORTS:
        port = port_of_index.get(index)
        values = {(p, o) for s, p, o in triples if s == port}
        check((UNITS + "unit", f"<{UNITS}{unit}>") in values, f"port {symbol} is in units:{unit}")
        check((LV2 + "shortName", f'"{short_name}"') in values, f"port {symbol}'s short name is {short_name!r}")


def lv2info_ports(text):
    """lv2info's port sections as {index: {field: [values]}}."""
    ports = {}
    current = field = None
    for line in text.splitlines():
        header = re.match(r"\tPort (\d+):$", line)
        if header:
            current = ports.setdefault(int(header[1]), {})
            continue
        entry = re.match(r"\t\t(\S[^:]*):\s*(.*)$", line)
        if current is not None and entry:
            field = entry[1]
            current.setdefault(field, []).append(entry[2].strip())
        elif current is not None and field and re.match(r"\t\t\s+\S", line):
            current[field].append(line.strip())
    return ports


def factory_presets(render):
    """The preset names mireline-render --list gives, from the one table of them."""
    text = run([render, "--list"]).stdout
    listed = text.split("factory presets (--preset NAME):\n", 1)[-1]
    return re.findall(r"^  (\S.*?)  +Mod rate ", listed, re.M)


def check_lv2info(env, presets):
    result = run(["lv2info", URI], env)
    if not check(result.returncode == 0, "lv2info finds the plug-in", result.stderr.strip()):
        return
    text = result.stdout
    header = dict(re.findall(r"^\t(\S[^:]*):\s*(.*)$", text, re.M))
    check(header.get("Name") == "Corvantine phaser example", "its name", header.get("Name"))
    check(header.get("Class") == "Phaser Plugin", "its class is Phaser Plugin", header.get("Class"))
    check(header.get("Author") == "Sarovent", "its author is Sarovent", header.get("Author"))
    check(header.get("Has latency") == "no", "it has no latency port", header.get("Has latency"))
    check(header.get("Optional Features") == LV2 + "hardRTCapable", "it is hard real-time capable",
          header.get("Optional Features"))
    check("Required Features" not in header, "it requires no feature", header.get("Required Features"))
    check("inPlaceBroken" not in text, "it processes in place")
    listed = re.search(r"^\tPresets: *\n((?:\t {9}.*\n)*)", text, re.M)
    check(len(presets) >= 6 and listed and sorted(listed[1].split("\n")[:-1]) == sorted("\t" + " " * 9 + p for p in presets),
          f"it lists the {len(presets)} factory presets", listed and listed[1])
    ports = lv2info_ports(text)
    check(sorted(ports) == [0, 1, 2, 3, 4], "five ports", str(sorted(ports)))
    for index, direction, symbol, name in AUDIO_PORTS:
        port = ports.get(index, {})
        check(sorted(port.get("Type", [])) == sorted([LV2 + "AudioPort", LV2 + direction])
              and port.get("Symbol") == [symbol] and port.get("Name") == [name],
              f"port {index}: audio {direction}, {symbol!r}, {name!r}", str(port))
    for index, symbol, name, _, low, high, default, _, logarithmic in CONTROL_PORTS:
        port = ports.get(index, {})
        numbers = [float(port.get(key, ["nan"])[0]) for key in ("Minimum", "Maximum", "Default")]
        check(sorted(port.get("Type", [])) == sorted([LV2 + "ControlPort", LV2 + "InputPort"])
              and port.get("Symbol") == [symbol] and port.get("Name") == [name]
              and numbers == [low, high, default]
              and port.get("Properties", []) == ([LOGARITHMIC] if logarithmic else []),
              f"port {index}: control input {symbol!r}, {name!r}, {low} to {high}, default {default}"
              + (", logarithmic" if logarithmic else ""), str(port))


def timeless_bytes(path):
    """The file's bytes without the PEAK chunk, which holds the time of writing, and
    without the PAD chunk that mireline-render's files carry in its place: lv2apply writes
    one, mireline-render the other, and the files are the same in every other byte."""
    with open(path, "rb") as f:
        data = f.read()
    kept, pos = bytearray(data[:12]), 12
    while pos + 8 <= len(data):
        (size,) = struct.unpack_from("<I", data, pos + 4)
        end = pos + 8 + size + (size & 1)
        if data[pos:pos + 4] not in (b"PEAK", b"PAD "):
            kept += data[pos:end]
        pos = end
    return bytes(kept)


def check_lv2apply(env, render, folder):
    noise = os.path.join(folder, "noise.wav")
    rng = np.random.default_rng(18)
    write_float_wav(noise, rng.uniform(-0.5, 0.5, 3 * SAMPLE_RATE).astype(np.float32), SAMPLE_RATE)
    previous = None
    for settings in SETTINGS:
        what = ", ".join(f"{k} {v}" for k, v in settings.items()) or "the defaults"
        by_lv2 = os.path.join(folder, "lv2apply.wav")
        by_vst3 = os.path.join(folder, "render.wav")
        controls = [arg for k, v in settings.items() for arg in ("-c", k, str(v))]
        result = run(["lv2apply", "-i", noise, "-o", by_lv2, *controls, URI], env)
        if not check(result.returncode == 0, f"lv2apply renders at {what}", result.stderr.strip()):
            continue
        options = [arg for k, v in settings.items() for arg in (f"--{k}", str(v))]
        result = run([render, "-q", noise, "-o", by_vst3, *options])
        if not check(result.returncode == 0, f"mireline-render renders at {what}", result.stderr.strip()):
            continue
        lv2_bytes, vst3_bytes = timeless_bytes(by_lv2), timeless_bytes(by_vst3)
        _, samples = read_float_wav(by_lv2)
        _, dry = read_float_wav(noise)
        check(samples.shape == dry.shape and not np.array_equal(samples, dry),
              f"lv2apply's output at {what} is the input changed")
        check(lv2_bytes == vst3_bytes, f"lv2apply's file at {what} has the bytes of mireline-render's",
              f"{len(lv2_bytes)} and {len(vst3_bytes)} bytes, first difference at byte "
              f"{next((i for i, (x, y) in enumerate(zip(lv2_bytes, vst3_bytes)) if x != y), None)}")
        if previous:
            check(lv2_bytes != previous[1], f"{what} give another output than {previous[0]}")
        previous = (what, lv2_bytes)


def check_presets(env, render, preset_render, presets, folder):
    noise = os.path.join(folder, "preset-noise.wav")
    raw = os.path.join(folder, "preset-noise.f32")
    samples = np.random.default_rng(34).uniform(-0.5, 0.5, 2 * SAMPLE_RATE).astype(np.float32)
    write_float_wav(noise, samples, SAMPLE_RATE)
    samples.tofile(raw)
    renders = set()
    for name in presets:
        by_lilv = os.path.join(folder, "preset-lilv.f32")
        result = run([preset_render, URI, name, raw, by_lilv], env)
        if not check(result.returncode == 0 and len(result.stdout.splitlines()) == 3,
                     f"lilv loads preset {name!r}, setting the three controls", (result.stderr + result.stdout).strip()):
            continue
        by_vst3 = os.path.join(folder, "preset-render.wav")
        result = run([render, "-q", noise, "-o", by_vst3, "--preset", name])
        if not check(result.returncode == 0, f"mireline-render renders preset {name!r}", result.stderr.strip()):
            continue
        lilv_samples = np.fromfile(by_lilv, dtype=np.float32)
        _, vst3_samples = read_float_wav(by_vst3)
        check(np.array_equal(lilv_samples.view(np.uint32), vst3_samples[:, 0].view(np.uint32)),
              f"preset {name!r} through lilv gives mireline-render's --preset samples bit for bit")
        renders.add(lilv_samples.tobytes())
    check(len(renders) == len(presets), "every preset sounds its own", f"{len(renders)} of {len(presets)}")


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 1
    bundle, render, preset_render = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        print(f"skipped: {', '.join(missing)} not installed")
        return 77
    with tempfile.TemporaryDirectory(prefix="mireline-lv2-") as folder:
        path = os.path.join(folder, "lv2")
        os.mkdir(path)
        os.symlink(bundle, os.path.join(path, "mireline.lv2"))
        for vocabulary in VOCABULARY_BUNDLES:
            os.symlink(os.path.join("/usr/lib/lv2", vocabulary), os.path.join(path, vocabulary))
        env = dict(os.environ, LV2_PATH=path)
        check_units(check_turtle(bundle))
        presets = factory_presets(render)
        check_lv2info(env, presets)
        check_lv2apply(env, render, folder)
        check_presets(env, render, preset_render, presets, folder)
    print(f"{len(failures)} failed" if failures else "every check passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
