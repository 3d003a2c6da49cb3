#!/bin/sh
# check-module-windows.sh MODULE READOBJ MACHINE: the DLL is a 64-bit Windows DLL for
# MACHINE (x86-64 or arm64) with the protections a current Windows expects (relocatable
# anywhere in the 64-bit space, data not executable), that imports from KERNEL32 and the C
# runtime only (no compiler runtime DLL) and exports exactly DllMain and GetPluginFactory,
# by name. READOBJ is llvm-readobj, which reads both machines.
# An arm64 module is plain ARM64 code: not ARM64EC (an x86-64 header) nor ARM64X (hybrid
# metadata in its load configuration); it links no runtime start-up code, so it must have
# no initializers or thread-local data that only such code would set up, and it carries
# unwind data, without which Windows cannot dispatch an exception through its frames.
set -eu
module=$1
readobj=$2
machine=$3
fail=0
headers=$("$readobj" --file-headers --sections --coff-imports --coff-exports --coff-load-config "$module")

case $machine in
    x86-64) machine_line='IMAGE_FILE_MACHINE_AMD64 (0x8664)' ;;
    arm64) machine_line='IMAGE_FILE_MACHINE_ARM64 (0xAA64)' ;;
    *) echo "check-module-windows.sh: no machine '$machine' (x86-64 or arm64)"; exit 2 ;;
esac
echo "$headers" | grep -qF "Machine: $machine_line" || { echo "not an $machine file: $(echo "$headers" | grep -m1 'Machine:')"; fail=1; }
echo "$headers" | grep -q 'IMAGE_FILE_DLL ' || { echo "not a DLL"; fail=1; }
echo "$headers" | grep -qF 'Magic: 0x20B' || { echo "not a PE32+ file"; fail=1; }
for characteristic in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
    echo "$headers" | grep -q "IMAGE_DLL_CHARACTERISTICS_$characteristic " ||
        { echo "DLL characteristic $characteristic missing"; fail=1; }
done

sections=$(echo "$headers" | sed -n 's/^ *Name: \(\.[^ ]*\) (.*/\1/p' | sort -u | tr '\n' ' ')
if [ "$machine" = arm64 ]; then
    if echo "$headers" | grep -q 'CHPEMetadata: 0x[0-9A-F]*[1-9A-F]'; then
        echo "hybrid metadata in the load configuration (ARM64X or ARM64EC code)"; fail=1
    fi
    for section in .CRT .tls; do
        case " $sections" in *" $section "*) echo "a $section section, which no start-up code sets up"; fail=1 ;; esac
    done
    case " $sections" in *" .pdata "*) ;; *) echo "no unwind data (.pdata)"; fail=1 ;; esac
fi

imports=$(echo "$headers" | sed -n '/^Import {/,/^}/s/^ *Name: //p' | sort | tr '\n' ' ')
for dll in $imports; do
    case $(echo "$dll" | tr 'A-Z' 'a-z') in
        kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
        *) echo "unexpected import from $dll"; fail=1 ;;
    esac
done

# Every export with an address has a name; lld lists an empty ordinal 0 without one.
unnamed=$(echo "$headers" | sed -n '/^Export {/,/^}/p' | awk '/Name:/ { name = $2 } /RVA:/ { if (name == "" && $2 != "0x0") print; name = "" }')
[ -z "$unnamed" ] || { echo "exports without a name: $unnamed"; fail=1; }
exports=$(echo "$headers" | sed -n '/^Export {/,/^}/s/^ *Name: \(..*\)/\1/p' | sort | tr '\n' ' ')
expected="DllMain GetPluginFactory "
if [ "$exports" != "$expected" ]; then
    echo "exports: '$exports', expected '$expected'"; fail=1
fi
[ "$fail" = 0 ] && echo "$machine DLL; imports: $imports; exports: $exports"
exit $fail
