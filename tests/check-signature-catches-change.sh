#!/bin/sh
# check-signature-catches-change.sh SIGNATURE-CHECK MODULE: the signature check passes on
# MODULE and fails, naming the page, on copies with one byte changed after signing: at the
# end of the first page, in the middle of the signed code and in the last signed byte (the code
# limit's partial page).
set -eu
check=$1
module=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$check" "$module" >/dev/null || { echo "the signature check fails on the module itself"; exit 1; }
limit=$(python3 "$check" "$module" | sed -n 's/.* up to \(0x[0-9a-f]*\) match.*/\1/p' | head -n 1)
[ -n "$limit" ] || { echo "the module has no signed slice"; exit 1; }
fail=0
for offset in 4095 $((limit / 2)) $((limit - 1)); do
    cp "$module" "$work/changed"
    python3 - "$work/changed" "$offset" <<'PY'
import sys
path, offset = sys.argv[1], int(sys.argv[2])
data = bytearray(open(path, "rb").read())
data[offset] ^= 0x01
open(path, "wb").write(data)
PY
    page=$((offset / 4096))
    status=0
    output=$(python3 "$check" "$work/changed") || status=$?
    if [ "$status" != 1 ] || ! echo "$output" | grep -q "page $page .*does not match its hash"; then
        echo "byte $offset changed: exit status $status, '$output'"; fail=1
    fi
done
[ "$fail" = 0 ] && echo "one changed byte fails the check at the start, middle and end of the signed $limit bytes"
exit $fail
