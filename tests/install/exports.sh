#!/usr/bin/env bash
# exports.sh LIBROVA.so SOURCE_DIR
#
# What a shared librova exports is its documented interface and nothing
# else: every defined dynamic symbol is a routine that rova.h declares
# with ROVA_API (in namespace rova::v1) or that rova_c.h declares with
# ROVA_C_API; every such routine is exported; the test hooks of the core
# are not.
set -euo pipefail
lib=$1
src=$2
fail() { echo "FAIL: $*"; exit 1; }
[ -f "$lib" ] || fail "no $lib"
command -v nm >/dev/null && command -v c++filt >/dev/null || { echo "skip: no nm or c++filt"; exit 77; }

# The names declared on lines that carry the export macro: the word
# before the first parenthesis.
declared() { # header macro
  grep -E "(^|[ ])$2 " "$1" | grep -v "^#" | sed -E 's/^[^(]*[ *&]([A-Za-z_][A-Za-z_0-9]*)\(.*/\1/' | sort -u
}
cxx_names=$(declared "$src/api/rova.h" ROVA_API; declared "$src/api/rova_fss.h" ROVA_API | sed "s/^/fss::/")
c_names=$(declared "$src/api/rova_c.h" ROVA_C_API)
[ -n "$cxx_names" ] && [ -n "$c_names" ] || fail "no exported routine found in the headers"

symbols=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[A-Z]$/ { $1 = ""; $2 = ""; print substr($0, 3) }' | c++filt)
bad=""
seen=""
while IFS= read -r sym; do
  [ -n "$sym" ] || continue
  case $sym in
    rova::v1::*\(*)
      name=${sym#rova::v1::}
      name=${name%%(*}
      if printf '%s\n' "$cxx_names" | grep -qx "$name"; then seen="$seen $name"; continue; fi ;;
    rova_*)
      if printf '%s\n' "$c_names" | grep -qx "$sym"; then seen="$seen $sym"; continue; fi ;;
  esac
  bad="$bad
  $sym"
done <<<"$symbols"
[ -z "$bad" ] || fail "$lib exports symbols outside the documented interface:$bad"
for name in $cxx_names $c_names; do
  case " $seen " in *" $name "*) ;; *) fail "$lib does not export $name" ;; esac
done
echo "ok: $lib exports the $(printf '%s\n' $cxx_names $c_names | wc -l) documented routines only"
