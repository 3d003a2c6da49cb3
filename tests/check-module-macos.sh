#!/bin/sh
# check-module-macos.sh MODULE OBJDUMP NM LIPO SYSROOT SIGNATURE-CHECK ARCH:MIN-MACOS...:
# the module of a VST 3 bundle (.vst3) or of the Audio Unit component (.component) holds
# exactly the slices named (one file, universal when more than one), each a Mach-O bundle
# for its CPU and MIN-MACOS and later, linked against its libraries alone (the VST 3
# module libSystem, the component also CoreFoundation and AudioToolbox), with every
# undefined symbol bound to one of them and listed for its CPU in that library's stub
# under SYSROOT, which lists nothing else (libSystem's, which the VST 3 module uses whole,
# needs only to list the component's); exporting exactly the host's entry points; with a
# code signature whose page hashes match (SIGNATURE-CHECK, tools/macho_signature.py;
# required on arm64); its bundle's Info.plist and PkgInfo name it and its package type.
set -eu
module=$1
objdump=$2
nm=$3
lipo=$4
sysroot=$5
signature_check=$6
shift 6
fail=0
words() { sort | tr '\n' ' '; }

contents=$(dirname "$(dirname "$module")")
frameworks=$sysroot/System/Library/Frameworks
# Each library: the name llvm-nm -m gives it, its install name, its stub.
case $(basename "$(dirname "$contents")") in
    *.component)
        expected_exports="_MirelineAUFactory "
        libraries_expected="CoreFoundation /System/Library/Frameworks/CoreFoundation.framework/Versions/A/CoreFoundation $frameworks/CoreFoundation.framework/CoreFoundation.tbd
AudioToolbox /System/Library/Frameworks/AudioToolbox.framework/Versions/A/AudioToolbox $frameworks/AudioToolbox.framework/AudioToolbox.tbd
"
        system_exact=0 ;;
    *)
        expected_exports="_GetPluginFactory _TCharToD _bundleEntry _bundleExit "
        libraries_expected=""
        system_exact=1 ;;
esac
libraries_expected="${libraries_expected}libSystem /usr/lib/libSystem.B.dylib $sysroot/usr/lib/libSystem.tbd"

archs=""
for slice in "$@"; do archs="$archs${slice%%:*} "; done
if [ "$("$lipo" -archs "$module" | tr ' ' '\n' | grep -v '^$' | words)" != "$(echo $archs | tr ' ' '\n' | words)" ]; then
    echo "slices: '$("$lipo" -archs "$module")', expected '$archs'"; fail=1
fi
python3 "$signature_check" "$module" || fail=1

# The stub's symbols for one CPU: each export list whose targets name it.
stub_symbols() {  # stub_symbols ARCH STUB
    awk -v target="$1-macos" '/^  - targets:/ { mine = index($0, target) > 0; next }
        /symbols:/ { listing = 1 } listing && mine { print } listing && /]/ { listing = 0 }' "$2" |
        sed 's/symbols://' | tr -d "[],'" | tr -s ' \n' '\n' | grep -v '^$' | words
}

