#!/usr/bin/env bash
# Plain against fast, side by side: jackstat on 10^7 and 2*10^6 pairs
# from a file and through a pipe, pairs-minstd and deviates3 to /dev/null,
# and a numpy script as what a user might run instead of jackstat.
#
#   bench/run.sh              (from the top of the checkout)
#   REPS=5 BUILD=build-x bench/run.sh
#
# Every time is the best wall time of REPS runs; memory is the peak
# resident size (/usr/bin/time %M) of the program.  The data are written
# by the suite's own pair program; the reports of the fast and the plain
# jackstat, and the streams of the fast and plain generators, are compared
# byte for byte.  Run by hand; this is not a test.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
REPS=${REPS:-3}
DATA=${DATA:-$BUILD/bench/data}
PY=/usr/bin/python3

cmake -S . -B "$BUILD" -DROVA_BENCH=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)" >/dev/null
BIN=$BUILD/bin
PLAIN=$BUILD/bench

if ! "$PY" -c 'import numpy' 2>/dev/null; then
  echo "bench: installing python3-numpy for the numpy peer"
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; else SUDO=; fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y python3-numpy </dev/null >/dev/null ||
    { $SUDO apt-get update </dev/null >/dev/null &&
      DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y python3-numpy </dev/null >/dev/null; }
fi

mkdir -p "$DATA"
big=$DATA/pairs-1e7.txt
small=$DATA/pairs-2e6.txt
[ -s "$big" ] || "$BIN/pairs-minstd" 10000000 >"$big"
[ -s "$small" ] || head -n 2000000 "$big" >"$small"

# best_of CMD...: runs the shell command REPS times; sets SEC (best wall
# time) and KB (largest peak resident size).  Output goes to $OUT.
OUT=$(mktemp)
MEM=$(mktemp)
trap 'rm -f "$OUT" "$MEM" "$OUT".*' EXIT
best_of() {
  local cmd=$1 t0 t1 s kb
  SEC=; KB=0
  for ((r = 0; r < REPS; r++)); do
    t0=$(date +%s%N)
    /usr/bin/time -f %M -o "$MEM" bash -c "$cmd" >"$OUT" 2>/dev/null
    t1=$(date +%s%N)
    s=$(( (t1 - t0) / 1000000 ))
    kb=$(tail -n 1 "$MEM")
    if [ -z "$SEC" ] || [ "$s" -lt "$SEC" ]; then SEC=$s; fi
    if [ "$kb" -gt "$KB" ]; then KB=$kb; fi
  done
}

ms() { awk -v m="$1" 'BEGIN { printf "%.3f", m / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

printf '%-40s %9s %9s %7s %9s %8s %9s %9s  %s\n' case plain/s fast/s ratio numpy/s np/fast \
  plainMiB fastMiB same
row() {  # name plain-cmd fast-cmd [numpy-cmd] [array-bytes]
  local name=$1 pc=$2 fc=$3 nc=${4:-} arrays=${5:-0} ps pk fs fk same ns=- nr=-
  best_of "$pc"; ps=$SEC; pk=$KB; cp "$OUT" "$OUT.plain"
  best_of "$fc"; fs=$SEC; fk=$KB
  if cmp -s "$OUT" "$OUT.plain"; then same=yes; else same=NO; fi
  if [ -n "$nc" ]; then
    best_of "$nc"; ns=$(ms "$SEC"); nr=$(ratio "$SEC" "$fs")
  fi
  printf '%-40s %9s %9s %7s %9s %8s %9s %9s  %s' "$name" "$(ms "$ps")" "$(ms "$fs")" \
    "$(ratio "$ps" "$fs")" "$ns" "$nr" "$(mib "$pk")" "$(mib "$fk")" "$same"
  if [ "$arrays" != 0 ]; then
    local limit=$(( arrays / 1024 + 8192 ))
    if [ "$fk" -le "$limit" ]; then printf '  (mem <= arrays+8MiB)'; else printf '  (mem > arrays+8MiB!)'; fi
  fi
  printf '\n'
}

NP="env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE $PY bench/jackstat_numpy.py"
arrays=$(( 2 * 8 * (10000000 + 1) ))
for j in 20 100; do
  row "jackstat -d 1e7 -j $j, file 1e7" \
    "$PLAIN/jackstat-plain -d 10000000 -j $j $big" "$BIN/jackstat -d 10000000 -j $j $big" \
    "$NP -d 10000000 -j $j $big" "$arrays"
done
row "jackstat -d 1e7 -j 1000, file 2e6" \
  "$PLAIN/jackstat-plain -d 10000000 -j 1000 $small" "$BIN/jackstat -d 10000000 -j 1000 $small" \
  "$NP -d 10000000 -j 1000 $small" "$arrays"
for j in 20 100; do
  row "jackstat -d 1e7 -j $j, pipe 1e7" \
    "cat $big | $PLAIN/jackstat-plain -d 10000000 -j $j" "cat $big | $BIN/jackstat -d 10000000 -j $j" \
    "cat $big | $NP -d 10000000 -j $j" "$arrays"
done
row "jackstat -d 1e7 -j 1000, pipe 2e6" \
  "cat $small | $PLAIN/jackstat-plain -d 10000000 -j 1000" \
  "cat $small | $BIN/jackstat -d 10000000 -j 1000" \
  "cat $small | $NP -d 10000000 -j 1000" "$arrays"

# The generators: timed to /dev/null, compared through a checksum of
# their whole stream.
row "pairs-minstd 10000000 > /dev/null" \
  "$PLAIN/pairs-minstd-plain 10000000 > /dev/null" "$BIN/pairs-minstd 10000000 > /dev/null"
row "deviates3 3000000 > /dev/null" \
  "$PLAIN/deviates3-plain 3000000 > /dev/null" "$BIN/deviates3 3000000 > /dev/null"
for g in "pairs-minstd 10000000" "deviates3 3000000"; do
  set -- $g
  a=$("$PLAIN/$1-plain" "$2" | md5sum)
  b=$("$BIN/$1" "$2" | md5sum)
  if [ "$a" = "$b" ]; then echo "$g: fast and plain streams identical"; else echo "$g: streams DIFFER"; fi
done
