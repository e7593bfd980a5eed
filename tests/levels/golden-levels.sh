#!/usr/bin/env bash
# golden-levels.sh LEVEL ISA_LEVEL BIN SET_DIR
#
# Every golden case of SET_DIR (scripts/golden.sh) with the programs run
# at instruction-set level LEVEL through ROVA_ISA: the same bytes at every
# level.  Skipped (77) when the machine or the build lacks the level.
set -u
level=$1 probe=$2 bin=$3 set_dir=$4
here=$(cd "$(dirname "$0")" && pwd)
active=$(ROVA_ISA=$level "$probe" "$level")
status=$?
[ $status = 77 ] && { echo "skip: no level $level here"; exit 77; }
[ $status = 0 ] || { echo "FAIL: isa-level $level exited $status"; exit 1; }
[ "$active" = "$level" ] || { echo "FAIL: ROVA_ISA=$level runs at $active"; exit 1; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
fail=0
count=0
for case in "$set_dir"/*/; do
  [ -f "$case/cmd" ] || continue
  count=$((count + 1))
  ROVA_ISA=$level bash "$here/../../scripts/golden.sh" "$bin" "$case" >"$log" 2>&1 ||
    { cat "$log"; fail=1; }
done
[ $count -gt 0 ] || { echo "FAIL: no golden case in $set_dir"; exit 1; }
[ $fail = 0 ] && echo "ok: $count cases of $(basename "$set_dir") at $level"
exit $fail
