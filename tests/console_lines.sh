#!/usr/bin/env bash
# Lists every console text the module prints, from the one list of them
# (host/console.cpp, and the worker's own line in worker/worker_library.h): one line
# each, its name, a tab and its text as the source spells it (\n escapes kept), a
# build-time part such as the build date shown as %s.  Parts of lines, such as
# RegisterSystem's refusal reasons or the train a start names, are named
# CONSOLE_REASON_* or CONSOLE_PART_*.
# Usage: console_lines.sh SOURCE_DIR
set -euo pipefail
cd "$1"
awk '
  function flush(   text, rest, n) {
    text = ""; rest = definition
    sub(/^[^=]*=/, "", rest)
    while (match(rest, /"([^"\\]|\\.)*"/)) {
      before = substr(rest, 1, RSTART - 1)
      if (before ~ /[A-Za-z_]/) text = text "%s"
      text = text substr(rest, RSTART + 1, RLENGTH - 2)
      rest = substr(rest, RSTART + RLENGTH)
    }
    if (rest ~ /^[ \t]*[A-Za-z_]/) text = text "%s"
    print name "\t" text
    definition = ""
  }
  /^(constexpr |extern )?(const )?(constexpr )?char (CONSOLE_[A-Z_]+|WORKER_[A-Z_]+_LINE)\[\] =/ {
    name = $0; sub(/\[\].*/, "", name); sub(/.* /, "", name)
    definition = $0
    if (definition ~ /;[ \t]*$/) flush()
    next
  }
  definition != "" { definition = definition " " $0; if ($0 ~ /;[ \t]*$/) flush() }
' host/console.cpp worker/worker_library.h
