#!/usr/bin/env bash
# same-for-every-p.sh PROGRAM MPIEXEC: the report of PROGRAM run on 1, 2
# and 4 ranks is the same, byte for byte.
set -u
prog=$1
mpiexec=$2
flags=(--oversubscribe)
[ "$(id -u)" = 0 ] && flags+=(--allow-run-as-root)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for p in 1 2 4; do
  if ! "$mpiexec" "${flags[@]}" -np "$p" "$prog" > "$work/$p" 2> "$work/$p.err"; then
    echo "FAIL: $p ranks"; cat "$work/$p.err"; exit 1
  fi
done
cmp "$work/1" "$work/2" && cmp "$work/1" "$work/4" || { echo "FAIL: the reports differ"; exit 1; }
grep -q '^# N = 64000 data' "$work/1" || { echo "FAIL: unexpected report"; cat "$work/1"; exit 1; }
echo "ok: the same report on 1, 2 and 4 ranks"
