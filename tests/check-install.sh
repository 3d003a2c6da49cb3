#!/bin/sh
# `cmake --install` with a prefix puts the bundle into <prefix>/lib/vst3, the folder hosts
# scan system-wide. (The default prefix is the configuring user's ~/.vst3, which a test
# must not write to.)
set -eu
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
test -f "$scratch/prefix/lib/vst3/mireline.vst3/Contents/x86_64-linux/mireline.so"
test -f "$scratch/prefix/lib/vst3/mireline.vst3/Contents/Resources/moduleinfo.json"
echo "installed into <prefix>/lib/vst3"
