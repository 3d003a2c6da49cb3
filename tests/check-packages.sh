#!/bin/sh
# check-packages.sh DEB ZIP RENDERER REFERENCE-BUNDLE: the release packages as a user meets
# them. The Debian package holds exactly the bundle's Linux part under /usr/lib/vst3, the
# LV2 bundle under /usr/lib/lv2, and the copyright file and changelog (its newest entry
# this version's) under /usr/share/doc/mireline, owned by root; lintian finds no error or
# warning in it; its control file is in section sound and depends on libc6 alone, at the
# version of the newest C library symbol the modules use. The zip holds exactly the release
# bundle beside it. Each unpacked VST 3 bundle is run through the renderer and must sound
# exactly as the build's own (unstripped) bundle does, and so must the unpacked LV2 bundle
# through lilv's lv2apply.
set -eu
deb=$1
zip=$2
render=$3
reference=$4
bundle=$(dirname "$zip")/mireline.vst3
fail=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

listed=$(dpkg-deb --contents "$deb" | awk '{ print $6, $1, $2 }' | sort)
expected="./usr/ drwxr-xr-x root/root
./usr/lib/ drwxr-xr-x root/root
./usr/lib/lv2/ drwxr-xr-x root/root
./usr/lib/lv2/mireline.lv2/ drwxr-xr-x root/root
./usr/lib/lv2/mireline.lv2/manifest.ttl -rw-r--r-- root/root
./usr/lib/lv2/mireline.lv2/mireline.so -rw-r--r-- root/root
./usr/lib/lv2/mireline.lv2/mireline.ttl -rw-r--r-- root/root
./usr/lib/vst3/ drwxr-xr-x root/root
./usr/lib/vst3/mireline.vst3/ drwxr-xr-x root/root
./usr/lib/vst3/mireline.vst3/Contents/ drwxr-xr-x root/root
./usr/lib/vst3/mireline.vst3/Contents/Resources/ drwxr-xr-x root/root
./usr/lib/vst3/mireline.vst3/Contents/Resources/moduleinfo.json -rw-r--r-- root/root
./usr/lib/vst3/mireline.vst3/Contents/x86_64-linux/ drwxr-xr-x root/root
./usr/lib/vst3/mireline.vst3/Contents/x86_64-linux/mireline.so -rw-r--r-- root/root
./usr/share/ drwxr-xr-x root/root
./usr/share/doc/ drwxr-xr-x root/root
./usr/share/doc/mireline/ drwxr-xr-x root/root
./usr/share/doc/mireline/changelog.gz -rw-r--r-- root/root
./usr/share/doc/mireline/copyright -rw-r--r-- root/root"
if [ "$listed" != "$expected" ]; then
    echo "the Debian package holds:"; echo "$listed"; echo "expected:"; echo "$expected"; fail=1
fi

field() { dpkg-deb --field "$deb" "$1"; }
glibc=$(objdump -T "$bundle/Contents/x86_64-linux/mireline.so" "$(dirname "$zip")/mireline.lv2/mireline.so" |
        grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -n 1)
for check in "Package=mireline" "Architecture=amd64" "Section=sound" "Depends=libc6 (>= $glibc)"; do
    name=${check%%=*}
    if [ "$(field "$name")" != "${check#*=}" ]; then
        echo "control field $name: '$(field "$name")', expected '${check#*=}'"; fail=1
    fi
done
# A summary line and a paragraph below it.
if [ "$(field Description | wc -l)" -lt 2 ]; then
    echo "the description has no long part: '$(field Description)'"; fail=1
fi

# The changelog's newest entry is this version's: a release without its own entry would
# tell users of the last one's changes.
dpkg -x "$deb" "$scratch/deb"
entry=$(zcat "$scratch/deb/usr/share/doc/mireline/changelog.gz" | head -n 1)
case $entry in
    "mireline ($(field Version)) "*) ;;
    *) echo "the changelog's newest entry is '$entry', not version $(field Version)'s"; fail=1 ;;
esac
# An error or a warning of lintian fails; its pedantic, informational and experimental
# tags are shown too (the package has none today, so any of them is news).
if ! lintian --fail-on error,warning --pedantic --display-info --display-experimental "$deb"; then
    echo "lintian finds errors or warnings in $(basename "$deb")"; fail=1
fi

zipped=$(unzip -Z1 "$zip" | sed 's,/$,,' | sort)
released=$(cd "$(dirname "$bundle")" && find mireline.vst3 | sort)
if [ "$zipped" != "$released" ]; then
    echo "the zip holds:"; echo "$zipped"; echo "the release bundle:"; echo "$released"; fail=1
fi
unzip -q "$zip" -d "$scratch/zip"
diff -r "$scratch/zip/mireline.vst3" "$bundle" || { echo "the zip's files differ from the release bundle's"; fail=1; }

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
for unpacked in "$scratch/deb/usr/lib/vst3/mireline.vst3" "$scratch/zip/mireline.vst3"; do
    if ! "$render" --quiet --bundle "$unpacked" -o "$scratch/packaged.wav" >/dev/null ||
       ! same_samples "$scratch/packaged.wav" "$scratch/reference.wav"; then
        echo "$unpacked does not render as the build's bundle does"; fail=1
    fi
    rm -f "$scratch/packaged.wav"
done
# The LV2 plug-in has no signal of its own to render: both run the reference's output
# again, lv2apply finding nothing but the unpacked bundle.
"$render" --quiet --bundle "$reference" "$scratch/reference.wav" -o "$scratch/again.wav" >/dev/null
if ! LV2_PATH="$scratch/deb/usr/lib/lv2" lv2apply -i "$scratch/reference.wav" -o "$scratch/packaged.wav" \
       https://www.sarovent.example/lv2/mireline ||
   ! same_samples "$scratch/packaged.wav" "$scratch/again.wav"; then
    echo "$scratch/deb/usr/lib/lv2/mireline.lv2 does not render as the build's VST 3 bundle does"; fail=1
fi

[ "$fail" = 0 ] && echo "$(basename "$deb"): the bundles in /usr/lib/vst3 and /usr/lib/lv2, Depends: $(field Depends); $(basename "$zip"): the release bundle; both render as the build's bundle"
exit $fail
