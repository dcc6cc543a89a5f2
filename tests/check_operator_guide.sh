#!/usr/bin/env bash
# Every console line the module can print (tests/console_lines.sh lists them; the
# parts of lines, CONSOLE_REASON_* and CONSOLE_PART_*, aside) has a row in the table
# of console lines (docs/REFERENCE.md, which the operator's guide cites): each (its
# printf fields taken as any text) must begin the first `code` text of a table row
# in GUIDE.
# Usage: check_operator_guide.sh SOURCE_DIR GUIDE
set -uo pipefail
src="$1" guide="$2"
rows=$(grep -E '^\| `' "$guide" | sed -E 's/^\| `([^`]*)`.*/\1/')
literals=$("$(dirname "$0")/console_lines.sh" "$src" | grep -Ev '^CONSOLE_(REASON|PART)_' | cut -f2)
[ -n "$literals" ] || { echo "check_operator_guide: no console lines found in the console list"; exit 1; }
missing=0
while IFS= read -r literal; do
  text=${literal%\\n}
  pattern=$(sed -e 's/[][(){}.*+?^$|\\]/\\&/g' -e 's/%llu\|%d\|%s/.+/g' <<<"$text")
  grep -qE "^$pattern" <<<"$rows" || { echo "check_operator_guide: no row for: $text"; missing=$((missing + 1)); }
done <<<"$literals"
[ "$missing" -eq 0 ] && echo "check_operator_guide: $(wc -l <<<"$literals") console lines, each in the guide"
exit $((missing > 0))