for slice in "$@"; do
    arch=${slice%%:*}
    slice_fail=0
    min_macos=${slice#*:}
    objdump_slice() { "$objdump" --macho --arch="$arch" "$@" "$module"; }
    nm_slice() { "$nm" --arch="$arch" "$@" "$module"; }
    case $arch in
        x86_64) cpu="X86_64 ALL" ;;
        arm64) cpu="ARM64 ALL" ;;
        *) echo "no CPU type known for slice $arch"; exit 1 ;;
    esac

    # CPU type and subtype (arm64, not arm64e's pointer authentication), file type.
    header=$(objdump_slice --private-header | awk '$1 == "MH_MAGIC_64" { print $2, $3, $5 }')
    if [ "$header" != "$cpu BUNDLE" ]; then
        echo "$arch: not a Mach-O bundle of $cpu: '$header'"; slice_fail=1
    fi

    minimum=$(objdump_slice --private-headers |
        awk '/cmd LC_VERSION_MIN_MACOSX/ { v = 1 } /cmd LC_BUILD_VERSION/ { b = 1 }
             v && $1 == "version" { print $2; exit } b && $1 == "minos" { print $2; exit }')
    if [ "$minimum" != "$min_macos" ]; then
        echo "$arch: minimum macOS '$minimum', expected '$min_macos'"; slice_fail=1
    fi

    # What dyld needs to load the file, and nothing that the dyld of the oldest macOS supported
    # would refuse: only commands it knows (no chained fixups, no separate export trie).
    commands=$(objdump_slice --private-headers | awk '$1 == "cmd" { print $2 }')
    for needed in LC_SEGMENT_64 LC_DYLD_INFO_ONLY LC_SYMTAB LC_DYSYMTAB LC_UUID LC_LOAD_DYLIB; do
        echo "$commands" | grep -qx "$needed" || { echo "$arch: no $needed load command"; slice_fail=1; }
done
unknown=$(echo "$commands" | grep -vxE 'LC_SEGMENT_64|LC_DYLD_INFO_ONLY|LC_SYMTAB|LC_DYSYMTAB|LC_UUID|LC_VERSION_MIN_MACOSX|LC_BUILD_VERSION|LC_LOAD_DYLIB|LC_FUNCTION_STARTS|LC_DATA_IN_CODE|LC_SOURCE_VERSION|LC_CODE_SIGNATURE' || true)
if [ -n "$unknown" ]; then
    echo "$arch: load commands the macOS $min_macos loader may refuse:" $unknown; fail=1
fi

libraries=$(objdump_slice --dylibs-used | sed -n 's/^[[:space:]]*\([^ ]*\) (compatibility.*/\1/p' | words)
install_names=$(echo "$libraries_expected" | awk '{ print $2 }' | words)
if [ "$libraries" != "$install_names" ]; then
    echo "$arch: linked libraries: '$libraries', expected '$install_names'"; fail=1
fi

exports=$(nm_slice -g --defined-only -j | words)
if [ "$exports" != "$expected_exports" ]; then
    echo "$arch: exports: '$exports', expected '$expected_exports'"; fail=1
fi

# llvm-nm -m names the library each undefined symbol binds to.
bound=$(nm_slice -m -u)
names=$(echo "$libraries_expected" | awk '{ print $1 }' | paste -sd'|')
elsewhere=$(echo "$bound" | grep -v -E "\(from ($names)\)\$" || true)
if [ -n "$elsewhere" ]; then
    echo "$arch: bound elsewhere than its libraries:"; echo "$elsewhere"; fail=1
fi
imports=""
while read -r name install stub; do
    undefined=$(echo "$bound" | sed -n "s/.* external \([^ ]*\) (from $name)\$/\1/p" | words)
    listed=$(stub_symbols "$arch" "$stub")
    imports="$imports$undefined"
    if [ "$name" = libSystem ] && [ "$system_exact" = 0 ]; then
        missing=$(for symbol in $undefined; do echo " $listed" | grep -qF " $symbol " || echo "$symbol"; done)
        [ -z "$missing" ] || { echo "$arch: not in the stub of $name:" $missing; fail=1; }
    elif [ "$undefined" != "$listed" ]; then
        echo "$arch: undefined from $name ($install): '$undefined'"; echo "its stub lists for $arch: '$listed'"; fail=1
    fi
done <<LIBRARIES
$libraries_expected
LIBRARIES
[ "$fail" = 0 ] && echo "$arch: bundle for macOS $minimum; load commands:" $commands"; linked: $libraries; exports: $exports; imports: $imports"
done

plist_value() {  # the string after <key>$1</key>
    sed -n "/<key>$1<\/key>/{n;s/.*<string>\(.*\)<\/string>.*/\1/p}" "$contents/Info.plist"
}
executable=$(plist_value CFBundleExecutable)
package=$(plist_value CFBundlePackageType)$(plist_value CFBundleSignature)
if [ "$executable" != "$(basename "$module")" ] || [ "$package" != "$(cat "$contents/PkgInfo")" ]; then
    echo "Info.plist names '$executable' of type '$package'; PkgInfo says '$(cat "$contents/PkgInfo")'"; fail=1
fi

exit $fail
