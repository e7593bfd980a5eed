#!/usr/bin/env bash
# Plain against fast, side by side: jackstat on 10^7 and 2*10^6 pairs
# from a file and through a pipe, pairs-minstd and deviates3 to /dev/null,
# and a numpy script as what a user might run instead of jackstat; then
# where the time of `jackstat -j 20` on the file goes.
#
#   bench/run.sh              (from the top of the checkout)
#   REPS=7 CPU=3 BUILD=build-x bench/run.sh
#
# The plain and the fast program are run alternately, REPS times each
# (at least 5): plain, fast, plain, fast, ...  Every figure is the median
# wall time, with the spread (fastest..slowest run) beside it; the best
# run alone would hide the slow runs a user meets (page clearing, a busy
# machine).  The ratio is median over median.  Memory is the largest peak
# resident size (/usr/bin/time %M) of the fast program over its runs.
# The measured program is pinned to core CPU (default: the last one);
# in the pipe cases `cat` runs pinned to the core next to it.
#
# The data are written by the suite's own pair program; the reports of the
# fast and the plain jackstat, and the streams of the fast and plain
# generators, are compared byte for byte.  Run by hand; this is not a test.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
REPS=${REPS:-5}
[ "$REPS" -ge 5 ] || { echo "bench: REPS must be at least 5" >&2; exit 2; }
NCPU=$(nproc)
CPU=${CPU:-$((NCPU - 1))}
CATCPU=${CATCPU:-$(( CPU > 0 ? CPU - 1 : (NCPU > 1 ? 1 : 0) ))}
DATA=${DATA:-$BUILD/bench/data}
PY=/usr/bin/python3
PIN="taskset -c $CPU"
CAT="taskset -c $CATCPU cat"

cmake -S . -B "$BUILD" -DROVA_BENCH=ON >/dev/null
cmake --build "$BUILD" -j 6 >/dev/null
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
cat "$big" "$small" >/dev/null  # into the page cache

OUT=$(mktemp)
MEM=$(mktemp)
trap 'rm -f "$OUT" "$MEM" "$OUT".*' EXIT

# once CMD: runs the shell command once, in this shell (no extra shell is
# started, so that the start-up of one is not counted against a program
# of 50 ms); prints its wall time in ms (three decimals) and the peak
# resident size in KiB of the program that @T@ marks.  Its output goes to
# $OUT.
once() {
  local cmd=${1//@T@/\/usr\/bin\/time -f %M -o $MEM} t0 t1
  t0=$EPOCHREALTIME
  eval "$cmd" >"$OUT" 2>/dev/null
  t1=$EPOCHREALTIME
  echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) * 1000 }') $(tail -n 1 "$MEM")"
}

# stats MS...: "median min max" of the times.
stats() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END {
  m = NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; print m, a[1], a[NR] }'; }

ms() { awk -v m="$1" 'BEGIN { printf "%.3f", m / 1000 }'; }
spread() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f..%.3f", a / 1000, b / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

printf '%-36s %7s %13s %7s %13s %6s %7s %7s %8s %8s  %s\n' case plain/s "spread" fast/s \
  "spread" ratio numpy/s np/fast plainMiB fastMiB same
row() {  # name plain-cmd fast-cmd [numpy-cmd] [array-bytes]
  local name=$1 pc=$2 fc=$3 nc=${4:-} arrays=${5:-0} same=yes ns=- nr=- r t kb
  local -a pt=() ft=() nt=()
  local pk=0 fk=0
  for ((r = 0; r < REPS; r++)); do
    read -r t kb < <(once "$pc"); pt+=("$t"); [ "$kb" -gt "$pk" ] && pk=$kb
    cp "$OUT" "$OUT.plain"
    read -r t kb < <(once "$fc"); ft+=("$t"); [ "$kb" -gt "$fk" ] && fk=$kb
    cmp -s "$OUT" "$OUT.plain" || same=NO
  done
  local p f
  read -r p pmin pmax < <(stats "${pt[@]}")
  read -r f fmin fmax < <(stats "${ft[@]}")
  if [ -n "$nc" ]; then
    for ((r = 0; r < REPS; r++)); do read -r t kb < <(once "$nc"); nt+=("$t"); done
    local n
    read -r n _ _ < <(stats "${nt[@]}")
    ns=$(ms "$n"); nr=$(ratio "$n" "$f")
  fi
  printf '%-36s %7s %13s %7s %13s %6s %7s %7s %8s %8s  %s' "$name" "$(ms "$p")" \
    "$(spread "$pmin" "$pmax")" "$(ms "$f")" "$(spread "$fmin" "$fmax")" "$(ratio "$p" "$f")" \
    "$ns" "$nr" "$(mib "$pk")" "$(mib "$fk")" "$same"
  if [ "$arrays" != 0 ]; then
    local limit=$(( arrays / 1024 + 1024 + 2048 ))
    if [ "$fk" -le "$limit" ]; then printf '  (mem <= arrays+3MiB)'; else printf '  (mem > arrays+3MiB!)'; fi
  fi
  printf '\n'
}

