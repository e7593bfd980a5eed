#!/usr/bin/env bash
# golden.sh BIN CASE_DIR
# Runs one golden case (see rova_add_golden in cmake/RovaTest.cmake) and
# compares standard output, standard error and the exit status byte for byte.
set -u
bin=$(cd "$1" && pwd)
case_dir=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$case_dir"/. "$work"/
cd "$work"

input=/dev/null
[ -f "$case_dir/stdin" ] && input="$case_dir/stdin"
BIN="$bin" bash -c "$(cat "$case_dir/cmd")" <"$input" >"$work/.out" 2>"$work/.err"
got=$?
want=0
[ -f "$case_dir/status" ] && want=$(tr -d ' \n' <"$case_dir/status")

fail=0
check() { # name expected-file actual-file
  local expected=$2
  [ -f "$expected" ] || expected=/dev/null
  if ! cmp -s "$expected" "$3"; then
    echo "FAIL $(basename "$case_dir"): $1 differs"
    diff <(od -c "$expected") <(od -c "$3") | head -40
    fail=1
  fi
}
check stdout "$case_dir/stdout" "$work/.out"
check stderr "$case_dir/stderr" "$work/.err"
if [ "$got" != "$want" ]; then
  echo "FAIL $(basename "$case_dir"): exit status $got, expected $want"
  fail=1
fi
[ $fail = 0 ] && echo "ok $(basename "$case_dir")"
exit $fail
