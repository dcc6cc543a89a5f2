#!/usr/bin/env bash
# Every console text the module can print (tests/console_lines.sh lists them) is
# explained in the reference's console lines.  A text is found by its longest piece
# without a format directive (Registering system %s [%s] by "Registering system ").
# Usage: check_console_lines.sh SOURCE_DIR
set -euo pipefail
src="$1"
# The section with its line breaks and indents as single spaces.
section=$(awk '/^## Console lines/ { on = 1; next } /^## / { on = 0 } on' "$src/docs/REFERENCE.md" | tr -s ' \n' '  ')
[ -n "$section" ] || { echo "docs/REFERENCE.md has no Console lines section"; exit 1; }
lines=$("$(dirname "$0")/console_lines.sh" "$src" | cut -f2 | sed -E 's/\\n$//' | sort -u)
[ -n "$lines" ] || { echo "no console lines found in the console list"; exit 1; }
fail=0 checked=0
while IFS= read -r line; do
  piece=$(sed -E 's/%[-0-9.]*[a-z]+/\n/g' <<<"$line" | awk '{ if (length($0) > length(best)) best = $0 } END { print best }')
  checked=$((checked + 1))
  grep -qF -- "$piece" <<<"$section" || { echo "not in docs/REFERENCE.md's console lines: $line"; fail=1; }
done <<<"$lines"
[ $fail -eq 0 ] && echo "check_console_lines: all $checked console lines are explained"
exit $fail
