#!/usr/bin/env bash
# plot.sh BIN_DIR: the plot of jacktau is one well-formed, self-contained
# SVG file with its three panels, for a correlated series and for one
# with a constant observable.
set -u
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! command -v xmllint >/dev/null 2>&1; then
  echo "SKIP: xmllint is not installed (scripts/install-deps.sh installs libxml2-utils)"
  exit 77
fi
# AR(1) in E (phi = 0.95) and white noise in O, from awk's own generator.
awk 'BEGIN { srand(3); x = 0; for (i = 0; i < 20000; i++) {
  x = 0.95 * x + rand() - 0.5; printf "%.9f %.9f\n", 10 + x, 5 + rand() } }' >"$work/ar.txt"
awk '{ print $1, 2 }' "$work/ar.txt" >"$work/const.txt"
fail=0
for data in ar const; do
  if ! "$bin/jacktau" -j 20 -p "$work/$data.svg" "$work/$data.txt" >"$work/$data.out" 2>"$work/$data.err"; then
    echo "FAIL $data: jacktau exited with $?"; cat "$work/$data.err"; fail=1; continue
  fi
  svg=$work/$data.svg
  xmllint --noout "$svg" || { echo "FAIL $data: not well-formed XML"; fail=1; }
  [ "$(xmllint --xpath 'name(/*)' "$svg" 2>/dev/null)" = svg ] || { echo "FAIL $data: root is not svg"; fail=1; }
  for panel in autocorrelation tau-int binning; do
    n=$(xmllint --xpath "count(//*[local-name()='g'][@id='$panel'])" "$svg")
    [ "$n" = 1 ] || { echo "FAIL $data: panel $panel found $n times"; fail=1; }
    # Each panel has its axes' ticks, labels and a legend or a note.
    t=$(xmllint --xpath "count(//*[local-name()='g'][@id='$panel']//*[local-name()='text'])" "$svg")
    [ "$t" -ge 8 ] || { echo "FAIL $data: panel $panel has only $t texts"; fail=1; }
  done
  if grep -qiE '<script|href=|url\(|<image|<foreignObject' "$svg"; then
    echo "FAIL $data: the SVG refers to something outside itself"; fail=1
  fi
  # The curves: E and O in the panels of the correlated series.
  if [ $data = ar ]; then
    lines=$(xmllint --xpath "count(//*[local-name()='polyline'])" "$svg")
    [ "$lines" -ge 6 ] || { echo "FAIL ar: only $lines curves"; fail=1; }
  fi
done
# A random walk of 600000 steps: windows beyond the 65535 lags drawn.  The
# report is complete, the first two panels say where they are cut, and no
# curve has more than a few thousand points (four per pixel column).
awk 'BEGIN { srand(6); x = 0; for (i = 0; i < 600000; i++) {
  x += rand() - 0.5; printf "%.6f %.6f\n", x, rand() } }' >"$work/walk.txt"
if ! "$bin/jacktau" -d 1000000 -p "$work/walk.svg" "$work/walk.txt" >"$work/walk.out" 2>"$work/walk.err"; then
  echo "FAIL walk: jacktau exited with $?"; cat "$work/walk.err"; fail=1
else
  rows=$(grep -c '^[A-Z]' "$work/walk.out")
  [ "$rows" = 10 ] && grep -q '^# suggested' "$work/walk.out" || { echo "FAIL walk: report incomplete"; fail=1; }
  xmllint --noout "$work/walk.svg" || { echo "FAIL walk: not well-formed XML"; fail=1; }
  cuts=$(grep -c 'class="cut"[^>]*>cut at lag 65535: W = [0-9]* for E' "$work/walk.svg")
  [ "$cuts" = 2 ] || { echo "FAIL walk: $cuts notes of the cut panels, expected 2"; fail=1; }
  most=$(grep -o 'points="[^"]*"' "$work/walk.svg" | awk '{ if (NF > m) m = NF } END { print m + 0 }')
  [ "$most" -le 4400 ] || { echo "FAIL walk: a curve of $most points"; fail=1; }
fi
[ $fail = 0 ] && echo "ok: plots well-formed with three panels"
exit $fail
