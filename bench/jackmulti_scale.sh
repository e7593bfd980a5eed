#!/usr/bin/env bash
# jackmulti at the scale of real studies, by hand (not a test):
#   study   the 309-run 96x96 Ising study (bench/make_ising_study.sh makes it;
#           minutes on every core the first time), every STRIDE-th run;
#   lattice 1000 runs of the 4x4 lattice drawn from its exact density of
#           states (bench/ising4_runs.py), beta 0.1 to 1.0;
#   gauss   64 runs of 5*10^4 pairs of a Gaussian model, every pair its own
#           energy (bench/gaussian_runs.py), beta 0 to 1.
# For each: `jackmulti -j 20 -P` with 161 beta' on one thread (-t 1) and on
# every core (-t 0), bench/jackmulti_numpy.py (the same per-complement
# solve and curve on the pooled histogram, numpy on one thread), and the
# peak memory (/usr/bin/time -v) of jackmulti and of jackstat on the pooled
# sample (the runs' files concatenated).  Times are the median of REPS.
#
#   bench/jackmulti_scale.sh [study|lattice|gauss ...]   (from the top of the checkout)
#   STRIDE=6 RUNS4=1000 PAIRS4=2000 GRUNS=64 GPAIRS=50000 REPS=3 bench/jackmulti_scale.sh gauss
#
# Prints one table row per case and program.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
DATA=${DATA:-$BUILD/bench}
REPS=${REPS:-3}
STRIDE=${STRIDE:-1}
RUNS4=${RUNS4:-1000}
PAIRS4=${PAIRS4:-2000}
GRUNS=${GRUNS:-64}
GPAIRS=${GPAIRS:-50000}
PY=${PY:-/usr/bin/python3}
cases=${*:-study lattice gauss}

cmake -S . -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j 4 --target jackstat jackmulti ising >/dev/null
BIN=$BUILD/bin
mkdir -p "$DATA"
ERR=$(mktemp)
trap 'rm -f "$ERR"' EXIT

seconds() {  # median wall time of REPS runs of a command line
  local times=() t0 t1
  for ((r = 0; r < REPS; r++)); do
    t0=$(date +%s%N)
    bash -c "$1" >/dev/null 2>"$ERR" || { echo "failed: $(tail -n 2 "$ERR")" >&2; echo nan; return; }
    t1=$(date +%s%N)
    times+=("$(( (t1 - t0) / 1000000 ))")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (REPS + 1) / 2 ))p" | awk '{ printf "%.2f", $1 / 1000 }'
}
peak_mb() { /usr/bin/time -v bash -c "$1 >/dev/null 2>/dev/null" 2>&1 | awk '/Maximum resident/ { printf "%.0f", $6 / 1024 }'; }

run_case() {  # name, NE, LIST, runs
  local name=$1 ne=$2 list=$3 runs=$4 files pooled
  files=$(printf '%s\n' $runs | awk 'NR % 2 == 0')
  pooled=$DATA/$name-pooled.txt
  cat $files >"$pooled"
  local n=$(wc -l <"$pooled")
  local jm="$BIN/jackmulti -d 100000000 -j 20 -e $ne -n $ne -m $ne -P -B $list $runs"
  local t1 t0 tp m1 m0 ms
  t1=$(seconds "$jm -t 1")
  t0=$(seconds "$jm -t 0")
  tp=$(REPS=1 seconds "$PY bench/jackmulti_numpy.py 20 $ne $list $runs")
  m1=$(peak_mb "$jm -t 1")
  m0=$(peak_mb "$jm -t 0")
  ms=$(peak_mb "$BIN/jackstat -d 100000000 -j 20 $pooled")
  printf '| %s | %d runs, %d pairs | %s s | %s s | %s s | %s MB | %s MB | %s MB |\n' \
    "$name" "$(( $(wc -w <<<"$runs") / 2 ))" "$n" "$t1" "$t0" "$tp" "$m1" "$m0" "$ms"
  rm -f "$pooled"
}

echo "| case | runs | jackmulti -t 1 | jackmulti -t 0 | numpy (1 thread) | memory -t 1 | memory -t 0 | jackstat on the pool |"
echo "|---|---|---|---|---|---|---|---|"
for c in $cases; do
  case $c in
    study)
      bench/make_ising_study.sh "$DATA/study96"
      runs=$(awk -v s="$STRIDE" '(NR - 1) % s == 0 { printf " %s %s", $1, $2 }' "$DATA/study96/runs.txt")
      run_case "study96" 9216 0.40:0.48:0.0005 "$runs" ;;
    lattice)
      mkdir -p "$DATA/ising4"
      runs=$("$PY" bench/ising4_runs.py "$DATA/ising4" "$RUNS4" "$PAIRS4" 0.1 1.0)
      run_case "ising4" 16 0.1:1.0:0.005625 "$runs" ;;
    gauss)
      mkdir -p "$DATA/gauss"
      runs=$("$PY" bench/gaussian_runs.py "$DATA/gauss" "$GRUNS" "$GPAIRS" 10 0 1)
      run_case "gauss" 1 0:1:0.00625 "$runs" ;;
  esac
done
