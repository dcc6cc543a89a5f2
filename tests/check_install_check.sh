#!/usr/bin/env bash
# velocitrak-check as an operator runs it, one case per row: in a server's folder, on
# a module file (one padded past 2 GiB, one of another version), and each way it must
# fail with its line (no module, only the other server program's, a file that is no
# library, a module of the other width, a module cut off, a folder, a FIFO, a device
# or a symlink loop in its place, a broken symlink, a bad PE header offset, a usage
# error, output that cannot be written).  Each case runs in a folder of its own,
# with relative paths, as under Wine.  The whole output is compared line by line.
# The platforms, their words and headers come from the targets table.
# Usage: check_install_check.sh CHECK MODULE PLATFORM VERSION
#   CHECK runs velocitrak-check (on Windows, a Wine wrapper with Unix line ends)
set -uo pipefail
check="$1" module="$2" platform="$3" version="$4"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
. "$(dirname "$0")/../scripts/targets.sh"

name() { echo "gmsv_velocitrak_$1.dll"; }
format() { [[ $1 == PE* ]] && echo PE || echo ELF; }            # format BINARY
width() { [[ $1 == ELF32* || $1 == "PE32 "* ]] && echo 32 || echo 64; }   # width BINARY
target_row "$platform" || { echo "check_install_check.sh: $platform is not in the targets table" >&2; exit 2; }
binary=$target_binary words=$target_words wine=$target_wine
# The other width: the table's first platform of the same format and the other width.
other=""
for candidate in $(target_names); do
  target_row "$candidate"
  if [ "$(format "$target_binary")" = "$(format "$binary")" ] && [ "$(width "$target_binary")" != "$(width "$binary")" ]; then
    other=$candidate other_binary=$target_binary other_words=$target_words
    break
  fi
done
[ -n "$other" ] || { echo "check_install_check.sh: no platform of the other width beside $platform in the targets table" >&2; exit 2; }
bin=garrysmod/lua/bin

