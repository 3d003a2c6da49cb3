#!/bin/sh
# check-packages.sh ZIP RENDERER REFERENCE-BUNDLE DEB...: the release packages as a user
# meets them. Each Debian package holds exactly the bundle's part for its machine (amd64:
# x86_64-linux, arm64: aarch64-linux) under /usr/lib/vst3 and that machine's LV2 bundle
# under /usr/lib/lv2, the factory presets' VST 3 files under
# /usr/share/vst3/presets/Sarovent/Corvantine phaser example/, the release's own files, and
# the copyright file and changelog (its
# newest entry this version's) under /usr/share/doc/mireline, owned by root, with a
# control file in section sound that depends on libc6 alone, at the version of the newest
# C library symbol its modules use; lintian finds no error or warning in it; the zip holds
# exactly the release bundle, the Audio Unit component beside it and the presets' files in
# "VST3 Presets". Each unpacked VST 3
# bundle of this machine is run through the renderer and must sound exactly as the build's
# own (unstripped) bundle does, and so must the unpacked LV2 bundle through lilv's
# lv2apply; another machine's modules are the ones the release checked.
set -eu
zip=$1
render=$2
reference=$3
shift 3
release=$(dirname "$zip")
bundle=$release/mireline.vst3
presets=$release/vst3-presets
preset_folder="Sarovent/Corvantine phaser example"
fail=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The files carry the time they were written (PEAK chunk): their format and sample
# chunks are compared.
same_samples() {
    python3 -c '
import sys
def chunks(path):
    data = open(path, "rb").read()
    found, pos = {}, 12
    while pos + 8 <= len(data):
        size = int.from_bytes(data[pos + 4:pos + 8], "little")
        found[data[pos:pos + 4]] = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    return found.get(b"fmt "), found.get(b"data")
a, b = chunks(sys.argv[1]), chunks(sys.argv[2])
sys.exit(0 if a == b and a[1] else 1)' "$1" "$2"
}
"$render" --quiet --bundle "$reference" -o "$scratch/reference.wav" >/dev/null

for deb in "$@"; do
    field() { dpkg-deb --field "$deb" "$1"; }
    architecture=$(field Architecture)
    case $architecture in
        amd64) folder=x86_64-linux ;;
        arm64) folder=aarch64-linux ;;
        *) echo "$deb: a package for $architecture, which no release makes"; fail=1; continue ;;
    esac
    case $(basename "$deb") in
        *_"$architecture".deb) ;;
        *) echo "$deb: a file name without its architecture $architecture"; fail=1 ;;
    esac
    lv2_bundle=$release/lv2/$folder/mireline.lv2

    # The path is every field from the sixth on: preset names hold spaces.
    listed=$(dpkg-deb --contents "$deb" |
             awk '{ path = $6; for (i = 7; i <= NF; i++) path = path " " $i; print path, $1, $2 }' | sort)
    preset_lines=$(cd "$presets" && find . -mindepth 1 -printf './usr/share/vst3/presets/%P%y\n' |
                   sed 's,d$,/ drwxr-xr-x root/root,; s,f$, -rw-r--r-- root/root,')
    expected="./usr/ drwxr-xr-x root/root
