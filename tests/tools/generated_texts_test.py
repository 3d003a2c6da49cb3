#!/usr/bin/python3
"""The tools' generated texts stay valid whatever the bundle or module is named.

mireline-moduleinfo must write JSON that a strict reader takes, its "Name" the bundle's
own, for every UTF-8 name, and refuse (exit 1, one line, nothing on standard output) a
name that is not UTF-8, which JSON cannot hold. mireline-lv2ttl's manifest must parse as
Turtle for any module file name, UTF-8 or not, and lead lilv's lv2apply to that very file.

Usage: generated_texts_test.py MODULEINFO LV2TTL VST3_BUNDLE LV2_BUNDLE. Exits 0 when every
case passed, 1 otherwise.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import wave

URI = "https://www.sarovent.example/lv2/mireline"

# Names as bytes, as a file system holds them; None where they are UTF-8.
NAMES = [
    (b"plain", None),
    (b"with space", None),
    (b'quote" and back\\slash', None),
    (b"tab\there", None),
    (b"<angle>{brace}|bar^`", None),
    (b"percent%41", None),
    ("caf\u00e9 \u266b".encode(), None),
    (b"x.vst3.bak", None),
    (b"latin \xe9", "not UTF-8"),
    (b"stray \xff", "not UTF-8"),
    (b"overlong \xc0\xaf", "not UTF-8"),
    (b"surrogate \xed\xa0\x80", "not UTF-8"),
]


def run(*args, cwd=None):
    return subprocess.run([os.fsencode(a) if isinstance(a, str) else a for a in args], capture_output=True, cwd=cwd)


def main():
    moduleinfo, lv2ttl, vst3, lv2 = sys.argv[1:5]
    failures = []
    platform = next(d for d in os.listdir(os.path.join(vst3, "Contents")) if d.endswith("-linux"))
    with tempfile.TemporaryDirectory() as work:
        work = os.fsencode(work)
        render = os.path.join(work, b"in.wav")
        with wave.open(os.fsdecode(render), "wb") as silence:
            silence.setnchannels(1)
            silence.setsampwidth(2)
            silence.setframerate(44100)
            silence.writeframes(bytes(2 * 4410))
        for name, refusal in NAMES:
            label = repr(name)
            # The VST 3 bundle under this name, its module named after it, as the format has it.
            bundle = os.path.join(work, name + b".vst3")
            shutil.copytree(os.fsencode(vst3), bundle)
            folder = os.path.join(bundle, b"Contents", os.fsencode(platform))
            os.rename(os.path.join(folder, b"mireline.so"), os.path.join(folder, name + b".so"))
            info = run(moduleinfo, bundle)
            if refusal:
                if info.returncode != 1 or info.stdout or refusal.encode() not in info.stderr or info.stderr.count(b"\n") != 1:
                    failures.append(f"moduleinfo {label}: expected a refusal, got {info.returncode}: {info.stderr!r}")
            else:
                try:
                    written = json.loads(info.stdout.decode("utf-8", errors="strict"))
                    if info.returncode != 0 or written["Name"] != name.decode():
                        failures.append(f"moduleinfo {label}: status {info.returncode}, Name {written['Name']!r}")
                except (ValueError, KeyError) as error:
                    failures.append(f"moduleinfo {label}: not valid JSON ({error}): {info.stdout[:200]!r}")
            shutil.rmtree(bundle)

            # The LV2 bundle with its module under this name and a manifest naming it.
            bundle = os.path.join(work, b"lv2", b"odd.lv2")
            shutil.copytree(os.fsencode(lv2), bundle)
            module = name + b".so"
            os.rename(os.path.join(bundle, b"mireline.so"), os.path.join(bundle, module))
            manifest = run(lv2ttl, b"manifest", module)
            with open(os.path.join(bundle, b"manifest.ttl"), "wb") as out:
                out.write(manifest.stdout)
            parsed = run("serdi", "-i", "turtle", "-o", "ntriples", os.path.join(bundle, b"manifest.ttl"))
            if manifest.returncode != 0 or parsed.returncode != 0:
                failures.append(f"lv2ttl {label}: status {manifest.returncode}, serdi: {parsed.stderr!r}")
            applied = subprocess.run(["lv2apply", "-i", os.fsdecode(render), "-o", os.path.join(os.fsdecode(work), "out.wav"), URI],
                                     capture_output=True, env=dict(os.environ, LV2_PATH=os.fsdecode(os.path.join(work, b"lv2"))))
            if applied.returncode != 0:
                failures.append(f"lv2ttl {label}: lv2apply did not load the module: {applied.stderr!r}")
            shutil.rmtree(os.path.join(work, b"lv2"))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
