#!/usr/bin/env bash
# The one version of the project is in every file we ship: velocitrak-host --version
# prints it, every module holds "velocitrak VERSION" for `strings`, and every Windows
# file carries it as FileVersion and ProductVersion in its version resource.
# Usage: check_version.sh VERSION HOST_PROGRAM FILE...
#   HOST_PROGRAM is run with --version ("-" skips that); each FILE named gmsv_*
#   is a module; any FILE may be ELF or PE.
set -uo pipefail
version="$1" host="$2"
shift 2
failures=0
fail() { echo "check_version: $*" >&2; failures=$((failures + 1)); }

# The value after KEY in the file's UTF-16 strings (a VERSIONINFO entry).
resource_value() { strings -a -el "$1" | grep -A1 -xF "$2" | sed -n 2p; }

if [ "$host" != - ]; then
  # Only the line itself: Wine may add its own lines around it.
  shown=$("$host" --version 2>&1 | tr -d '\r')
  grep -xF "velocitrak-host $version" >/dev/null <<<"$shown" || fail "$host --version printed '$shown'"
fi
for file in "$@"; do
  [ -f "$file" ] || { fail "$file: missing"; continue; }
  name=${file##*/}
  magic=$(head -c 2 "$file" | od -An -c | tr -d ' ')
  if [[ $name == gmsv_* ]] && ! strings -a "$file" | grep -xF "velocitrak $version" >/dev/null; then
    fail "$name: no 'velocitrak $version' string"
  fi
  if [ "$magic" = MZ ]; then
    for key in FileVersion ProductVersion; do
      value=$(resource_value "$file" "$key")
      [ "$value" = "$version" ] || fail "$name: $key is '${value}', not '$version'"
    done
    original=$(resource_value "$file" OriginalFilename)
    [ "$original" = "$name" ] || fail "$name: OriginalFilename is '$original'"
  fi
done
[ "$failures" -eq 0 ] && echo "check_version: $# file(s) carry $version"
exit $((failures > 0))
