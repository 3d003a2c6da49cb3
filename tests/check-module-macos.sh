#!/bin/sh
# check-module-macos.sh MODULE OBJDUMP NM SYSTEM-STUB MIN-MACOS: the module is an x86-64
# Mach-O bundle for MIN-MACOS and later, linked against the system library alone, with
# every undefined symbol bound there and listed in SYSTEM-STUB (which lists nothing else),
# exporting exactly the host's entry points and the parser; its bundle's Info.plist and
# PkgInfo name it and its package type.
set -eu
module=$1
objdump=$2
nm=$3
stub=$4
min_macos=$5
fail=0
words() { sort | tr '\n' ' '; }

header=$("$objdump" --macho --private-header "$module" | awk '$1 == "MH_MAGIC_64" { print $2, $5 }')
if [ "$header" != "X86_64 BUNDLE" ]; then
    echo "not an x86-64 Mach-O bundle: '$header'"; fail=1
fi

minimum=$("$objdump" --macho --private-headers "$module" |
    awk '/cmd LC_VERSION_MIN_MACOSX/ { v = 1 } /cmd LC_BUILD_VERSION/ { b = 1 }
         v && $1 == "version" { print $2; exit } b && $1 == "minos" { print $2; exit }')
if [ "$minimum" != "$min_macos" ]; then
    echo "minimum macOS '$minimum', expected '$min_macos'"; fail=1
fi

# What dyld needs to load the file, and nothing that the dyld of the oldest macOS supported
# would refuse: only commands it knows (no chained fixups, no separate export trie).
commands=$("$objdump" --macho --private-headers "$module" | awk '$1 == "cmd" { print $2 }')
for needed in LC_SEGMENT_64 LC_DYLD_INFO_ONLY LC_SYMTAB LC_DYSYMTAB LC_UUID LC_LOAD_DYLIB; do
    echo "$commands" | grep -qx "$needed" || { echo "no $needed load command"; fail=1; }
done
unknown=$(echo "$commands" | grep -vxE 'LC_SEGMENT_64|LC_DYLD_INFO_ONLY|LC_SYMTAB|LC_DYSYMTAB|LC_UUID|LC_VERSION_MIN_MACOSX|LC_BUILD_VERSION|LC_LOAD_DYLIB|LC_FUNCTION_STARTS|LC_DATA_IN_CODE|LC_SOURCE_VERSION|LC_CODE_SIGNATURE' || true)
if [ -n "$unknown" ]; then
    echo "load commands the macOS $min_macos loader may refuse:" $unknown; fail=1
fi

libraries=$("$objdump" --macho --dylibs-used "$module" | sed -n 's/^[[:space:]]*\([^ ]*\) (compatibility.*/\1/p' | words)
if [ "$libraries" != "/usr/lib/libSystem.B.dylib " ]; then
    echo "linked libraries: '$libraries', expected only the system library"; fail=1
fi

exports=$("$nm" -g --defined-only -j "$module" | words)
expected="_GetPluginFactory _TCharToD _bundleEntry _bundleExit "
if [ "$exports" != "$expected" ]; then
    echo "exports: '$exports', expected '$expected'"; fail=1
fi

# llvm-nm -m names the library each undefined symbol binds to.
elsewhere=$("$nm" -m -u "$module" | grep -v '(from libSystem)$' || true)
if [ -n "$elsewhere" ]; then
    echo "bound elsewhere than the system library:"; echo "$elsewhere"; fail=1
fi
undefined=$("$nm" -u -j "$module" | words)
listed=$(sed -n '/symbols:/,/]/p' "$stub" | sed 's/symbols://' | tr -d "[],'" | tr -s ' \n' '\n' | grep -v '^$' | words)
if [ "$undefined" != "$listed" ]; then
    echo "undefined: '$undefined'"; echo "the stub lists: '$listed'"; fail=1
fi

contents=$(dirname "$(dirname "$module")")
plist_value() {  # the string after <key>$1</key>
    sed -n "/<key>$1<\/key>/{n;s/.*<string>\(.*\)<\/string>.*/\1/p}" "$contents/Info.plist"
}
executable=$(plist_value CFBundleExecutable)
package=$(plist_value CFBundlePackageType)$(plist_value CFBundleSignature)
if [ "$executable" != "$(basename "$module")" ] || [ "$package" != "$(cat "$contents/PkgInfo")" ]; then
    echo "Info.plist names '$executable' of type '$package'; PkgInfo says '$(cat "$contents/PkgInfo")'"; fail=1
fi

[ "$fail" = 0 ] && echo "bundle for macOS $minimum; load commands:" $commands"; linked: $libraries; exports: $exports; imports: $undefined"
exit $fail
