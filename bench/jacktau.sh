#!/usr/bin/env bash
# jacktau against jackstat -j 20 on the same file, and against a numpy
# peer (np.loadtxt, an FFT autocorrelation and Wolff's window, plus
# emcee's integrated_time where python3-emcee is installed):
#   - 10^7 lines of pairs-minstd (no memory);
#   - 10^6 lines of the Ising example near beta_c (L = 32, beta = 0.44,
#     Metropolis, one sweep per line).
#
#   bench/jacktau.sh              (from the top of the checkout)
#   REPS=5 CPU=3 BUILD=build bench/jacktau.sh
#
# Times are the median of REPS alternating runs (jackstat, jacktau,
# jackstat, ...) with the smallest and largest, wall clock, pinned to one
# core; memory is the largest peak resident size (/usr/bin/time %M).  The
# tau_int of E and O of jacktau and of the peer are printed side by side.
# Run by hand; this is not a test.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
REPS=${REPS:-5}
CPU=${CPU:-2}
DATA=${DATA:-$BUILD/bench/data}
PY=/usr/bin/python3

cmake -S . -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j "$(nproc)" >/dev/null
BIN=$BUILD/bin

for pkg in python3-numpy python3-emcee; do
  mod=${pkg#python3-}
  if ! "$PY" -c "import $mod" 2>/dev/null; then
    echo "bench: installing $pkg for the peer"
    if [ "$(id -u)" != 0 ]; then SUDO=sudo; else SUDO=; fi
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "$pkg" </dev/null >/dev/null ||
      { $SUDO apt-get update </dev/null >/dev/null &&
        DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "$pkg" </dev/null >/dev/null; } || true
  fi
done

mkdir -p "$DATA"
pairs=$DATA/pairs-1e7.txt
ising=$DATA/ising-L32-b0.44-1e6.txt
[ -s "$pairs" ] || "$BIN/pairs-minstd" 10000000 >"$pairs"
[ -s "$ising" ] || "$BIN/ising" -L 32 -b 0.44 -n 1000000 -s 1 -r 1 >"$ising"

MEM=$(mktemp)
trap 'rm -f "$MEM"' EXIT
# run CMD...: one pinned run; sets MS (wall milliseconds) and KB.
run() {
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -f %M -o "$MEM" taskset -c "$CPU" "$@" >/dev/null 2>&1
  t1=$(date +%s%N)
  MS=$(( (t1 - t0) / 1000000 ))
  KB=$(tail -n 1 "$MEM")
}
stats() { # numbers... -> "median min max"
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "%d %d %d", v[int((NR + 1) / 2)], v[1], v[NR] }'
}

printf '%-34s %22s %22s %6s %8s %8s %9s %7s\n' case "jackstat ms (min-max)" "jacktau ms (min-max)" \
  ratio jsMiB jtMiB "peer ms" "peer/jt"
for f in "$pairs" "$ising"; do
  js=() jt=() jk=0 tk=0
  for ((r = 0; r < REPS; r++)); do
    run "$BIN/jackstat" -d 10000000 -j 20 "$f"; js+=("$MS"); [ "$KB" -gt "$jk" ] && jk=$KB
    run "$BIN/jacktau" -d 10000000 -j 20 "$f"; jt+=("$MS"); [ "$KB" -gt "$tk" ] && tk=$KB
  done
  read -r jsm jsa jsb <<<"$(stats "${js[@]}")"
  read -r jtm jta jtb <<<"$(stats "${jt[@]}")"
  run "$PY" bench/jacktau_numpy.py -d 10000000 "$f"
  peer=$MS
  printf '%-34s %22s %22s %6s %8s %8s %9s %7s\n' "$(basename "$f")" "$jsm ($jsa-$jsb)" \
    "$jtm ($jta-$jtb)" "$(awk -v a="$jtm" -v b="$jsm" 'BEGIN { printf "%.2f", a / b }')" \
    "$(awk -v k="$jk" 'BEGIN { printf "%.1f", k / 1024 }')" \
    "$(awk -v k="$tk" 'BEGIN { printf "%.1f", k / 1024 }')" "$peer" \
    "$(awk -v a="$peer" -v b="$jtm" 'BEGIN { printf "%.1f", a / b }')"
  echo "  jacktau: $("$BIN/jacktau" -d 10000000 -j 20 "$f" 2>/dev/null |
    awk '$1 == "E" || $1 == "O" { printf "%s tau_int %s +- %s W %s   ", $1, $5, $6, $7 }')"
  echo "  peer:    $("$PY" bench/jacktau_numpy.py -d 10000000 "$f" | tr '\n' ' ')"
done