./usr/lib/ drwxr-xr-x root/root
./usr/lib/lv2/ drwxr-xr-x root/root
./usr/lib/lv2/mireline.lv2/ drwxr-xr-x root/root
./usr/lib/lv2/mireline.lv2/manifest.ttl -rw-r--r-- root/root
./usr/lib/lv2/mireline.lv2/mireline.so -rw-r--r-- root/root
./usr/lib/lv2/mireline.lv2/mireline.ttl -rw-r--r-- root/root
./usr/lib/lv2/mireline.lv2/presets.ttl -rw-r--r-- root/root
./usr/lib/vst3/ drwxr-xr-x root/root
./usr/lib/vst3/mireline.vst3/ drwxr-xr-x root/root
./usr/lib/vst3/mireline.vst3/Contents/ drwxr-xr-x root/root
./usr/lib/vst3/mireline.vst3/Contents/Resources/ drwxr-xr-x root/root
./usr/lib/vst3/mireline.vst3/Contents/Resources/moduleinfo.json -rw-r--r-- root/root
./usr/lib/vst3/mireline.vst3/Contents/$folder/ drwxr-xr-x root/root
./usr/lib/vst3/mireline.vst3/Contents/$folder/mireline.so -rw-r--r-- root/root
./usr/share/ drwxr-xr-x root/root
./usr/share/doc/ drwxr-xr-x root/root
./usr/share/doc/mireline/ drwxr-xr-x root/root
./usr/share/doc/mireline/changelog.gz -rw-r--r-- root/root
./usr/share/doc/mireline/copyright -rw-r--r-- root/root
./usr/share/vst3/ drwxr-xr-x root/root
./usr/share/vst3/presets/ drwxr-xr-x root/root
$preset_lines"
    expected=$(printf '%s\n' "$expected" | sort)
    if [ "$(ls "$presets/$preset_folder" | grep -c '\.vstpreset$')" -lt 6 ]; then
        echo "$presets/$preset_folder holds fewer than six presets"; fail=1
    fi
    if [ "$listed" != "$expected" ]; then
        echo "$deb holds:"; echo "$listed"; echo "expected:"; echo "$expected"; fail=1
    fi
    unpacked=$scratch/deb-$architecture
    dpkg -x "$deb" "$unpacked"
    for file in "$folder/mireline.so" Resources/moduleinfo.json; do
        cmp "$unpacked/usr/lib/vst3/mireline.vst3/Contents/$file" "$bundle/Contents/$file" ||
            { echo "$deb: Contents/$file is not the release bundle's"; fail=1; }
    done
    diff -r "$unpacked/usr/lib/lv2/mireline.lv2" "$lv2_bundle" ||
        { echo "$deb: mireline.lv2 is not the release's $lv2_bundle"; fail=1; }
    diff -r "$unpacked/usr/share/vst3/presets" "$presets" ||
        { echo "$deb: the presets in /usr/share/vst3/presets are not the release's $presets"; fail=1; }

    # The modules' own ELF symbol versions, read the same way whatever their machine.
    glibc=$(readelf --dyn-syms -W "$bundle/Contents/$folder/mireline.so" "$lv2_bundle/mireline.so" |
            grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -n 1)
    for check in "Package=mireline" "Section=sound" "Depends=libc6 (>= $glibc)"; do
        name=${check%%=*}
        if [ "$(field "$name")" != "${check#*=}" ]; then
            echo "$deb: control field $name: '$(field "$name")', expected '${check#*=}'"; fail=1
        fi
    done
    # A summary line and a paragraph below it.
    if [ "$(field Description | wc -l)" -lt 2 ]; then
        echo "$deb: the description has no long part: '$(field Description)'"; fail=1
    fi
    # The changelog's newest entry is this version's: a release without its own entry would
    # tell users of the last one's changes.
    entry=$(zcat "$unpacked/usr/share/doc/mireline/changelog.gz" | head -n 1)
    case $entry in
        "mireline ($(field Version)) "*) ;;
        *) echo "$deb: the changelog's newest entry is '$entry', not version $(field Version)'s"; fail=1 ;;
    esac
    # An error or a warning of lintian fails; its pedantic, informational and experimental
    # tags are shown too. The one they have today, hardening-no-fortify-functions, is the
    # truth: _FORTIFY_SOURCE=2 leaves no call of the modules to check (each size is proven
    # to fit or its destination's size unknown to the compiler), as the changelog says.
    if ! lintian --fail-on error,warning --pedantic --display-info --display-experimental "$deb"; then
        echo "lintian finds errors or warnings in $(basename "$deb")"; fail=1
    fi
    [ "$fail" = 0 ] && echo "$(basename "$deb"): $folder's modules in /usr/lib/vst3 and /usr/lib/lv2, Depends: $(field Depends)"

    [ "$folder" = "$(uname -m)-linux" ] || continue
    if ! "$render" --quiet --bundle "$unpacked/usr/lib/vst3/mireline.vst3" -o "$scratch/packaged.wav" >/dev/null ||
       ! same_samples "$scratch/packaged.wav" "$scratch/reference.wav"; then
        echo "$deb: the VST 3 bundle does not render as the build's bundle does"; fail=1
    fi
    rm -f "$scratch/packaged.wav"
    # The LV2 plug-in has no signal of its own to render: it runs the reference's output
    # again, lv2apply finding nothing but the unpacked bundle.
    "$render" --quiet --bundle "$reference" "$scratch/reference.wav" -o "$scratch/again.wav" >/dev/null
    if ! LV2_PATH="$unpacked/usr/lib/lv2" lv2apply -i "$scratch/reference.wav" -o "$scratch/packaged.wav" \
           https://www.sarovent.example/lv2/mireline ||
       ! same_samples "$scratch/packaged.wav" "$scratch/again.wav"; then
        echo "$deb: the LV2 bundle does not render as the build's VST 3 bundle does"; fail=1
    fi
    rm -f "$scratch/packaged.wav"
done

zipped=$(unzip -Z1 "$zip" | sed 's,/$,,' | sort)
released=$( { (cd "$(dirname "$bundle")" && find mireline.vst3 Mireline.component)
             (cd "$presets" && find . -mindepth 1 | sed 's,^\.,VST3 Presets,')
             echo "VST3 Presets"; } | sort)
if [ "$zipped" != "$released" ]; then
    echo "the zip holds:"; echo "$zipped"; echo "the release bundle:"; echo "$released"; fail=1
fi
unzip -q "$zip" -d "$scratch/zip"
diff -r "$scratch/zip/mireline.vst3" "$bundle" || { echo "the zip's files differ from the release bundle's"; fail=1; }
diff -r "$scratch/zip/Mireline.component" "$(dirname "$bundle")/Mireline.component" ||
    { echo "the zip's component differs from the release's"; fail=1; }
diff -r "$scratch/zip/VST3 Presets" "$presets" || { echo "the zip's presets differ from the release's"; fail=1; }

if ! "$render" --quiet --bundle "$scratch/zip/mireline.vst3" -o "$scratch/packaged.wav" >/dev/null ||
   ! same_samples "$scratch/packaged.wav" "$scratch/reference.wav"; then
    echo "the zip's bundle does not render as the build's bundle does"; fail=1
fi

[ "$fail" = 0 ] && echo "$(basename "$zip"): the release bundle, rendering as the build's bundle does"
exit $fail
