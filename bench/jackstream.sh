#!/usr/bin/env bash
# jackstream's memory and speed:
#   - pairs-minstd 10^8 | jackstream -j 20: peak resident memory (the
#     stream keeps at most 2*JACK*16 bins whatever the length);
#   - jackstream -j 20 against jackstat -j 20 on 10^7 pairs from a file;
#   - rova::Stream::add per pair and result() with 2*JACK*16 - 1 bins
#     (build/bench/stream_add);
#   - Python: rova.Stream(jack=20).add on 10^7 pairs in arrays, with and
#     without the levels, against rova.jackstat(jack=20) on the same arrays
#     (when the module is built: BUILD/python).
#
#   bench/jackstream.sh              (from the top of the checkout)
#   REPS=5 CPU=3 BUILD=build bench/jackstream.sh
#
# Times are the median of REPS alternating runs, wall clock, pinned to one
# core; memory is the peak resident size (/usr/bin/time %M).  Run by hand;
# this is not a test.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
REPS=${REPS:-5}
CPU=${CPU:-2}
DATA=${DATA:-$BUILD/bench/data}

cmake -S . -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target jackstream jackstat pairs-minstd stream_add >/dev/null
BIN=$BUILD/bin
mkdir -p "$DATA"
[ -s "$DATA/minstd-1e7.txt" ] || "$BIN/pairs-minstd" 10000000 >"$DATA/minstd-1e7.txt"

median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.3f (%.3f..%.3f)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
timed() { # prints "seconds kilobytes"
  /usr/bin/time -f "%e %M" taskset -c "$CPU" "$@" 2>&1 >/dev/null | tail -1
}

echo "== pairs-minstd 1e8 | jackstream -j 20"
/usr/bin/time -f "%e s, peak %M KB" taskset -c "$CPU" bash -c \
  "'$BIN/pairs-minstd' 100000000 | '$BIN/jackstream' -j 20 >/dev/null"

echo "== 1e7 pairs from a file, -j 20"
: >"$DATA/t-jackstat"
: >"$DATA/t-jackstream"
for _ in $(seq "$REPS"); do
  timed "$BIN/jackstat" -j 20 -d 10000000 "$DATA/minstd-1e7.txt" | awk '{ print $1 }' >>"$DATA/t-jackstat"
  timed "$BIN/jackstream" -j 20 "$DATA/minstd-1e7.txt" | awk '{ print $1 }' >>"$DATA/t-jackstream"
done
a=$(median <"$DATA/t-jackstat")
b=$(median <"$DATA/t-jackstream")
echo "jackstat   $a s"
echo "jackstream $b s"
awk -v a="${a%% *}" -v b="${b%% *}" 'BEGIN { printf "ratio %.2f\n", b / a }'

echo "== rova::Stream"
taskset -c "$CPU" "$BUILD/bench/stream_add" 20000000 20

if [ -d "$BUILD/python/rova" ]; then
  echo "== Python, 10^7 pairs in arrays, jack=20 (median of $REPS)"
  PYTHONPATH=$BUILD/python REPS=$REPS taskset -c "$CPU" /usr/bin/python3 - <<'PY'
import os, statistics, time
import numpy as np
import rova
n, reps = 10**7, int(os.environ["REPS"])
g = np.random.default_rng(1)
e, o = np.floor(g.random(n) * 10000), np.floor(g.random(n) * 10000)
def median(f):
    ts = []
    for _ in range(reps):
        t0 = time.perf_counter()
        f()
        ts.append(time.perf_counter() - t0)
    return statistics.median(ts)
def stream(levels):
    s = rova.Stream(jack=20, levels=levels)
    s.add(e, o)
    s.result()
a = median(lambda: rova.jackstat(e, o, jack=20))
for levels in (True, False):
    b = median(lambda: stream(levels))
    print(f"Stream.add ({'levels' if levels else 'no levels'}): {b * 1e9 / n:.2f} ns a pair, "
          f"{b / a:.2f}x rova.jackstat ({a * 1e9 / n:.2f} ns a pair)")
PY
fi
