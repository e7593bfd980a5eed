#!/usr/bin/env bash
# same-as-jackstat.sh BIN
#
# For a table of option sets and samples, jackrew with the -b value in its
# list prints jackstat's fifteen header lines and, at that value, jackstat's
# result line, byte for byte, and the same messages on standard error.
set -u
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/pairs-minstd" 3000 >"$work/minstd"
# deviates3's three columns as the pairs jackstat reads from them, two to
# a line, as jackrew's reader wants them.
"$bin/deviates3" 400 | tr -s ' ' '\n' | paste -d ' ' - - >"$work/dev3"
printf '1 1\n3 3\n2 2\n6 4\n-0 -2\n1e3 0.5\n' >"$work/tiny"
# A sample that ends early: -d stops the reading, with the same notice.
"$bin/pairs-naive" 50 >"$work/stops"

# options | beta as the list writes it | samples | a range through beta
# that misses it by rounding (0.4 + 6*0.005 is 0.43000000000000005)
cases='
|1|minstd dev3 tiny
-d 40|1|stops
-j 20 -b 0.43|0.43|minstd dev3|0.4:0.46:0.005
-v -b 0.3|0.3|minstd|0.5:0.2:-0.01
-v|1|minstd dev3 tiny
-j 20 -v -b 0.44 -e 16 -n 16|0.44|minstd dev3
-j 7 -m 3 -b 2|2|minstd tiny
-j 7 -m 3 -b 2 -d 21|2|stops
-j 3 -N 2 -M 0 -e 0.5 -b 1e-3|0.001|dev3 tiny
-d 500 -j 50 -b 0.25|0.25|minstd dev3
-j 1 -v|1|minstd tiny
-m nan -b -0.5|-0.5|dev3
-j 6 -v -b 0.3 -d 2|0.3|tiny
'
fail=0
n=0
while IFS='|' read -r opts b samples range; do
  [ -n "$b" ] || continue
  for s in $samples; do
    for list in "$b" "0.1,$b,$b,7" "$b:$b:0.5" $range; do
      n=$((n + 1))
      # shellcheck disable=SC2086
      "$bin/jackstat" $opts "$work/$s" >"$work/js.out" 2>"$work/js.err"
      jst=$?
      # shellcheck disable=SC2086
      "$bin/jackrew" $opts -B "$list" "$work/$s" >"$work/jr.out" 2>"$work/jr.err"
      jrt=$?
      sed 's/^jackstat:/jackrew:/' "$work/js.err" >"$work/js.err.named"
      bad=""
      [ "$jst" = "$jrt" ] || bad="$bad exit status $jrt, jackstat $jst;"
      # 0.1 and 7 are far from most -b values: their warnings aside.
      grep -v "effective sample" "$work/jr.err" >"$work/jr.err.kept"
      cmp -s "$work/js.err.named" "$work/jr.err.kept" || bad="$bad standard error differs;"
      if [ "$jst" = 0 ]; then
        head -n 15 "$work/jr.out" | cmp -s - <(head -n 15 "$work/js.out") || bad="$bad header differs;"
        want=$(sed -n 16p "$work/js.out")
        # Every line whose first column is the -b value.
        lines=$(tail -n +16 "$work/jr.out" | awk -v b="$(sed -n 16p "$work/js.out" | cut -d' ' -f1)" '$1 == b')
        [ -n "$lines" ] || bad="$bad no line at beta;"
        while IFS= read -r l; do
          [ "$l" = "$want" ] || { bad="$bad the line at beta differs;"; break; }
        done <<<"$lines"
      fi
      if [ -n "$bad" ]; then
        echo "FAIL [$opts] -B $list on $s:$bad"
        diff "$work/js.out" "$work/jr.out" | head -8
        diff "$work/js.err.named" "$work/jr.err.kept" | head -4
        fail=1
      fi
    done
  done
done <<<"$cases"
[ $fail = 0 ] && echo "ok: $n runs"
exit $fail
