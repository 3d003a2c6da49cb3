#!/bin/sh
# check-against-x86-64.sh X86-64-BUILD BUNDLE RENDER-RAW-COMMAND...: the render input of
# the comparison of every module through BUNDLE's module (RENDER-RAW-COMMAND, the cross
# build's render_raw with its emulator) gives the same output bytes as through the module
# of the Linux x86-64 build X86-64-BUILD, run by that build's own render_raw.
set -eu
x86_64=$1
bundle=$2
shift 2

. "$(dirname "$0")/render-input.sh"
render_work
# shellcheck disable=SC2086 # the glides are separate arguments
rendered x86-64 "$x86_64/tests/render/render_raw" "$x86_64/bundle/mireline.vst3" "$render_rate" "$render_block" \
    "$work/in.f32" "$work/x86_64.f32" $render_glides
# shellcheck disable=SC2086
rendered cross-built "$@" "$bundle" "$render_rate" "$render_block" "$work/in.f32" "$work/cross.f32" $render_glides

if cmp -s "$work/in.f32" "$work/x86_64.f32"; then
    echo "the output is the input: nothing was rendered"; exit 1
fi
cmp "$work/x86_64.f32" "$work/cross.f32" || { echo "the cross-built module's output differs from the x86-64 module's"; exit 1; }
echo "$(wc -c <"$work/cross.f32") bytes, identical to the x86-64 module's"
