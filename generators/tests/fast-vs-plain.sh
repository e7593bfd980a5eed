#!/usr/bin/env bash
# fast-vs-plain.sh FAST PLAIN [FAST PLAIN ...]
# Runs each program beside its printf twin and compares the bytes: three
# million lines of the unpaced programs, two million of deviates3, and
# 2500 lines (two pauses) of the paced ones. All pairs run at once.
set -u
pids=()
names=()
while [ $# -ge 2 ]; do
  fast=$1 plain=$2
  shift 2
  case $(basename "$fast") in
    *-paced) n=2500 ;;
    deviates3) n=2000000 ;;
    *) n=3000000 ;;
  esac
  cmp <("$fast" "$n") <("$plain" "$n") &
  pids+=($!)
  names+=("$(basename "$fast") $n")
done
fail=0
for k in "${!pids[@]}"; do
  if wait "${pids[$k]}"; then
    echo "ok ${names[$k]}"
  else
    echo "FAIL ${names[$k]}: output differs from the printf twin"
    fail=1
  fi
done
exit $fail
