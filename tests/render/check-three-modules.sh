#!/bin/sh
# check-three-modules.sh RENDER-RAW RENDERER LINUX-BUNDLE MAC-BUNDLE WINDOWS-BUILD WINE-RUN:
# the same samples and the same automation through the Linux module, the macOS module
# (through the test host's Mach-O loader) and the Windows module (the Windows build's
# render_raw.exe under Wine) give the same output bytes; and the renderer writes the same
# file through the Linux module and through the macOS one.
set -eu
raw=$1
render=$2
linux=$3
mac=$4
windows=$5
wine_run=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Three seconds at 44.1 kHz of a chord with a little noise, the same bytes every time.
python3 - "$work/in.f32" <<'PY'
import math, struct, sys
seed, samples = 12345, []
for n in range(3 * 44100):
    seed = (seed * 1103515245 + 12345) % 2**31
    noise = seed / 2**30 - 1
    chord = sum(math.sin(2 * math.pi * f * n / 44100) for f in (220.0, 277.18, 329.63, 440.0))
    samples.append(0.2 * chord + 0.05 * noise)
with open(sys.argv[1], "wb") as f:
    f.write(struct.pack("<%df" % len(samples), *samples))
PY

# Every parameter glides; 333-sample blocks leave a short one at the end. A render that
# fails says which module's it was (Wine, quiet here, prints nothing of its own).
set -- 44100 333 "$work/in.f32"
glides="6840F1E0=0.2:0.6 38F50098=0.3:1 16DCE895=0.1:0.9"
rendered() {  # rendered SYSTEM COMMAND...
    system=$1
    shift
    status=0
    "$@" || status=$?
    [ "$status" = 0 ] || { echo "the $system render failed with exit status $status"; exit 1; }
}
# shellcheck disable=SC2086 # the glides are separate arguments
rendered Linux "$raw" "$linux" "$@" "$work/linux.f32" $glides
# shellcheck disable=SC2086
rendered macOS "$raw" --macos "$mac" "$@" "$work/macos.f32" $glides
# shellcheck disable=SC2086
rendered Windows "$wine_run" "$windows/wine-prefix" "$windows/tests/render_raw.exe" "$windows/bundle/mireline.vst3" \
    "$@" "$work/windows.f32" $glides

fail=0
for system in macos windows; do
    cmp "$work/linux.f32" "$work/$system.f32" || { echo "the $system module's output differs from the Linux module's"; fail=1; }
done
if cmp -s "$work/in.f32" "$work/linux.f32"; then
    echo "the output is the input: nothing was rendered"; fail=1
fi

"$render" -q --block 333 --glide "Center frequency=200:5000" -o "$work/linux.wav" >/dev/null
"$render" -q --macos --bundle "$mac" --block 333 --glide "Center frequency=200:5000" -o "$work/macos.wav" >/dev/null
cmp "$work/linux.wav" "$work/macos.wav" || { echo "mireline-render --macos wrote another file"; fail=1; }

[ "$fail" = 0 ] && echo "three modules, $(wc -c <"$work/linux.f32") bytes each, identical; the renderer's demo files too"
exit $fail
