#!/usr/bin/env bash
# same-for-every-thread-count.sh BIN
#
# jackrew with -P and -J at 1, 2, 3 and 8 threads (and -t 0): standard
# output, standard error, the -J file and the exit status byte for byte
# the same as at one thread, over samples that take every path: a
# continuous one with Cauchy energies (the peaks' curves by entry), its
# uniform energies alone, integer energies of a wide span, and the Ising
# lattice (the peaks' curves by distinct energy, blocks of complements).
set -u
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/deviates3" 6000 >"$work/three"
awk '{ print $1, $2 }' "$work/three" >"$work/unif"
# The three columns as the pairs jackstat reads from them, two to a line.
tr -s ' ' '\n' <"$work/three" | paste -d ' ' - - >"$work/dev3"
"$bin/pairs-minstd" 20000 >"$work/minstd"
"$bin/ising" -L 8 -b 0.42 -n 20000 -a wolff >"$work/ising" 2>/dev/null

# options | sample
cases='
-j 20 -b 1 -B 0.5:1.5:0.05|dev3
-j 7 -b 1 -B 0.9:1.1:0.01,1|unif
-j 37 -B 0.99995:1.00005:0.00001|minstd
-j 50 -e 64 -n 64 -b 0.42 -B 0.38:0.5:0.01|ising
-j 200 -e 64 -n 64 -b 0.42 -B 0.5:0.38:-0.02|ising
-j 1 -b 1 -B 0.5,1,1.5|dev3
'
fail=0
peaks=0
while IFS='|' read -r opts sample; do
  [ -z "$opts" ] && continue
  for t in 1 2 3 8 0; do
    # shellcheck disable=SC2086
    "$bin/jackrew" $opts -P -J "$work/J.$t" -t "$t" "$work/$sample" >"$work/out.$t" 2>"$work/err.$t"
    echo $? >"$work/status.$t"
    for f in out err status J; do
      if ! cmp -s "$work/$f.1" "$work/$f.$t"; then
        echo "jackrew $opts on $sample: $f at -t $t differs from -t 1"
        fail=1
      fi
    done
  done
  grep -q '^# peak C.* beta= ' "$work/out.1" && peaks=$((peaks + 1))
done <<<"$cases"
# The refinements themselves ran on most of the cases.
[ "$peaks" -ge 4 ] || { echo "only $peaks cases with a peak inside"; fail=1; }
exit $fail
