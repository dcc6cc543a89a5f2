#!/usr/bin/env bash
# Every console line the module's code can print has a row in the operator's guide:
# each such string literal (its printf fields taken as any text) must begin the
# first `code` text of a table row in the guide.
# Usage: check_operator_guide.sh SOURCE_DIR GUIDE
set -uo pipefail
src="$1" guide="$2"
rows=$(grep -E '^\| `' "$guide" | sed -E 's/^\| `([^`]*)`.*/\1/')
literals=$(cat "$src"/host/*.cpp "$src"/worker/*.cpp "$src"/support/*.cpp | grep -vE '^\s*//' |
  grep -ohE '"(Railwright: |velocitrak: |\[!\] |File not found!)[^"]*"')
[ -n "$literals" ] || { echo "check_operator_guide: no console lines found in the code"; exit 1; }
missing=0
while IFS= read -r literal; do
  text=${literal#\"}
  text=${text%\"}
  text=${text%\\n}
  pattern=$(sed -e 's/[][(){}.*+?^$|\\]/\\&/g' -e 's/%llu\|%d\|%s/.+/g' <<<"$text")
  grep -qE "^$pattern" <<<"$rows" || { echo "check_operator_guide: no row for: $text"; missing=$((missing + 1)); }
done <<<"$literals"
[ "$missing" -eq 0 ] && echo "check_operator_guide: $(wc -l <<<"$literals") console lines, each in the guide"
exit $((missing > 0))
