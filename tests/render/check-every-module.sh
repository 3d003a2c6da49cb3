#!/bin/sh
# check-every-module.sh X86-64-BUILD WINDOWS-BUILD WINE-RUN WINDOWS-ARM64-BUILD WINE-ARM64-RUN
#   WINE-ARM64 MAC-BUNDLE AARCH64-BUNDLE RENDER-RAW-COMMAND...:
# the same samples and the same automation give the same output bytes through six modules:
# the Linux x86-64 build's and the x86-64 slice of the universal macOS module (that build's
# render_raw, the Mac one through the test host's Mach-O loader), the Windows x86-64 module
# (the Windows build's render_raw.exe under Wine), the Windows ARM64 module (that build's
# render_raw.exe under the arm64 Wine WINE-ARM64 and qemu), and the Linux aarch64 module
# and the arm64 slice (RENDER-RAW-COMMAND, the aarch64 build's render_raw under qemu); and
# the Audio Unit component beside MAC-BUNDLE, both slices (render_raw --audio-unit of
# either build). And the renderer writes the same file through the Linux module, the macOS
# one and the component.
set -eu
x86_64=$1
windows=$2
wine_run=$3
windows_arm64=$4
wine_arm64_run=$5
wine_arm64=$6
mac=$7
aarch64=$8
shift 8

. "$(dirname "$0")/render-input.sh"
render_work
raw=$x86_64/tests/render/render_raw
linux=$x86_64/bundle/mireline.vst3
render=$x86_64/tools/render/mireline-render
component=$(dirname "$mac")/Mireline.component
# shellcheck disable=SC2086 # the glides are separate arguments
rendered "Linux x86-64" "$raw" "$linux" $render_rate $render_block "$work/in.f32" "$work/linux.f32" $render_glides
# shellcheck disable=SC2086
rendered "macOS x86-64" "$raw" --macos "$mac" $render_rate $render_block "$work/in.f32" "$work/macos.f32" $render_glides
# shellcheck disable=SC2086
rendered Windows "$wine_run" "$windows/wine-prefix" "$windows/tests/render/render_raw.exe" "$windows/bundle/mireline.vst3" \
    $render_rate $render_block "$work/in.f32" "$work/windows.f32" $render_glides
# shellcheck disable=SC2086
rendered "Windows ARM64" "$wine_arm64_run" "$wine_arm64" "$windows_arm64/wine-prefix" \
    "$windows_arm64/tests/windows-arm64/render_raw.exe" "$windows_arm64/bundle/mireline.vst3" \
    $render_rate $render_block "$work/in.f32" "$work/windows-arm64.f32" $render_glides
# shellcheck disable=SC2086
rendered "Linux aarch64" "$@" "$aarch64" $render_rate $render_block "$work/in.f32" "$work/aarch64-linux.f32" \
    $render_glides
# shellcheck disable=SC2086
rendered "macOS arm64" "$@" --macos "$mac" $render_rate $render_block "$work/in.f32" "$work/macos-arm64.f32" \
    $render_glides
# shellcheck disable=SC2086
rendered "Audio Unit x86-64" "$raw" --audio-unit "$component" $render_rate $render_block "$work/in.f32" \
    "$work/au.f32" $render_glides
# shellcheck disable=SC2086
rendered "Audio Unit arm64" "$@" --audio-unit "$component" $render_rate $render_block "$work/in.f32" \
    "$work/au-arm64.f32" $render_glides

fail=0
for system in macos windows windows-arm64 aarch64-linux macos-arm64 au au-arm64; do
    cmp "$work/linux.f32" "$work/$system.f32" || { echo "the $system module's output differs from the Linux module's"; fail=1; }
done
if cmp -s "$work/in.f32" "$work/linux.f32"; then
    echo "the output is the input: nothing was rendered"; fail=1
fi

"$render" -q --block 333 --glide "Center frequency=200:5000" -o "$work/linux.wav" >/dev/null
"$render" -q --macos --bundle "$mac" --block 333 --glide "Center frequency=200:5000" -o "$work/macos.wav" >/dev/null
cmp "$work/linux.wav" "$work/macos.wav" || { echo "mireline-render --macos wrote another file"; fail=1; }
"$render" -q --audio-unit "$component" --block 333 --glide "Center frequency=200:5000" -o "$work/au.wav" >/dev/null
cmp "$work/linux.wav" "$work/au.wav" || { echo "mireline-render --audio-unit wrote another file"; fail=1; }

[ "$fail" = 0 ] && echo "six modules and both slices of the Audio Unit, $(wc -c <"$work/linux.f32") bytes each, identical; the renderer's demo files too"
exit $fail
