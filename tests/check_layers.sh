#!/usr/bin/env bash
# Includes run down the layers only: support < worker < host < gamehost < bench, and
# tests above them all (tests may include anything).  An include is named from the
# checkout's root ("host/lua_base.h") or from its own file's folder; one that names
# a higher layer than its file's fails the check, with the file and line.
# Usage: check_layers.sh SOURCE_DIR
set -euo pipefail
cd "$1"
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
exit $fail
