#!/usr/bin/env bash
# jackrew against jackstat on the same files: -j 20 and 101 values of
# beta' on 10^7 lines of pairs-minstd (integer energies, 10^4 distinct),
# on 10^6 lines of deviates3 (1.5*10^6 pairs, all energies distinct, the
# Cauchy deviates among them) and on its first two columns alone (10^6
# uniform energies); then -P against the run without it at growing JACK
# on 10^6 measurements of the 32x32 Ising example, and the peak memory
# of jackrew against jackstat's on every file (the sample and the table
# together while the table is built, the table alone after).
#
#   bench/jackrew.sh          (from the top of the checkout)
#   REPS=5 CPU=3 BUILD=build bench/jackrew.sh
#   BIN=old/build/bin DATA=build/bench/data bench/jackrew.sh   (an older build)
#
# Then the same with -P where nearly every point is its own energy, on
# 3*10^6 lines of deviates3 as well, and -t 0 against -t 1 (not pinned).
#
# Each program is pinned to one core (taskset -c CPU) and every time is
# the median wall time of REPS runs, reading the whole file (-d above the
# number of pairs).  The line of jackrew at the -b value is checked
# against jackstat's result line.  Run by hand; this is not a test.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
REPS=${REPS:-5}
CPU=${CPU:-3}
DATA=${DATA:-$BUILD/bench/data}

# BIN=DIR: the programs of DIR as they are (an older build, say), built
# here otherwise.
if [ -z "${BIN:-}" ]; then
  cmake -S . -B "$BUILD" >/dev/null
  cmake --build "$BUILD" -j 4 --target jackstat jackrew pairs-minstd deviates3 ising >/dev/null
  BIN=$BUILD/bin
fi

mkdir -p "$DATA"
minstd=$DATA/pairs-1e7.txt
dev3=$DATA/deviates3-pairs-1e6.txt
[ -s "$minstd" ] || "$BIN/pairs-minstd" 10000000 >"$minstd"
# deviates3 itself as jackstat reads it, pairs running across lines,
# written two to a line for the programs that read by lines.
[ -s "$dev3" ] || "$BIN/deviates3" 1000000 | tr ' ' '\n' | paste -d' ' - - >"$dev3"
# The uniform and normal columns alone: 10^6 distinct energies in [0, 1),
# every one of which keeps a weight.
unif=$DATA/deviates3-uniform-1e6.txt
[ -s "$unif" ] || "$BIN/deviates3" 1000000 | awk '{ print $1, $2 }' >"$unif"
ising32=$DATA/ising-L32-1e6.txt
[ -s "$ising32" ] || "$BIN/ising" -L 32 -b 0.44 -n 1000000 -a wolff >"$ising32"

OUT=$(mktemp)
trap 'rm -f "$OUT" "$OUT".*' EXIT

