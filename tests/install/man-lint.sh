#!/usr/bin/env bash
# man-lint.sh SOURCE_DIR
#
# Every manual page in man/ must pass mandoc -T lint with no message at
# all (style level included) and groff -man -ww -z with nothing on
# standard error, and kalvoutil(3) must name and declare every routine of
# kalvoutil.h.  Without mandoc the test is skipped (exit 77).
set -u
src=$1
if ! command -v mandoc >/dev/null 2>&1; then
  echo "SKIP: mandoc is not installed (scripts/install-deps.sh installs it)"
  exit 77
fi
cd "$src/man" || exit 1
pages=$(ls ./*.[1-9] 2>/dev/null)
[ -n "$pages" ] || { echo "FAIL: no manual page in man/"; exit 1; }

fail=0
for page in $pages; do
  out=$(mandoc -T lint "$page" 2>&1)
  if [ -n "$out" ]; then
    echo "FAIL mandoc -T lint $page:"
    echo "$out"
    fail=1
  fi
  if command -v groff >/dev/null 2>&1; then
    out=$(groff -man -ww -z "$page" 2>&1 >/dev/null)
    if [ -n "$out" ]; then
      echo "FAIL groff -man -ww -z $page:"
      echo "$out"
      fail=1
    fi
  fi
  if grep -n '@[A-Z_]*@' "$page"; then
    echo "FAIL $page: placeholder left in the text"
    fail=1
  fi
done
command -v groff >/dev/null 2>&1 || echo "note: groff is not installed, only mandoc checked the pages"

# kalvoutil(3) covers the header: each routine in NAME and in SYNOPSIS.
routines=$(sed -n 's/^\(KALVO_NORETURN \)\{0,1\}[a-z][a-z ]*[ *]\**\([a-z_0-9]*\)(.*/\2/p' \
  "$src/arrays/kalvoutil.h")
[ -n "$routines" ] || { echo "FAIL: no routine found in kalvoutil.h"; exit 1; }
name=$(sed -n '/^\.SH NAME/,/^\.SH /p' kalvoutil.3 | tr ',\n' '  ')
synopsis=$(sed -n '/^\.SH SYNOPSIS/,/^\.SH /p' kalvoutil.3)
for r in $routines; do
  case " $name " in
    *" $r "*) ;;
    *) echo "FAIL kalvoutil.3: $r missing from NAME"; fail=1 ;;
  esac
  if ! grep -q "[ *]$r(" <<<"$synopsis"; then
    echo "FAIL kalvoutil.3: $r missing from SYNOPSIS"
    fail=1
  fi
done
[ $fail = 0 ] && echo "ok: $(echo $pages | wc -w) pages"
exit $fail
