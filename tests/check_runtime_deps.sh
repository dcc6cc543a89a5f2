#!/usr/bin/env bash
# A file we ship runs on a server that has the system's C library and nothing of
# ours.  ELF (Linux): no C library symbol version newer than GLIBC_2.17, no C++
# library, and nothing needed at run time beyond the C library's own files and
# libgcc_s.  PE (Windows): imports from KERNEL32.dll and msvcrt.dll only, the C and
# C++ runtimes and LuaJIT being inside.  OBJDUMP (default objdump) reads both.
# Usage: check_runtime_deps.sh FILE...
set -euo pipefail
objdump=${OBJDUMP:-objdump}
fail=0

check_elf() {
  local file="$1" symbols newer cxx needed extra
  symbols=$("$objdump" -T "$file")
  # Versions as numbers: GLIBC_2.17 is 2017, GLIBC_2.2.5 is 2002.
  newer=$(grep -oE '\(GLIBC_[0-9.]+\) +[^ ]+|GLIBC_[0-9.]+ +[^ ]+$' <<<"$symbols" |
          awk '{v=$1; gsub(/[()]/, "", v); split(substr(v, 7), p, "."); if (p[1] * 1000 + p[2] > 2017) print v, $2}' |
          sort -u)
  if [ -n "$newer" ]; then
    echo "$file: C library symbol versions newer than GLIBC_2.17 (pin them in support/glibc_pins.h):"; echo "$newer"; fail=1
  fi
  cxx=$(grep -E 'GLIBCXX_|CXXABI_' <<<"$symbols" || true)
  if [ -n "$cxx" ]; then echo "$file: C++ library symbols bound at run time:"; echo "$cxx" | head; fail=1; fi
  needed=$("$objdump" -p "$file" | awk '/NEEDED/ {print $2}')
  extra=$(grep -vxE 'libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|libgcc_s\.so\.1|ld-linux\.so\.2|ld-linux-x86-64\.so\.2' <<<"$needed" || true)
  if [ -n "$extra" ]; then echo "$file: needs more than the C library and libgcc_s:"; echo "$extra"; fail=1; fi
}

check_pe() {
  local file="$1" foreign
  foreign=$("$objdump" -p "$file" | awk '/DLL Name:/ {print $3}' | grep -viE '^(kernel32|msvcrt)\.dll$' || true)
  if [ -n "$foreign" ]; then echo "$file: imports from DLLs a server may not have:"; echo "$foreign"; fail=1; fi
}

for file in "$@"; do
  case $(head -c 4 "$file" | od -An -tx1 | tr -d ' \n') in
    7f454c46) check_elf "$file" ;;
    4d5a*) check_pe "$file" ;;
    *) echo "$file: neither ELF nor PE"; fail=1 ;;
  esac
done
[ $fail -eq 0 ] && echo "runtime dependencies of $# file(s): ok"
exit $fail
