#!/usr/bin/env bash
# Every code block in README.md that follows a "<!-- file: PATH -->" marker must be
# the file at PATH, word for word, and the examples' framework must stand once;
# then the guide's example addon must run cleanly in the emulated host, on that
# framework, and print what the guide says.
# Usage: check_guide.sh SOURCE_DIR HOST MODULE
set -euo pipefail
src="$1" host="$2" module="$3"
fail=0
checked=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

awk -v dir="$scratch" '
  /^<!-- file: .* -->$/ { path = $3; next }
  path != "" && /^```/ && !inside { inside = 1; n++; out = dir "/block" n; print path > (dir "/path" n); next }
  inside && /^```$/ { inside = 0; path = ""; close(out); next }
  inside { print >> out }
' "$src/README.md"

for p in "$scratch"/path*; do
  [ -e "$p" ] || break
  n=${p##*/path}
  path=$(cat "$p")
  checked=$((checked + 1))
  if ! diff -u "$src/$path" "$scratch/block$n" >/dev/null; then
    echo "README block for $path differs from the file:"; diff -u "$src/$path" "$scratch/block$n" || true; fail=1
  fi
done
[ "$checked" -gt 0 ] || { echo "no guide snippets found in README.md"; exit 1; }
# The examples share one framework file: a second copy would drift from it.
copies=$(cd "$src" && find examples -name sv_velocitrak.lua | sort)
[ "$copies" = examples/railwright/lua/railwright/sv_velocitrak.lua ] \
  || { echo "the examples' framework stands more than once, or elsewhere:"; echo "$copies"; fail=1; }
framework="$src/examples/railwright/lua"
output=$(timeout 60 "$host" --module "$module" --lua "$src/examples/guide/lua" --lua "$framework" --color never \
    "$src/examples/guide/lua/init.lua" 2>&1) || {
  echo "the guide's addon failed:"; echo "$output"; exit 1; }
for line in "odometer ready, wheel	0.5	m" "the train has covered 10 m" "[!] Terminating thread"; do
  grep -qxF "$line" <<<"$output" || { echo "missing from the guide addon's output: $line"; echo "$output"; fail=1; }
done
# The first-addon steps: the starter copied as step 1 says, run by step 3's command
# (this build's host and module in place of build/default's), ends with the summary
# step 4 shows.
command=$(awk '/\*\*Run it in the host\*\*/ {on = 1; next} on && /^       / {sub(/^ +/, ""); printf "%s ", $0; next} on && /runs ten/ {exit}' "$src/README.md" | sed 's/\\ //g')
shown=$(awk '/\*\*Read the summary/ {on = 1; next} on && /^         train 1:/ {sub(/^       /, ""); print; exit}' "$src/README.md")
[ -n "$command" ] && [ -n "$shown" ] || { echo "no first-addon steps found in README.md"; exit 1; }
cp -r "$src/examples/starter" "$scratch/mytrains"
command=${command//build\/default\/velocitrak-host/$host}
command=${command//build\/default\/gmsv_velocitrak_linux64.dll/$module}
command=${command//\~\/mytrains/$scratch/mytrains}
command=${command//examples\/railwright\/lua/$framework}
steps_output=$(eval "timeout 60 $command" 2>&1) || { echo "the first-addon run failed:"; echo "$steps_output"; fail=1; }
grep -qxF "$shown" <<<"$steps_output" || { echo "the first-addon run does not end as step 4 shows ($shown):"; echo "$steps_output"; fail=1; }

[ $fail -eq 0 ] && echo "guide: $checked snippets match, example and first-addon steps run"
exit $fail
