#!/bin/sh
# The module needs only the C and math libraries and exports exactly the host's entry
# points; in a bundle's machine folder (x86_64-linux, aarch64-linux) it is code for that
# machine. Sanitizer builds carry their runtime, so only the exports are checked there.
# Usage: check-module-linux.sh MODULE [SANITIZERS [EXPORT...]]; without exports named,
# the VST 3 module's. READELF names the target's readelf (default readelf).
set -eu
readelf() { command "${READELF:-readelf}" "$@"; }
module=$1
sanitize=${2:-}
shift $(($# < 2 ? $# : 2))
[ $# -gt 0 ] || set -- GetPluginFactory ModuleEntry ModuleExit TCharToD
fail=0

needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
if [ -z "$sanitize" ] && [ "$needed" != "libc.so.6 libm.so.6 " ] && [ "$needed" != "libc.so.6 " ]; then
    echo "unexpected needed libraries: $needed"; fail=1
fi

exports=$(readelf --dyn-syms -W "$module" | awk '$5 != "LOCAL" && $7 != "UND" && $4 != "SECTION" && NR > 3 { sub(/@.*/, "", $8); print $8 }' | grep -v '^$' | sort | tr '\n' ' ')
expected="$(printf '%s\n' "$@" | sort | tr '\n' ' ')"
if [ "$exports" != "$expected" ]; then
    echo "exports: '$exports', expected '$expected'"; fail=1
fi
machine=$(readelf -h "$module" | sed -n 's/^ *Machine: *//p')
case $(basename "$(dirname "$module")") in
    x86_64-linux) expected_machine="Advanced Micro Devices X86-64" ;;
    aarch64-linux) expected_machine=AArch64 ;;
    *) expected_machine=$machine ;;
esac
if [ "$machine" != "$expected_machine" ]; then
    echo "code for $machine in $(dirname "$module"), expected $expected_machine"; fail=1
fi
# Systems whose C library is older than this cannot load it.
glibc=$(readelf --dyn-syms -W "$module" | grep -o 'GLIBC_[0-9.]*' | sort -uV | tail -n 1)
[ "$fail" = 0 ] && echo "$machine; needed: $needed(newest symbol version ${glibc:-none}); exports: $exports"
exit $fail
