#!/usr/bin/env bash
# The free-energy solve of jackmulti alone (bench/jackmulti_solve.cpp) on
# synthetic sets with known free energies: 309 and 78 closely spaced runs
# of 3*10^4 pairs of 9216 free spins (the levels and exponents of a 96x96
# lattice), 1000 runs of the 4x4 lattice, and 12, 25, 50 and 100 runs of
# 2000 continuous (Gaussian) energies; then pymbar's MBAR solve (Debian's
# python3-pymbar, installed by hand: apt-get install python3-pymbar) on
# the same continuous energies, and the ratio.
#
#   bench/jackmulti_solve.sh          (from the top of the checkout)
#   REPS=5 CPU=3 BUILD=build bench/jackmulti_solve.sh
#
# Pinned to one core; the solve's time is the best of REPS, pymbar's the
# "solve" figure of bench/jackmulti_pymbar.py (MBAR's constructor).  Run by
# hand; this is not a test.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
REPS=${REPS:-3}
CPU=${CPU:-3}
DATA=${DATA:-$BUILD/bench/solve-data}
PY=${PY:-/usr/bin/python3}

cmake -S . -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j 4 --target jackmulti_solve_bench >/dev/null
mkdir -p "$DATA"
OUT=$(mktemp)
trap 'rm -f "$OUT"' EXIT
taskset -c "$CPU" "$BUILD/bench/jackmulti_solve_bench" "$REPS" "$DATA" | tee "$OUT"

if ! "$PY" -c 'import pymbar' 2>/dev/null; then
  echo "bench: $PY has no pymbar (apt-get install python3-pymbar): no comparison"
  exit 0
fi
for K in 12 25 50 100; do
  runs=$(tr '\n' ' ' <"$DATA/gauss-$K.runs")
  line=$(taskset -c "$CPU" "$PY" bench/jackmulti_pymbar.py 1 0.5 -- $runs 2>&1 >/dev/null | tail -n 1)
  py=$(sed -n 's/.*solve \([0-9.]*\) s.*/\1/p' <<<"$line")
  ours=$(awk -v k="gauss $K"x2000 'index($0, k) == 1 { for (i = 1; i <= NF; i++) if ($i == "s") print $(i - 1) }' "$OUT")
  printf 'gauss %3d x 2000: jackmulti solve %s s   pymbar MBAR %s s   ratio %.0fx\n' "$K" "$ours" "$py" \
    "$(awk -v a="$py" -v b="$ours" 'BEGIN { print (b > 0 ? a / b : 0) }')"
done
