#!/bin/sh
# check-module-windows.sh MODULE OBJDUMP: the DLL is a 64-bit Windows DLL that imports from
# KERNEL32 and the C runtime only (the compiler's runtime linked in) and exports exactly
# DllMain and GetPluginFactory.
set -eu
module=$1
objdump=$2
fail=0
headers=$("$objdump" -p "$module")

if ! echo "$headers" | grep -q 'file format pei-x86-64' ||
   ! echo "$headers" | sed -n '/^Characteristics/,/^$/p' | grep -q '^[[:space:]]*DLL$'; then
    echo "not an x86-64 DLL"; fail=1
fi

imports=$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort | tr '\n' ' ')
for dll in $imports; do
    case $(echo "$dll" | tr 'A-Z' 'a-z') in
        kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
        *) echo "unexpected import from $dll"; fail=1 ;;
    esac
done

# The export directory lists names after the line "[Ordinal/Name Pointer] Table".
exports=$(echo "$headers" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')
expected="DllMain GetPluginFactory "
if [ "$exports" != "$expected" ]; then
    echo "exports: '$exports', expected '$expected'"; fail=1
fi
[ "$fail" = 0 ] && echo "imports: $imports; exports: $exports"
exit $fail
