#!/usr/bin/env bash
# doc-examples.sh SOURCE_DIR BIN_DIR
#
# The examples in README.md and in the manual pages show real output: each
# example block that shows output is run with the built programs first on
# PATH, and what it prints (standard output and standard error together)
# must be the text shown, byte for byte.
#
# An example block is a fenced block of README.md, or an .EX/.EE block of
# a page in man/, whose lines are
#   "$ command"          a command, run with bash in a scratch folder
#   "  more"             (indented, right after a command) its continuation
#   anything else        output expected from the commands before it
# Blocks without output lines (commands shown only as usage) are not run;
# the commands of one block share the scratch folder, so a block can
# write a file and read it back.
set -u
src=$1
bin=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/rova-doc-examples.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Blocks as files: blocks/NNN.txt, with the source named in blocks/NNN.src.
mkdir "$work/blocks"
awk -v dir="$work/blocks" -v name=README.md '
  /^```/ { if (inblk) { inblk = 0; close(f) } else { inblk = 1; n++; f = sprintf("%s/r%03d.txt", dir, n);
           printf "" > f; print name " block " n > (f ".src"); close(f ".src") } next }
  inblk  { print > f }
' "$src/README.md"
for page in "$src"/man/*.[1-9]; do
  base=$(basename "$page")
  awk -v dir="$work/blocks" -v name="man/$base" -v tag="$base" '
    /^\.EX/ { inblk = 1; n++; f = sprintf("%s/m-%s-%03d.txt", dir, tag, n); printf "" > f;
              print name " example " n > (f ".src"); close(f ".src"); next }
    /^\.EE/ { inblk = 0; close(f); next }
    inblk {
      line = $0
      gsub(/\\&/, "", line); gsub(/\\-/, "-", line); gsub(/\\\(ha/, "^", line)
      gsub(/\\\(aq/, "\047", line); gsub(/\\\(ga/, "`", line); gsub(/\\\(ti/, "~", line)
      gsub(/\\e/, "\\", line)
      print line > f
    }
  ' "$page"
done

fail=0
checked=0
for block in "$work"/blocks/*.txt; do
  grep -q '^\$ ' "$block" || continue
  # Split into the command script and the expected output.
  : >"$work/expected"
  : >"$work/script"
  incmd=0
  has_output=0
  while IFS= read -r line || [ -n "$line" ]; do
    case $line in
      '$ '*) printf '%s\n' "${line#\$ }" >>"$work/script"; incmd=1 ;;
      ' '*|$'\t'*)
        if [ $incmd = 1 ]; then printf '%s\n' "$line" >>"$work/script"
        else printf '%s\n' "$line" >>"$work/expected"; has_output=1; fi ;;
      *) printf '%s\n' "$line" >>"$work/expected"; incmd=0; has_output=1 ;;
    esac
  done <"$block"
  [ $has_output = 1 ] || continue
  checked=$((checked + 1))
  scratch=$(mktemp -d "$work/run.XXXXXX")
  (cd "$scratch" && PATH="$bin:$PATH" bash "$work/script" </dev/null >"$work/got" 2>&1)
  if ! cmp -s "$work/expected" "$work/got"; then
    echo "FAIL $(cat "$block.src"): the output differs"
    sed 's/^/  $ /' "$work/script"
    diff "$work/expected" "$work/got" | head -20
    fail=1
  fi
done
[ $checked -gt 0 ] || { echo "FAIL: no example with output found"; exit 1; }
[ $fail = 0 ] && echo "ok: $checked examples"
exit $fail
