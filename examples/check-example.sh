#!/usr/bin/env bash
# check-example.sh c|fortran EXAMPLE ISING JACKSTAT
#
# Runs the C or Fortran example of rova_c.h on a series of the Ising
# simulation and checks that the report it prints is jackstat's, byte for
# byte, and that the lines after it say what they should.
set -euo pipefail
kind=$1 example=$2 ising=$3 jackstat=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/rova-example.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$ising" -L 8 -b 0.44 -n 4000 -r 3 >"$work/series.txt" 2>/dev/null
"$example" "$work/series.txt" 0.44 >"$work/out.txt" || fail "the $kind example failed"
"$jackstat" -b 0.44 -v <"$work/series.txt" >"$work/jackstat.txt"
lines=$(wc -l <"$work/jackstat.txt")
head -n "$lines" "$work/out.txt" >"$work/report.txt"
cmp -s "$work/jackstat.txt" "$work/report.txt" ||
  { diff "$work/jackstat.txt" "$work/report.txt" || true; fail "the $kind example's report is not jackstat's"; }
tail -n +"$((lines + 1))" "$work/out.txt" >"$work/rest.txt"
case $kind in
c)
  # Three reweighted lines whose error formed from the complements is the
  # returned one, and the refusal of a short buffer.
  [ "$(grep -c "^beta'= " "$work/rest.txt")" = 3 ] || fail "no three CV lines: $(cat "$work/rest.txt")"
  while read -r _ b _ cv _ err _ _ _ again; do
    [ "${again%)}" = "$err" ] || fail "at beta' $b the complements give ${again%)}, the call $err"
  done < <(grep "^beta'= " "$work/rest.txt")
  grep -q "^refused: The buffer value holds 10 values where the call needs 30$" "$work/rest.txt" ||
    fail "no refusal of the short buffer: $(cat "$work/rest.txt")"
  ;;
fortran)
  grep -q "^CV = .* +- .*(4000 pairs used)$" "$work/rest.txt" || fail "no CV line: $(cat "$work/rest.txt")"
  grep -q "^BC = " "$work/rest.txt" || fail "no BC line: $(cat "$work/rest.txt")"
  ;;
esac
echo "ok: the $kind example"
