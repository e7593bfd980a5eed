#!/usr/bin/env bash
# hostile.sh BIN TABLE NAME
#
# Runs the row NAME of TABLE (see cases.tsv) against the programs in BIN
# and checks its exit status, standard output and standard error.  The
# row's command runs under bash in a scratch folder that holds these
# fixtures:
#   small        the four points 1 1, 3 3, 2 2, 6 4
#   nul          the same with a NUL byte before the third pair
#   garbage      the 256 byte values from 255 down to 0
#   mixed        one pair, the 256 byte values from 0 to 255, one pair
#   dir/         a folder
#   locked       a file that its reader may not open (mode 000)
#   digits10m    a line of ten million digits (made only when named)
# $BIN names the programs' folder; as_other_user runs a command under an
# unprivileged user id (exit 77, a skip, when that cannot be done).
set -u
bin=$(cd "$1" && pwd)
table=$2
name=$3

row=$(awk -F'\t' -v n="$name" '$1 == n && $0 !~ /^#/' "$table")
[ -n "$row" ] || { echo "hostile: no row $name in $table"; exit 2; }
# cut, not read: read would merge the TABs around an empty field.
want_status=$(cut -f3 <<<"$row")
want_out=$(cut -f4 <<<"$row")
want_err=$(cut -f5 <<<"$row")
cmd=$(cut -f6- <<<"$row")

work=$(mktemp -d)
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
printf '1 1\n3 3\n2 2\n6 4\n' >small
printf '1 1\n3 3\n\0 2 2\n6 4\n' >nul
printf "$(printf '\\%03o' $(seq 255 -1 0))" >garbage
{ printf '1 2\n'; printf "$(printf '\\%03o' $(seq 0 255))"; printf '3 4\n'; } >mixed
mkdir dir
printf '1 1\n3 3\n' >locked
chmod 000 locked
case $cmd in
  *digits10m*) { head -c 10000000 /dev/zero | tr '\0' '7'; echo; } >digits10m ;;
esac

# root reads a mode-000 file all the same; such rows run the program as
# the user nobody instead (the scratch folder is opened up for that).
as_other_user() {
  if [ "$(id -u)" != 0 ]; then "$@"; return; fi
  if ! command -v setpriv >/dev/null; then
    echo "hostile: running as root without setpriv: cannot make a file unreadable" >&2
    exit 77
  fi
  chmod 755 "$work"
  local as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  if ! "${as_nobody[@]}" test -x "$1"; then
    echo "hostile: the user nobody cannot run $1 (a folder on its path is closed): skipped" >&2
    exit 77
  fi
  "${as_nobody[@]}" "$@"
}
export -f as_other_user
export work

BIN="$bin" timeout 120 bash -c "$cmd" >"$work/.out" 2>"$work/.err"
got=$?
[ $got = 77 ] && { cat "$work/.err"; exit 77; }

fail=0
complain() { echo "FAIL $name: $*"; fail=1; }

[ "$got" = "$want_status" ] || complain "exit status $got, expected $want_status"

case $want_out in
  -) [ -s "$work/.out" ] && complain "standard output not empty" ;;
  '*') ;;
  report)
    lines=$(wc -l <"$work/.out")
    hashes=$(head -15 "$work/.out" | grep -c '^#')
    last=$(sed -n 16p "$work/.out")
    if [ "$lines" != 16 ] || [ "$hashes" != 15 ] || [ -z "$last" ] || [ "${last:0:1}" = "#" ]; then
      complain "standard output is not the sixteen-line report"
    fi ;;
  =*)
    printf '%b' "${want_out#=}" >"$work/.want"
    cmp -s "$work/.want" "$work/.out" || complain "standard output differs"
    ;;
  *) complain "bad stdout column '$want_out'" ;;
esac

# Standard error: '-' for none, '*' for anything, else line prefixes
# separated by \n; a last element ... lets more lines follow.
if [ "$want_err" = - ]; then
  [ -s "$work/.err" ] && complain "standard error not empty"
elif [ "$want_err" != '*' ]; then
  more=0
  prefixes=()
  rest=$want_err
  while :; do
    part=${rest%%\\n*}
    prefixes+=("$part")
    [ "$part" = "$rest" ] && break
    rest=${rest#*\\n}
  done
  if [ "${prefixes[-1]}" = ... ]; then more=1; unset 'prefixes[-1]'; fi
  mapfile -t lines <"$work/.err"
  if [ $more = 0 ] && [ ${#lines[@]} != ${#prefixes[@]} ]; then
    complain "standard error has ${#lines[@]} lines, expected ${#prefixes[@]}"
  fi
  for i in "${!prefixes[@]}"; do
    p=${prefixes[$i]}
    l=${lines[$i]-}
    [ "${l:0:${#p}}" = "$p" ] || complain "standard error line $((i + 1)) does not begin with '$p'"
  done
fi

if [ $fail = 1 ]; then
  echo "--- command: $cmd"
  echo "--- standard output (first 20 lines):"; head -20 "$work/.out" | cut -c1-200
  echo "--- standard error (first 40 lines):"; head -40 "$work/.err" | cut -c1-200
  exit 1
fi
echo "ok $name"
