#!/usr/bin/env bash
# Every console line the module's sources can print is explained in the README's
# troubleshooting: the "Railwright: " and "velocitrak: " texts, and the texts passed
# to worker_report and report_load_problem.  A line is found by its longest piece
# without a format directive (Registering system %s [%s] by "Registering system ").
# Usage: check_console_lines.sh SOURCE_DIR
set -euo pipefail
src="$1"
# The section with its line breaks and indents as single spaces.
section=$(awk '/^## Troubleshooting/ { on = 1; next } /^## / { on = 0 } on' "$src/README.md" | tr -s ' \n' '  ')
[ -n "$section" ] || { echo "README.md has no Troubleshooting section"; exit 1; }
lines=$(cd "$src" && grep -ohE '"(Railwright|velocitrak): [^"]*"|(worker_report|report_load_problem)\((lua, )?"[^"]*"' \
          host/*.cpp worker/*.cpp support/*.cpp | sed -E 's/^[a-z_]+\((lua, )?//; s/^"//; s/"$//; s/\\n$//' | sort -u)
[ -n "$lines" ] || { echo "no console lines found in the sources"; exit 1; }
fail=0 checked=0
while IFS= read -r line; do
  piece=$(sed -E 's/%[-0-9.]*[a-z]+/\n/g' <<<"$line" | awk '{ if (length($0) > length(best)) best = $0 } END { print best }')
  checked=$((checked + 1))
  grep -qF -- "$piece" <<<"$section" || { echo "not in the troubleshooting: $line"; fail=1; }
done <<<"$lines"
[ $fail -eq 0 ] && echo "check_console_lines: all $checked console lines are explained"
exit $fail