NP="@T@ env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OPENBLAS_NUM_THREADS=1 $PIN $PY bench/jackstat_numpy.py"
arrays=$(( 2 * 8 * (10000000 + 1) ))
for j in 20 100; do
  row "jackstat -d 1e7 -j $j, file 1e7" \
    "@T@ $PIN $PLAIN/jackstat-plain -d 10000000 -j $j $big" "@T@ $PIN $BIN/jackstat -d 10000000 -j $j $big" \
    "$NP -d 10000000 -j $j $big" "$arrays"
done
row "jackstat -d 1e7 -j 1000, file 2e6" \
  "@T@ $PIN $PLAIN/jackstat-plain -d 10000000 -j 1000 $small" \
  "@T@ $PIN $BIN/jackstat -d 10000000 -j 1000 $small" \
  "$NP -d 10000000 -j 1000 $small" "$arrays"
for j in 20 100; do
  row "jackstat -d 1e7 -j $j, pipe 1e7" \
    "$CAT $big | @T@ $PIN $PLAIN/jackstat-plain -d 10000000 -j $j" \
    "$CAT $big | @T@ $PIN $BIN/jackstat -d 10000000 -j $j" \
    "$CAT $big | $NP -d 10000000 -j $j" "$arrays"
done
row "jackstat -d 1e7 -j 1000, pipe 2e6" \
  "$CAT $small | @T@ $PIN $PLAIN/jackstat-plain -d 10000000 -j 1000" \
  "$CAT $small | @T@ $PIN $BIN/jackstat -d 10000000 -j 1000" \
  "$CAT $small | $NP -d 10000000 -j 1000" "$arrays"

# The generators: timed to /dev/null, compared through a checksum of
# their whole stream.
row "pairs-minstd 10000000 > /dev/null" \
  "@T@ $PIN $PLAIN/pairs-minstd-plain 10000000 > /dev/null" "@T@ $PIN $BIN/pairs-minstd 10000000 > /dev/null"
row "deviates3 3000000 > /dev/null" \
  "@T@ $PIN $PLAIN/deviates3-plain 3000000 > /dev/null" "@T@ $PIN $BIN/deviates3 3000000 > /dev/null"
for g in "pairs-minstd 10000000" "deviates3 3000000"; do
  set -- $g
  a=$("$PLAIN/$1-plain" "$2" | md5sum)
  b=$("$BIN/$1" "$2" | md5sum)
  if [ "$a" = "$b" ]; then echo "$g: fast and plain streams identical"; else echo "$g: streams DIFFER"; fi
done

# Where the time of the fast `jackstat -d 1e7 -j 20` on the file goes:
# the real program, sampled by perf (cpu-clock, user and kernel) over
# REPS runs, its samples put into four heaps by the function they fall
# in.  The shares are applied to the median wall time of REPS more runs
# without perf.
echo
echo "breakdown: jackstat -d 1e7 -j 20, file 1e7 (fast)"
if ! command -v perf >/dev/null || ! perf record -q -e cpu-clock -o "$OUT.perf" true 2>/dev/null; then
  echo "  perf is not available here (or not allowed): no breakdown"
  exit 0
fi
fc="$PIN $BIN/jackstat -d 10000000 -j 20 $big"
wall=()
for ((r = 0; r < REPS; r++)); do read -r t kb < <(once "@T@ $fc"); wall+=("$t"); done
read -r w _ _ < <(stats "${wall[@]}")
: >"$OUT.syms"
for ((r = 0; r < REPS; r++)); do
  perf record -q -e cpu-clock -F 20000 -o "$OUT.perf" -- $fc >/dev/null 2>&1
  perf report -i "$OUT.perf" --stdio -F overhead,dso,sym -q 2>/dev/null >>"$OUT.syms"
done
faults=$(/usr/bin/time -f %R $fc 2>&1 >/dev/null | tail -n 1)
awk -v reps="$REPS" -v wall="$w" -v faults="$faults" '
  {
    pct = $1; sub(/%/, "", pct)
    line = $0
    if (line ~ /\[k\]/) {
      if (line ~ /copy_to_iter|copy_page_to_iter|filemap|_read|read_|pipe_|vfs_|fsnotify|atime|syscall|fdget|rw_verify|security_file/)
        heap["reading: the kernel copying the input"] += pct
      else
        heap["page faults, clearing and freeing the pages"] += pct
    } else if (line ~ /short_integer|scan_number|plain_number|read_into|more_after_space|refill|platform_scan|widen|put\(|from_chars|memmove|fread|_IO_/) {
      heap["reading: finding and converting the numbers"] += pct
    } else if (line ~ /accumulate|add_to_|form_terms/) {
      heap["accumulation"] += pct
    } else {
      heap["the rest (start-up, estimators, report, exit)"] += pct
    }
  }
  END {
    n = split("reading: finding and converting the numbers|reading: the kernel copying the input|page faults, clearing and freeing the pages|accumulation|the rest (start-up, estimators, report, exit)", order, "|")
    printf "  median wall time %.3f s, %d page faults\n", wall / 1000, faults
    for (i = 1; i <= n; i++) {
      share = heap[order[i]] / reps
      printf "  %-50s %5.1f%%  %.3f s\n", order[i], share, share / 100 * wall / 1000
    }
  }' "$OUT.syms"
