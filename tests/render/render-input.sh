# Sourced by the render comparisons: one input and one automation that every module of
# every system renders, so that their outputs compare byte for byte.

# render_input FILE: three seconds at 44.1 kHz of a chord with a little noise, mono 32-bit
# float, the same bytes every time.
render_input() {
    python3 - "$1" <<'PY'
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
}

# render_work: $work, a directory removed when the script exits, with the input in it as
# $work/in.f32.
render_work() {
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    render_input "$work/in.f32"
}

# render_raw's sample rate and block size, then every parameter gliding; 333-sample blocks
# leave a short one at the end.
render_rate=44100
render_block=333
render_glides="6840F1E0=0.2:0.6 38F50098=0.3:1 16DCE895=0.1:0.9"

# rendered SYSTEM COMMAND...: a render that fails says which module's it was (Wine and
# qemu, quiet here, print nothing of their own).
rendered() {
    system=$1
    shift
    status=0
    "$@" || status=$?
    [ "$status" = 0 ] || { echo "the $system render failed with exit status $status"; exit 1; }
}
