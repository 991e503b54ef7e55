#!/usr/bin/env bash
# The driver folders depend one way: core/ includes platform/ and core/ only and declares the bus
# seam (core/bus.h) and the host seam (core/host.h); the bus folders (cardbus/, pccard16/) and the
# host folders (host_nt/, host_w9x/) include core/ and platform/ and define what it declares,
# never each other. Lists every #include that crosses those lines.
#   tools/check_seam.sh [source dir]
set -euo pipefail
src=${1:-$(cd "$(dirname "$0")/.." && pwd)}
status=0

# Folder, then the folders its files may include.
rules=(
  "core core platform"
  "cardbus cardbus core platform"
  "pccard16 pccard16 core platform"
  "host_nt host_nt core platform"
  "host_w9x host_w9x core platform"
)

for rule in "${rules[@]}"; do
  read -r folder allowed <<<"$rule"
  [ -d "$src/$folder" ] || continue
  pattern="^(${allowed// /|})/"
  while IFS= read -r line; do
    file=${line%%:*}
    rest=${line#*:}
    number=${rest%%:*}
    text=${rest#*:}
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]*)[>"].*/\1/' <<<"$text")
    # Standard headers and the compiler's own are not folders of the tree.
    [[ "$target" == */* ]] || continue
    [[ -e "$src/$target" ]] || continue
    if ! [[ "$target" =~ $pattern ]]; then
      echo "${file#"$src"/}:$number: includes $target (${folder}/ may include ${allowed// /\/, }/ only)" >&2
      status=1
    fi
  done < <(grep -HnE '^[[:space:]]*#[[:space:]]*include' "$src/$folder"/*.h "$src/$folder"/*.cpp 2>/dev/null || true)
done

[ $status -eq 0 ] && echo "driver folders: core/ includes core/ and platform/ only; bus and host folders include core/ and platform/"
exit $status
