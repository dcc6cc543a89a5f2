#!/usr/bin/env bash
# Includes run down the layers only: support < worker < host < gamehost < bench, and
# tests above them all (tests may include anything).  An include is named from the
# checkout's root ("host/lua_base.h") or from its own file's folder; one that names
# a higher layer than its file's fails the check, with the file and line.
# Given the module's object files, calls are held to the same: a call from one
# source file to a function or variable another defines must not run up a layer,
# and no files may call each other round in a circle (each names one of the
# symbols it takes from the next).
# Usage: check_layers.sh SOURCE_DIR [--nm=NM OBJECT...]
set -euo pipefail
export LC_ALL=C
cd "$1"
shift
nm_tool=nm
if [ "${1:-}" != "${1#--nm=}" ]; then nm_tool=${1#--nm=}; shift; fi
layers=(support worker host gamehost bench tests)
rank() {
  local i
  for i in "${!layers[@]}"; do [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }; done
  echo -1
}
fail=0 checked=0
while IFS= read -r file; do
  own=${file%%/*}
  own_rank=$(rank "$own")
  dir=$(dirname "$file")
  while IFS=: read -r line target; do
    [ -n "$target" ] || continue
    # From the file's folder first, as the compiler looks; else from the root.
    if [ -e "$dir/$target" ]; then path=$(realpath -m --relative-to=. "$dir/$target"); else path=$target; fi
    layer=${path%%/*}
    layer_rank=$(rank "$layer")
    checked=$((checked + 1))
    if [ "$layer_rank" -gt "$own_rank" ]; then
      echo "upward include: $file:$line includes $target, of $layer, above $own"
      fail=1
    fi
  done < <(grep -nE '^\s*#\s*include\s*["<][^">]+[">]' "$file" | sed -E 's/^([0-9]+):\s*#\s*include\s*["<]([^">]+)[">].*/\1:\2/')
done < <(find support worker host gamehost bench -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) | sort)
[ $checked -gt 0 ] || { echo "check_layers: no includes found"; exit 1; }
[ $fail -eq 0 ] && echo "check_layers: $checked includes, none to a higher layer"
[ $# -gt 0 ] || exit $fail

# Each object's source ("host/train_start.cpp" for .../host/CMakeFiles/host.dir/
# train_start.cpp.o), the symbols it defines (strong ones only: an inline function
# is weak in every object that uses it) and those it takes from elsewhere.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for object in "$@"; do
  source=$(sed -E 's#.*/([A-Za-z_]+)/CMakeFiles/[^/]+\.dir/(.*)\.(o|obj)$#\1/\2#' <<<"$object")
  "$nm_tool" -P "$object" | awk -v file="$source" -v defs="$work/defs" -v uses="$work/uses" '
    $2 ~ /^[TDBRGS]$/ { print $1, file >> defs }
    $2 == "U" { print $1, file >> uses }'
done
sort -u "$work/defs" -o "$work/defs"
sort -u "$work/uses" -o "$work/uses"
# "caller callee symbol", one line per symbol a file takes from another file.
join "$work/uses" "$work/defs" | awk '$2 != $3 { print $2, $3, $1 }' | sort -u >"$work/calls"
[ -s "$work/calls" ] || { echo "check_layers: no calls between the objects found"; exit 1; }
while read -r caller callee symbol; do
  if [ "$(rank "${callee%%/*}")" -gt "$(rank "${caller%%/*}")" ]; then
    echo "upward call: $caller uses $symbol of $callee"
    fail=1
  fi
done <"$work/calls"
awk '{ print $1, $2 }' "$work/calls" | sort -u >"$work/edges"
if ! tsort "$work/edges" >/dev/null 2>"$work/loops"; then
  # tsort names each circle's files, one per line, after its "contains a loop" line.
  sed -n 's/^tsort: \([a-z]*\/[^ ]*\)$/\1/p' "$work/loops" >"$work/in_loops"
  echo "circle of calls between files:"
  awk 'NR == FNR { loop[$1] = 1; next } ($1 in loop) && ($2 in loop) { print "  " $1 " uses " $3 " of " $2 }' \
    "$work/in_loops" "$work/calls"
  fail=1
fi
[ $fail -eq 0 ] && echo "check_layers: $(wc -l <"$work/edges") calls between files, none up a layer, no circle"
exit $fail
