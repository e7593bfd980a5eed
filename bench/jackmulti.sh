#!/usr/bin/env bash
# jackmulti against pymbar (Debian's python3-pymbar, installed by hand:
# apt-get install python3-pymbar) on four Wolff runs of 2*10^5
# measurements of the 16x16 Ising example at beta = 0.40, 0.42, 0.44,
# 0.46 and 13 values of beta' (0.40:0.46:0.005): the time of
# jackmulti -j 20 -P (its 21 solves, errors and peaks) against the whole
# pymbar script (load, MBAR, expectations, no errors of the jackknife
# kind), the agreement of f and of the E column, and the peak memory of
# jackmulti against jackstat's on the four files concatenated.
#
#   bench/jackmulti.sh          (from the top of the checkout)
#   REPS=5 CPU=3 BUILD=build bench/jackmulti.sh
#
# Each program is pinned to one core; times are medians of REPS runs.
# Run by hand; this is not a test.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
REPS=${REPS:-5}
CPU=${CPU:-3}
DATA=${DATA:-$BUILD/bench/data}
PY=${PY:-/usr/bin/python3}

cmake -S . -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j 4 --target jackstat jackmulti ising >/dev/null
BIN=$BUILD/bin
"$PY" -c 'import pymbar' 2>/dev/null || { echo "bench: $PY has no pymbar (apt-get install python3-pymbar)"; exit 1; }

mkdir -p "$DATA"
runs=""
for b in 0.40 0.42 0.44 0.46; do
  f=$DATA/ising16-$b.txt
  [ -s "$f" ] || "$BIN/ising" -L 16 -b "$b" -n 200000 -a wolff >"$f"
  runs="$runs $b $f"
done
all=$DATA/ising16-all.txt
[ -s "$all" ] || cat $DATA/ising16-0.4[0246].txt >"$all"
list=0.40:0.46:0.005
targets="0.40 0.405 0.41 0.415 0.42 0.425 0.43 0.435 0.44 0.445 0.45 0.455 0.46"

OUT=$(mktemp)
trap 'rm -f "$OUT" "$OUT".*' EXIT
median_of() {
  local cmd=$1 t0 t1 times=()
  for ((r = 0; r < REPS; r++)); do
    t0=$(date +%s%N)
    taskset -c "$CPU" bash -c "$cmd" >"$OUT" 2>"$OUT.err"
    t1=$(date +%s%N)
    times+=($(( (t1 - t0) / 1000000 )))
  done
  MS=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (REPS + 1) / 2 ))p")
}
peak_kb() { /usr/bin/time -f %M bash -c "$1 >/dev/null 2>/dev/null" 2>&1 | tail -n 1; }

median_of "$BIN/jackmulti -d 1000000 -j 20 -e 256 -n 256 -m 256 -P -B $list $runs"
jm=$MS
cp "$OUT" "$OUT.jm"
median_of "$PY bench/jackmulti_pymbar.py 256 $targets -- $runs"
py=$MS
cp "$OUT" "$OUT.py"
echo "pymbar: $(cat "$OUT.err")"
printf 'jackmulti -j 20 -P: %.3f s   pymbar script: %.3f s   ratio %.0fx\n' \
  "$(awk -v m=$jm 'BEGIN{print m/1000}')" "$(awk -v m=$py 'BEGIN{print m/1000}')" \
  "$(awk -v a=$py -v b=$jm 'BEGIN{print (b > 0 ? a/b : 0)}')"

# f: the run lines against f_k; E: the result lines against the
# expectations, in units of jackmulti's error.
awk 'FNR == NR { if ($1 == "f") f[$2] = $3; if ($1 == "E") { e[$2 + 0] = $3 } next }
     /^# run / { k = $3 + 0 - 1; d = $10 - f[k]; if (d < 0) d = -d; if (d > fmax) fmax = d }
     !/^#/ { z = ($2 - e[$1 + 0]) / $3; if (z < 0) z = -z; if (z > zmax) zmax = z; n++ }
     END { printf "largest |f - f_k| %.3g (want < 1e-8); largest |E - <E>_pymbar|/dE %.3g over %d values (want < 0.05)\n", fmax, zmax, n }' \
  "$OUT.py" "$OUT.jm"

jmk=$(peak_kb "$BIN/jackmulti -d 1000000 -j 20 -e 256 -n 256 -m 256 -P -B $list $runs")
jsk=$(peak_kb "$BIN/jackstat -d 1000000 -j 20 -e 256 -n 256 -m 256 $all")
printf 'peak memory: jackmulti %d kB, jackstat on the four files %d kB, ratio %.2f (want <= 1.5)\n' \
  "$jmk" "$jsk" "$(awk -v a=$jmk -v b=$jsk 'BEGIN{print a/b}')"
