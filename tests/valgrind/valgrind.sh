#!/usr/bin/env bash
# valgrind.sh BIN golden CASE_DIR
#     Runs the golden case CASE_DIR with every program of BIN under
#     valgrind's memcheck: the case must still match byte for byte, and
#     memcheck must report no error.
# valgrind.sh BIN pipeline
#     The typical run, pairs-minstd 20000 | jackstat -j 20 -v, and the
#     same with deviates3, under memcheck: output as without it, no error.
#
# Memcheck reports to a log of its own (not the program's standard error)
# and ends a program that had errors with status 99; the wrapper then
# copies the log to standard error, so the case fails with the report in
# its output.  Leaks are not checked: the programs keep their arrays until
# the process ends, by design.
set -u
real=$(cd "$1" && pwd)
mode=$2
command -v valgrind >/dev/null || { echo "valgrind is not installed (scripts/install-deps.sh)"; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

wrap=$(mktemp -d)
trap 'rm -rf "$wrap"' EXIT
for p in jackstat jacktau jackrew jackmulti jackstream deviates3 pairs-naive pairs-minstd pairs-naive-paced pairs-minstd-paced; do
  cat >"$wrap/$p" <<WRAP
#!/usr/bin/env bash
log=\$(mktemp)
valgrind --tool=memcheck -q --error-exitcode=99 --leak-check=no --track-origins=yes \\
  --log-file="\$log" "$real/$p" "\$@"
rc=\$?
if [ \$rc = 99 ] || [ -s "\$log" ]; then
  echo "memcheck: errors in $p \$*" >&2
  cat "\$log" >&2
  rm -f "\$log"
  exit 99
fi
rm -f "\$log"
exit \$rc
WRAP
  chmod +x "$wrap/$p"
done

case $mode in
  golden)
    bash "$root/scripts/golden.sh" "$wrap" "$3"
    ;;
  pipeline)
    fail=0
    for producer in "pairs-minstd 20000" "pairs-naive 5000" "deviates3 3000"; do
      want=$("$real"/$producer | "$real/jackstat" -j 20 -v 2>&1; echo "status ${PIPESTATUS[*]}")
      got=$("$wrap"/$producer | "$wrap/jackstat" -j 20 -v 2>&1; echo "status ${PIPESTATUS[*]}")
      if [ "$want" != "$got" ]; then
        echo "FAIL $producer | jackstat -j 20 -v under memcheck:"
        diff <(echo "$want") <(echo "$got") | head -60
        fail=1
      else
        echo "ok $producer | jackstat -j 20 -v"
      fi
    done
    exit $fail
    ;;
  *) echo "valgrind.sh: unknown mode $mode"; exit 2 ;;
esac
