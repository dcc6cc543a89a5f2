#!/usr/bin/env bash
# velocitrak-check as an operator runs it, one case per row: in a server's folder, on
# a module file, and each way it must fail with its line (no module, only the other
# server program's, a file that is no library, a module of the other width, a module
# cut off, a folder in its place, a symlink loop, a bad PE header offset, a usage
# error, output that cannot be written).  Each case runs in a folder of its own, with relative paths, as under Wine.
# The whole output is compared line by line.
# Usage: check_install_check.sh CHECK MODULE PLATFORM VERSION
#   CHECK runs velocitrak-check (on Windows, a Wine wrapper with Unix line ends)
set -uo pipefail
check="$1" module="$2" platform="$3" version="$4"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

name() { echo "gmsv_velocitrak_$1.dll"; }
declare -A other_width=([linux]=linux64 [linux64]=linux [win32]=win64 [win64]=win32)
declare -A described=([linux]="a 32-bit Linux library" [linux64]="a 64-bit Linux library"
                      [win32]="a 32-bit Windows library" [win64]="a 64-bit Windows library")
other=${other_width[$platform]}
bin=garrysmod/lua/bin

# A copy of the module whose header says the other width: the loader refuses it.
other_width_copy() {   # other_width_copy DESTINATION
  cp "$module" "$1"
  if [ "$(head -c 2 "$module")" = MZ ]; then
    local machine=$(( $(od -An -tu4 -j 60 -N 4 "$module") + 4 ))   # the PE header's Machine
    [ "$platform" = win64 ] && patch "$1" "$machine" '\x4c\x01' || patch "$1" "$machine" '\x64\x86'
  elif [ "$platform" = linux64 ]; then
    patch "$1" 4 '\x01' && patch "$1" 18 '\x03\x00'   # EI_CLASS and e_machine: i386
  else
    patch "$1" 4 '\x02' && patch "$1" 18 '\x3e\x00'   # x86-64
  fi
}
patch() { printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }   # patch FILE OFFSET BYTES

# Each setup fills the case's folder.
server_folder() { mkdir -p "$bin" && cp "$module" "$bin/$(name "$platform")"; }
module_file() { cp "$module" "$(name "$platform")"; }
empty_folder() { :; }
other_module_only() { mkdir -p "$bin" && other_width_copy "$bin/$(name "$other")"; }
text_file() { echo "not a module" > notes.txt; }
other_width_file() { other_width_copy "$(name "$other")"; }
cut_off_module() { head -c 30000 "$module" > "$(name "$platform")"; }   # a copy that stopped short
module_folder() { mkdir -p "$bin/$(name "$platform")"; }
symlink_loop() { ln -s loop loop; }
# "MZ" with a PE header offset of 0xfffffffc: an offset that wraps a 32-bit sum.
far_pe_header() { { printf 'MZ'; head -c 58 /dev/zero; printf '\xfc\xff\xff\xff'; head -c 100 /dev/zero; } > far.dll; }

startup='Railwright: DLL initialized \(built [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}\)'
startup+='|@Railwright: Running with [0-9]+ processors/cores'
startup+='|@C library: (glibc [0-9]+\.[0-9.]+ \(/.*libc\.so\.6\)|msvcrt\.dll( [0-9.]+)? \(.*msvcrt\.dll\)|msvcrt\.dll)'
startup+='|@velocitrak-check: ok: the module loaded, opened and closed'
header="velocitrak-check ${version//./\\.}, for $platform server programs"
not_loaded="velocitrak-check: the module does not load: Couldn't load module library '\./[^']+': .+"
this_check="this check is for $platform server programs"
# Wine's C library may report a symlink loop as a missing path.
loop_line="velocitrak-check: cannot look at loop: Too many levels of symbolic links"
[[ $platform == win* ]] && loop_line="velocitrak-check: (cannot look at loop: .+|no such file or folder: loop)"

