# Reads the targets table (scripts/targets); sourced by the scripts that build,
# test, ship or benchmark every target.
targets_table="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/targets"

trim() {
  local text="$1"
  text="${text#"${text%%[![:space:]]*}"}"
  printf '%s' "${text%"${text##*[![:space:]]}"}"
}

# The platforms, in the table's order.
target_names() {
  local line
  while IFS= read -r line; do
    [[ $line =~ ^\[([^]]+)\] ]] && echo "${BASH_REMATCH[1]}"
  done <"$targets_table"
}

# target_row PLATFORM: sets target_KEY for each key of the platform's entry
# (target_toolchain, target_build, target_file, target_binary, target_words,
# target_wine, target_packages, target_luajit, target_suite, target_stock), and
# target_module, the module's file name; fails when the table has no such entry.
target_row() {
  local line key value found=false
  unset target_toolchain target_build target_file target_binary target_words target_wine target_packages \
    target_luajit target_suite target_stock
  target_module="gmsv_velocitrak_$1.dll"
  while IFS= read -r line; do
    [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
    if [[ $line =~ ^\[([^]]+)\] ]]; then
      $found && return 0
      [ "${BASH_REMATCH[1]}" = "$1" ] && found=true
      continue
    fi
    $found || continue
    key=$(trim "${line%%=*}") value=$(trim "${line#*=}")
    printf -v "target_$key" '%s' "$value"
  done <"$targets_table"
  $found
}

# The Wine environment of a build's own prefix (after target_row): what every
# program run under Wine here needs.  Quiet, and without the Mono and Gecko
# installers (no network for them).
target_wine_env() {   # target_wine_env BUILD
  export WINEPREFIX="$(realpath -m "$1")/wine" WINEARCH="$target_wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}

# The host program that runs a build's module here: natively, or the build's Wine
# wrapper.
target_host_program() {   # target_host_program PLATFORM
  target_row "$1" || return 1
  if [ "$target_wine" = - ]; then echo "$target_build/velocitrak-host"; else echo "$target_build/tests/velocitrak-host-wine.sh"; fi
}
