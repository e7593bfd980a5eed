#!/usr/bin/env bash
# exports.sh LIBROVA.so SOURCE_DIR
#
# What a shared librova exports is its documented interface and nothing
# else: every defined dynamic symbol is a routine that a header of api/
# declares with ROVA_API (in namespace rova::v1, or a member of a class
# declared ROVA_API) or with ROVA_C_API; every routine so declared is
# exported; the test hooks of the core are not.
set -euo pipefail
lib=$1
src=$2
fail() { echo "FAIL: $*"; exit 1; }
[ -f "$lib" ] || fail "no $lib"
command -v nm >/dev/null && command -v c++filt >/dev/null || { echo "skip: no nm or c++filt"; exit 77; }

headers=$(ls "$src"/api/rova*.h)
# The names declared on lines that carry the export macro: the word
# before the first parenthesis.
declared() { # macro
  # shellcheck disable=SC2086
  cat $headers | grep -E "(^|[ ])$1 " | grep -v "^#" | grep -v "^class " |
    sed -E 's/^[^(]*[ *&]([A-Za-z_][A-Za-z_0-9]*)\(.*/\1/' | sort -u
}
cxx_names=$(declared ROVA_API)
c_names=$(declared ROVA_C_API)
# shellcheck disable=SC2086
classes=$(cat $headers | sed -n 's/^class ROVA_API \([A-Za-z_][A-Za-z_0-9]*\).*/\1/p' | sort -u)
[ -n "$cxx_names" ] && [ -n "$c_names" ] || fail "no exported routine found in the headers"

symbols=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[A-Z]$/ { $1 = ""; $2 = ""; print substr($0, 3) }' | c++filt)
bad=""
seen=""
# Whether $2 is one of the lines of $1 (no pipe: under pipefail a reader
# that stops early could fail the writer).
listed() { case $'\n'"$1"$'\n' in *$'\n'"$2"$'\n'*) return 0 ;; esac; return 1; }
while IFS= read -r sym; do
  [ -n "$sym" ] || continue
  case $sym in
    rova::v1::*)
      name=${sym#rova::v1::}
      name=${name%%(*}
      for c in $classes; do
        case $name in "$c::"*) seen="$seen $c"; continue 2 ;; esac
      done
      # A routine of a namespace inside rova::v1 (rova::fss::fit).
      short=${name##*::}
      if [ "$name" = "${name%%[<>]*}" ] && listed "$cxx_names" "$short"; then
        seen="$seen $short"
        continue
      fi ;;
    rova_*)
      if listed "$c_names" "$sym"; then seen="$seen $sym"; continue; fi ;;
  esac
  bad="$bad
  $sym"
done <<<"$symbols"
[ -z "$bad" ] || fail "$lib exports symbols outside the documented interface:$bad"
for name in $cxx_names $c_names $classes; do
  case " $seen " in *" $name "*) ;; *) fail "$lib does not export $name" ;; esac
done
echo "ok: $lib exports the $(printf '%s\n' $cxx_names $c_names | wc -l) documented routines and the members of [$(echo $classes)] only"