# median_of CMD: runs the shell command REPS times on core CPU; sets SEC
# to the median wall time in milliseconds.  Output goes to $OUT.
median_of() {
  local cmd=$1 t0 t1 times=()
  for ((r = 0; r < REPS; r++)); do
    t0=$(date +%s%N)
    taskset -c "$CPU" bash -c "$cmd" >"$OUT" 2>/dev/null
    t1=$(date +%s%N)
    times+=($(( (t1 - t0) / 1000000 )))
  done
  SEC=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (REPS + 1) / 2 ))p")
}
ms() { awk -v m="$1" 'BEGIN { printf "%.3f", m / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# name | file | options | list (101 values, through the -b value)
runs="pairs-minstd 10^7 lines|$minstd|-d 20000000 -j 20 -b 1|0.99995:1.00005:0.000001
deviates3 10^6 lines|$dev3|-d 20000000 -j 20 -b 1|0.5:1.5:0.01
deviates3 uniform 10^6|$unif|-d 20000000 -j 20 -b 1|0.5:1.5:0.01"

printf '%-24s %10s %10s %8s %10s %8s\n' run jackstat jackrew ratio "jackrew -P" ratio
while IFS='|' read -r name file opts list; do
  median_of "$BIN/jackstat $opts $file"
  js=$SEC
  tail -n 1 "$OUT" >"$OUT.js"
  median_of "$BIN/jackrew $opts -B $list $file"
  jr=$SEC
  grep -c -v '^#' "$OUT" | grep -qx 101 || { echo "bench: not 101 result lines"; exit 1; }
  grep -qxF -f "$OUT.js" "$OUT" || { echo "bench: no line equal to jackstat's"; exit 1; }
  median_of "$BIN/jackrew $opts -P -B $list $file"
  jp=$SEC
  printf '%-24s %9ss %9ss %7sx %9ss %7sx\n' "$name" "$(ms "$js")" "$(ms "$jr")" "$(ratio "$jr" "$js")" \
    "$(ms "$jp")" "$(ratio "$jp" "$js")"
done <<<"$runs"

# -P at growing JACK: each complement's curve comes from its own sums by
# distinct energy, so the refinement costs about the same at any JACK.
echo
printf '%-28s %10s %10s %8s\n' "ising L=32 10^6, 17 values" "jackrew" "with -P" ratio
for j in 20 1000 10000; do
  opts="-d 2000000 -j $j -e 1024 -n 1024 -b 0.44 -B 0.42:0.46:0.0025"
  median_of "$BIN/jackrew $opts $ising32"
  jr=$SEC
  median_of "$BIN/jackrew $opts -P $ising32"
  jp=$SEC
  printf '%-28s %9ss %9ss %7sx\n' "-j $j" "$(ms "$jr")" "$(ms "$jp")" "$(ratio "$jp" "$jr")"
done

# The same where nearly every point is its own energy: the complements'
# curves come from series about the list values, one pass over the table
# per list value the searches come near.  3*10^6 lines of deviates3: its
# uniform column with the normal one (3*10^6 pairs), and the file itself
# read as pairs across lines (4.5*10^6 pairs, Cauchy energies among them).
echo
printf '%-34s %10s %10s %8s\n' "10^6 uniform, 101 values" "jackrew" "with -P" ratio
for j in 20 100; do
  opts="-d 20000000 -j $j -b 1 -B 0.5:1.5:0.01"
  median_of "$BIN/jackrew $opts $unif"
  jr=$SEC
  median_of "$BIN/jackrew $opts -P $unif"
  jp=$SEC
  printf '%-34s %9ss %9ss %7sx\n' "-j $j" "$(ms "$jr")" "$(ms "$jp")" "$(ratio "$jp" "$jr")"
done
dev3big=$DATA/deviates3-pairs-3e6.txt
unifbig=$DATA/deviates3-uniform-3e6.txt
[ -s "$dev3big" ] || "$BIN/deviates3" 3000000 | tr ' ' '\n' | paste -d' ' - - >"$dev3big"
[ -s "$unifbig" ] || "$BIN/deviates3" 3000000 | awk '{ print $1, $2 }' >"$unifbig"
for f in "$unifbig" "$dev3big"; do
  printf '%-34s %10s %10s %8s\n' "$(basename "$f"), 101 values" "jackrew" "with -P" ratio
  for j in 20 100; do
    opts="-d 20000000 -j $j -b 1 -B 0.5:1.5:0.01"
    median_of "$BIN/jackrew $opts $f"
    jr=$SEC
    median_of "$BIN/jackrew $opts -P $f"
    jp=$SEC
    printf '%-34s %9ss %9ss %7sx\n' "-j $j" "$(ms "$jr")" "$(ms "$jp")" "$(ratio "$jp" "$jr")"
  done
done

# -t 0 against one thread, on every core (not pinned).
echo
printf '%-40s %10s %10s %8s\n' "threads" "-t 1" "-t 0" speed-up
median_free() {
  local cmd=$1 t0 t1 times=()
  for ((r = 0; r < REPS; r++)); do
    t0=$(date +%s%N)
    bash -c "$cmd" >"$OUT" 2>/dev/null
    t1=$(date +%s%N)
    times+=($(( (t1 - t0) / 1000000 )))
  done
  SEC=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (REPS + 1) / 2 ))p")
}
has_t=0
{ "$BIN/jackrew" -h 2>&1 || true; } | grep -q -- '-t  :' && has_t=1
[ $has_t = 1 ] || echo "(this jackrew has no -t)"
[ $has_t = 0 ] || while IFS='|' read -r name file opts; do
  median_free "$BIN/jackrew $opts -t 1 $file"
  t1=$SEC
  cp "$OUT" "$OUT.t1"
  median_free "$BIN/jackrew $opts -t 0 $file"
  t0=$SEC
  cmp -s "$OUT" "$OUT.t1" || { echo "bench: -t 0 prints other bytes than -t 1"; exit 1; }
  printf '%-40s %9ss %9ss %7sx\n' "$name" "$(ms "$t1")" "$(ms "$t0")" "$(ratio "$t1" "$t0")"
done <<EOF
deviates3 3e6 -j 100 -P|$dev3big|-d 20000000 -j 100 -b 1 -P -B 0.5:1.5:0.01
uniform 3e6 -j 20 -P|$unifbig|-d 20000000 -j 20 -b 1 -P -B 0.5:1.5:0.01
ising L=32 -j 1000 -P|$ising32|-d 2000000 -j 1000 -e 1024 -n 1024 -b 0.44 -P -B 0.42:0.46:0.0025
EOF

# Peak memory (maximum resident set, GNU time) against jackstat's.
peak_kb() { /usr/bin/time -f %M bash -c "$1 >/dev/null 2>/dev/null" 2>&1 | tail -n 1; }
echo
printf '%-24s %12s %12s %12s %8s\n' run jackstat jackrew "jackrew -P" ratio
while IFS='|' read -r name file opts list; do
  js=$(peak_kb "$BIN/jackstat $opts $file")
  jr=$(peak_kb "$BIN/jackrew $opts -B $list $file")
  jp=$(peak_kb "$BIN/jackrew $opts -P -B $list $file")
  printf '%-24s %9s KB %9s KB %9s KB %7sx\n' "$name" "$js" "$jr" "$jp" "$(ratio "$jp" "$js")"
done <<<"$runs
deviates3 3*10^6 lines|$dev3big|-d 20000000 -j 20 -b 1|0.5:1.5:0.01
deviates3 uniform 3*10^6|$unifbig|-d 20000000 -j 20 -b 1|0.5:1.5:0.01
ising L=32 10^6 -j 1000|$ising32|-d 2000000 -j 1000 -b 0.44|0.42:0.46:0.0025"
