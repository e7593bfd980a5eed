#!/usr/bin/env bash
# The 309-run study of the 96x96 Ising lattice: Wolff runs of 3*10^4
# measurements at beta = 0.40 + 0.08*i/308, i = 0..308 (equal steps from
# 0.40 to 0.48, as parallel tempering with 309 replicas would leave them),
# made by examples/ising on every core (JOBS, default all of them).  About
# 6 s a run on one core; files already made are kept.
#
#   bench/make_ising_study.sh DIR        (from the top of the checkout)
#   L=96 RUNS=309 PAIRS=30000 JOBS=8 BUILD=build bench/make_ising_study.sh DIR
#
# Prints nothing; the runs are DIR/L96-i.txt, and DIR/runs.txt holds
# "BETA FILE" for each, in order of i.
set -euo pipefail
cd "$(dirname "$0")/.."
DIR=${1:?give the folder of the runs}
BUILD=${BUILD:-build}
L=${L:-96}
RUNS=${RUNS:-309}
PAIRS=${PAIRS:-30000}
JOBS=${JOBS:-$(nproc)}
cmake --build "$BUILD" -j 4 --target ising >/dev/null
ISING=$(pwd)/$BUILD/bin/ising
mkdir -p "$DIR"
: >"$DIR/runs.txt.new"
for ((i = 0; i < RUNS; i++)); do
  b=$(awk -v i="$i" -v n="$RUNS" 'BEGIN { printf "%.10g", 0.40 + 0.08 * i / (n > 1 ? n - 1 : 1) }')
  printf '%s %s\n' "$b" "$DIR/L$L-$i.txt" >>"$DIR/runs.txt.new"
done
mv "$DIR/runs.txt.new" "$DIR/runs.txt"
awk '{ print NR - 1, $1, $2 }' "$DIR/runs.txt" |
  xargs -P "$JOBS" -n 3 sh -c 'if [ ! -s "$3" ]; then "'"$ISING"'" -L '"$L"' -b "$2" -n '"$PAIRS"' -a wolff -r $(( $1 + 1 )) >"$3.tmp" && mv "$3.tmp" "$3"; fi' sh
