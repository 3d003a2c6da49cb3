#!/bin/sh
# `cmake --install` with a prefix puts the bundle into <prefix>/lib/vst3, the folder hosts
# scan system-wide, and with a second argument "lv2" the LV2 bundle into <prefix>/lib/lv2
# and the VST 3 factory presets into <prefix>/share/vst3/presets, where hosts find them.
# (The default prefix is the configuring user's ~/.vst3, which a test must not write to.)
set -eu
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
test -f "$scratch/prefix/lib/vst3/mireline.vst3/Contents/x86_64-linux/mireline.so"
test -f "$scratch/prefix/lib/vst3/mireline.vst3/Contents/Resources/moduleinfo.json"
echo "installed into <prefix>/lib/vst3"
# On Linux the LV2 bundle goes beside it, into <prefix>/lib/lv2.
if [ "${2:-}" = lv2 ]; then
    for file in manifest.ttl mireline.ttl presets.ttl mireline.so; do
        test -f "$scratch/prefix/lib/lv2/mireline.lv2/$file"
    done
    echo "installed into <prefix>/lib/lv2"
    test -f "$scratch/prefix/share/vst3/presets/Sarovent/Corvantine phaser example/Classic.vstpreset"
    echo "installed into <prefix>/share/vst3/presets"
fi
