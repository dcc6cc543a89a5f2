# Reads the targets table (scripts/targets); sourced by the scripts that build,
# test, ship or benchmark every target.
targets_table="$(dirname "${BASH_SOURCE[0]}")/targets"

trim() {
  local text="$1"
  text="${text#"${text%%[![:space:]]*}"}"
  printf '%s' "${text%"${text##*[![:space:]]}"}"
}

# The platforms, in the table's order.
target_names() {
  local line
  while IFS= read -r line; do
    [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
    trim "${line%%|*}"
    echo
  done <"$targets_table"
}

# target_row PLATFORM: sets target_toolchain, target_build, target_module, target_kind
# and target_wine from the platform's row; fails when the table has no such row.
target_row() {
  local line name toolchain build module kind wine
  while IFS= read -r line; do
    [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
    IFS='|' read -r name toolchain build module kind wine <<<"$line"
    [ "$(trim "$name")" = "$1" ] || continue
    target_toolchain=$(trim "$toolchain")
    target_build=$(trim "$build")
    target_module=$(trim "$module")
    target_kind=$(trim "$kind")
    target_wine=$(trim "$wine")
    return 0
  done <"$targets_table"
  return 1
}

# The host program that runs a build's module here: natively, or the build's Wine
# wrapper.
target_host_program() {   # target_host_program PLATFORM
  target_row "$1" || return 1
  if [ "$target_wine" = - ]; then echo "$target_build/velocitrak-host"; else echo "$target_build/tests/velocitrak-host-wine.sh"; fi
}