patch() { printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }   # patch FILE OFFSET BYTES
le16() { printf '\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)); }          # le16 NUMBER: its bytes for patch
# A copy of the module whose header says the other width's machine: the loader refuses it.
other_width_copy() {   # other_width_copy DESTINATION
  cp "$module" "$1"
  local machine=${other_binary##* }
  if [ "$(format "$binary")" = PE ]; then
    patch "$1" $(( $(od -An -tu4 -j 60 -N 4 "$module") + 4 )) "$(le16 "$machine")"   # the PE header's Machine
  else
    patch "$1" 4 "\\x0$(( $(width "$other_binary") / 32 ))" && patch "$1" 18 "$(le16 "$machine")"   # EI_CLASS, e_machine
  fi
}
# A copy of the module whose version string says another version of the same length.
other_version=${version//[0-9]/9}
[ "$other_version" = "$version" ] && other_version=${version//[0-9]/8}
other_version_copy() {   # other_version_copy DESTINATION
  cp "$module" "$1"
  local at
  at=$(LC_ALL=C grep -obUaP "\\x00velocitrak ${version//./\\.}\\x00" "$module" | head -n 1 | cut -d: -f1)
  [ -n "$at" ] && printf '%s' "$other_version" | dd of="$1" bs=1 seek=$((at + 12)) conv=notrunc status=none
}

# Each setup fills the case's folder.
server_folder() { mkdir -p "$bin" && cp "$module" "$bin/$(name "$platform")"; }
module_file() { cp "$module" "$(name "$platform")"; }
padded_module() { module_file && truncate -s 2200M "$(name "$platform")"; }   # sparse: no disk taken
other_version_module() { other_version_copy "$(name "$platform")"; }
empty_folder() { :; }
other_module_only() { mkdir -p "$bin" && other_width_copy "$bin/$(name "$other")"; }
text_file() { echo "not a module" > notes.txt; }
other_width_file() { other_width_copy "$(name "$other")"; }
cut_off_module() { head -c 30000 "$module" > "$(name "$platform")"; }   # a copy that stopped short
module_folder() { mkdir -p "$bin/$(name "$platform")"; }
module_fifo() { mkdir -p "$bin" && mkfifo "$bin/$(name "$platform")"; }   # opened for reading, it would block
module_device() { mkdir -p "$bin" && ln -s /dev/null "$bin/$(name "$platform")"; }
module_loop() { mkdir -p "$bin" && ln -s "$(name "$platform")" "$bin/$(name "$platform")"; }
symlink_loop() { ln -s loop loop; }
broken_symlink() { ln -s nowhere gone; }
# "MZ" with a PE header offset of 0xfffffffc: an offset that wraps a 32-bit sum.
far_pe_header() { { printf 'MZ'; head -c 58 /dev/zero; printf '\xfc\xff\xff\xff'; head -c 100 /dev/zero; } > far.dll; }

startup='Railwright: DLL initialized \(built [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}\)'
startup+='|@Railwright: Running with [0-9]+ processors/cores'
startup+='|@C library: (glibc [0-9]+\.[0-9.]+ \(/.*libc\.so\.6\)|msvcrt\.dll( [0-9.]+)? \(.*msvcrt\.dll\)|msvcrt\.dll)'
startup+='|@velocitrak-check: ok: the module loaded, opened and closed'
v=${version//./\\.}
header="velocitrak-check $v, for $platform server programs"
own="\(velocitrak $v\)"
not_loaded="velocitrak-check: the module does not load: Couldn't load module library '\./[^']+': .+"
this_check="this check is for $platform server programs"
advice="velocitrak-check: for a $platform server, copy $(name "$platform"), the $words module, from the release's garrysmod/lua/bin/ into the server's garrysmod/lua/bin/"
where="\./$bin/$(name "$platform")"
# Wine's C library may report a symlink loop or a broken symlink as a missing path,
# and Windows has no FIFOs or devices: Wine shows them as missing.
loop_line="velocitrak-check: loop is a loop of symbolic links, not a module file or a server's folder"
broken_line="velocitrak-check: gone is a broken symbolic link \(to nowhere\), not a module file or a server's folder"
fifo_line="velocitrak-check: $where is a FIFO \(a named pipe\), not the module file"
device_line="velocitrak-check: $where is a character device, not the module file"
module_loop_line="velocitrak-check: $where is a loop of symbolic links, not the module file"
if [ "$wine" != - ]; then
  loop_line="velocitrak-check: (loop is .+|cannot look at loop: .+|no such file or folder: loop)"
  broken_line="velocitrak-check: (gone is .+|cannot look at gone: .+|no such file or folder: gone)"
  fifo_line="velocitrak-check: ($where is .+, not the module file|cannot look at $where: .+|no module at $where: .+)"
  device_line=$fifo_line
  module_loop_line="velocitrak-check: ($where is .+, not the module file|cannot look at $where: .+|no module at $where: .+)"
fi

# case | setup | argument ("-": none) | exit status | expected lines, one regex each, after the first
cases=(
  "in the server's folder|server_folder|-|0|module: $where $own|@$startup"
  "the module file given|module_file|$(name "$platform")|0|module: \./$(name "$platform") $own|@$startup"
  "a module padded past 2 GiB|padded_module|$(name "$platform")|0|module: \./$(name "$platform") $own|@$startup"
  "a module of another version|other_version_module|$(name "$platform")|0|module: \./$(name "$platform") \(velocitrak ${other_version//./\\.}; this check is of $v\)|@$startup"
  "no module|empty_folder|-|1|velocitrak-check: no module at $where: run velocitrak-check in the server's folder \(the one that holds garrysmod/\), or give that folder or the module file"
  "only the other width's module|other_module_only|.|1|velocitrak-check: no module at $where: .*|@velocitrak-check: \./$bin/$(name "$other") is there, for $other server programs: check it with the $other velocitrak-check|@$advice"
  "a file that is no library|text_file|notes.txt|1|module: \./notes\.txt \(no Velocitrak version in it\)|@$not_loaded|@velocitrak-check: \./notes\.txt is not a library \(no ELF or PE header\); $this_check"
  "a module of the other width|other_width_file|$(name "$other")|1|module: \./$(name "$other") $own|@$not_loaded|@velocitrak-check: \./$(name "$other") is a $other_words library, for $other server programs: check it with the $other velocitrak-check; $this_check|@$advice"
  "no such path|empty_folder|server|1|velocitrak-check: no such file or folder: server"
  "a cut-off module|cut_off_module|$(name "$platform")|1|module: \./$(name "$platform") \(.+\)|@velocitrak-check: \./$(name "$platform") is cut off: 30000 bytes, where its headers need [0-9]+; copy the module again"
  "a folder where the module should be|module_folder|-|1|velocitrak-check: $where is a folder, not the module file"
  "a FIFO where the module should be|module_fifo|-|1|$fifo_line"
  "a device where the module should be|module_device|-|1|$device_line"
  "a symlink loop where the module should be|module_loop|-|1|$module_loop_line"
  "a symlink loop|symlink_loop|loop|1|$loop_line"
  "a broken symlink|broken_symlink|gone|1|$broken_line"
  "a PE header offset past 4 GiB|far_pe_header|far.dll|1|module: \./far\.dll \(no Velocitrak version in it\)|@$not_loaded|@velocitrak-check: \./far\.dll is a DOS or Windows file without a PE header; $this_check"
)

for row in "${cases[@]}"; do
  IFS='|' read -r label setup argument status expected <<<"$row"
  dir="$scratch/${setup}_$RANDOM"
  mkdir -p "$dir"
  (cd "$dir" && $setup)
  arguments=()
  [ "$argument" = - ] || arguments=("$argument")
  # Wine's launcher now and then fails to start a program at all when many start
  # at once; only that is tried again (a hang is a failure).
  for attempt in 1 2 3; do
    output=$(cd "$dir" && timeout 60 "$check" "${arguments[@]}" 2>&1)
    got=$?
    grep -q "ShellExecuteEx failed" <<<"$output" || break
  done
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