# case | setup | argument ("-": none) | exit status | expected lines, one regex each, after the first
cases=(
  "in the server's folder|server_folder|-|0|module: \./$bin/$(name "$platform")|@$startup"
  "the module file given|module_file|$(name "$platform")|0|module: \./$(name "$platform")|@$startup"
  "no module|empty_folder|-|1|velocitrak-check: no module at \./$bin/$(name "$platform"): run velocitrak-check in the server's folder \(the one that holds garrysmod/\), or give that folder or the module file"
  "only the other width's module|other_module_only|.|1|velocitrak-check: no module at \./$bin/$(name "$platform"): .*|@velocitrak-check: \./$bin/$(name "$other") is there, for $other server programs: check it with the $other velocitrak-check"
  "a file that is no library|text_file|notes.txt|1|module: \./notes\.txt|@$not_loaded|@velocitrak-check: \./notes\.txt is not a library \(no ELF or PE header\); $this_check"
  "a module of the other width|other_width_file|$(name "$other")|1|module: \./$(name "$other")|@$not_loaded|@velocitrak-check: \./$(name "$other") is ${described[$other]}, for $other server programs: check it with the $other velocitrak-check; $this_check"
  "no such path|empty_folder|server|1|velocitrak-check: no such file or folder: server"
  "a cut-off module|cut_off_module|$(name "$platform")|1|module: \./$(name "$platform")|@velocitrak-check: \./$(name "$platform") is cut off: 30000 bytes, where its headers need [0-9]+; copy the module again"
  "a folder where the module should be|module_folder|-|1|velocitrak-check: \./$bin/$(name "$platform") is a folder, not the module file"
  "a symlink loop|symlink_loop|loop|1|$loop_line"
  "a PE header offset past 4 GiB|far_pe_header|far.dll|1|module: \./far\.dll|@$not_loaded|@velocitrak-check: \./far\.dll is a DOS or Windows file without a PE header; $this_check"
)

for row in "${cases[@]}"; do
  IFS='|' read -r label setup argument status expected <<<"$row"
  dir="$scratch/${setup}_$RANDOM"
  mkdir -p "$dir"
  (cd "$dir" && $setup)
  arguments=()
  [ "$argument" = - ] || arguments=("$argument")
  output=$(cd "$dir" && timeout 60 "$check" "${arguments[@]}" 2>&1)
  got=$?
  # The rows' regexes are separated by "|@" (a "|" alone is the regex's own).
  mapfile -t want < <(printf '%s\n' "$header" "${expected//|@/$'\n'}" | sed 's/^@//')
  mapfile -t lines <<<"$output"
  problem=""
  [ "$got" -eq "$status" ] || problem="exit status $got, expected $status"
  [ -z "$problem" ] && [ "${#lines[@]}" -ne "${#want[@]}" ] && problem="${#lines[@]} lines, expected ${#want[@]}"
  if [ -z "$problem" ]; then
    for i in "${!want[@]}"; do
      [[ ${lines[$i]} =~ ^${want[$i]}$ ]] || { problem="line $((i + 1)) does not match '${want[$i]}'"; break; }
    done
  fi
  if [ -n "$problem" ]; then
    echo "FAIL: $label: $problem"; printf '%s\n' "$output" | sed 's/^/    /'; failures=$((failures + 1))
  else
    echo "ok: $label"
  fi
done

# Usage errors: status 2 and one line.
for arguments in "--frobnicate" "one two"; do
  output=$(cd "$scratch" && timeout 60 "$check" $arguments 2>&1)
  got=$?
  if [ "$got" -eq 2 ] && [[ $output =~ ^velocitrak-check:\ .*\(see\ velocitrak-check\ --help\)$ ]]; then
    echo "ok: usage error for '$arguments'"
  else
    echo "FAIL: usage error for '$arguments': status $got"; printf '%s\n' "$output" | sed 's/^/    /'; failures=$((failures + 1))
  fi
done
# Output that cannot be written fails the check, even when the module is fine.
if [[ $platform == linux* ]]; then
  dir="$scratch/full_$RANDOM"
  mkdir -p "$dir" && (cd "$dir" && module_file)
  (cd "$dir" && timeout 60 "$check" "$(name "$platform")" >/dev/full 2>"$dir/stderr")
  got=$?
  if [ "$got" -eq 1 ] && grep -q '^velocitrak-check: cannot write its output: ' "$dir/stderr"; then
    echo "ok: output to a full disk"
  else
    echo "FAIL: output to a full disk: status $got"; sed 's/^/    /' "$dir/stderr"; failures=$((failures + 1))
  fi
fi
exit $((failures > 0))
