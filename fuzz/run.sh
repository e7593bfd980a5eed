#!/usr/bin/env bash
# fuzz/run.sh SECONDS [TARGET...]
#
# Builds the fuzz targets with clang and libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer on) in fuzz/out/build and runs every target,
# all at the same time, for SECONDS each.  Each target starts from its
# seed corpus in fuzz/corpus/<target>/ (kept in the repository) and from
# what earlier runs found in fuzz/out/corpus/<target>/ (fuzz/corpus/<target>/
# has the hand-made seeds at its top and, in found/, inputs that earlier
# campaigns found to reach new code, merged with -merge=1).  A finding (crash,
# sanitizer report, failed comparison, leak, timeout, memory blow-up) is
# saved under fuzz/out/findings/<target>/ and makes the script exit 1.
#
# FUZZ_FORK=n runs n worker processes per target (libFuzzer -fork).
# Reproduce a finding with: fuzz/out/build/bin/fuzz-<target> FILE
set -u
cd "$(dirname "$0")"
here=$(pwd)
seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET...]}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(read_sample analysis arrays jacktau jackrew jackmulti interface stream_state jackfss)

out=$here/out
build=$out/build
mkdir -p "$out"
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$out/configure.log" 2>&1 ||
    { cat "$out/configure.log"; echo "fuzz: configuring failed"; exit 1; }
fi
build_targets=()
for t in "${targets[@]}"; do build_targets+=(--target "fuzz-$t"); done
cmake --build "$build" -j "$(nproc)" "${build_targets[@]}" >"$out/build.log" 2>&1 ||
  { tail -40 "$out/build.log"; echo "fuzz: building failed"; exit 1; }

fork=()
[ -n "${FUZZ_FORK:-}" ] && fork=(-fork="$FUZZ_FORK" -ignore_crashes=0 -ignore_ooms=0 -ignore_timeouts=0)

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t" "$out/findings/$t"
  # Findings of earlier runs stay in findings/<target>/ but do not count
  # for this one: only files newer than the stamp do.
  touch "$out/findings/$t/.start"
  (
    cd "$out/findings/$t"
    exec "$build/bin/fuzz-$t" "${fork[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=8192 -print_final_stats=1 -artifact_prefix="$out/findings/$t/" \
      "$out/corpus/$t" "$here/corpus/$t"
  ) >"$out/$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  wait "${pids[$i]}"
  rc=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/$t.log" | tail -1 | grep -o '[0-9]*$')
  [ -n "$runs" ] || runs=$(grep -o '^#[0-9]*' "$out/$t.log" | tail -1 | tr -d '#')
  found=$(find "$out/findings/$t" -maxdepth 1 -type f ! -name .start -newer "$out/findings/$t/.start")
  if [ $rc -ne 0 ] || [ -n "$found" ]; then
    echo "fuzz $t: FINDING after ${runs:-?} runs (exit $rc); log fuzz/out/$t.log"
    grep -m 20 -E 'ERROR|SUMMARY|differs|want|Test unit written' "$out/$t.log" | sed 's/^/  /'
    status=1
  else
    echo "fuzz $t: ${runs:-?} runs in ${seconds} s, no finding"
  fi
done
exit $status
