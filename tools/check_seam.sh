#!/usr/bin/env bash
# The driver folders depend one way: core/ includes platform/ and core/ only and declares the bus
# seam (core/bus.h) and the host seam (core/host.h); the bus folders (cardbus/, pccard16/) and the
# host folders (host_nt/, host_w9x/) include core/ and platform/ and define what it declares,
# never each other; outside the driver, sim/, bench/ and fuzz/ include the driver folders only
# through the bench's build headers. Lists every #include that crosses those lines.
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

# The simulated machine, the benchmarks and the fuzz targets reach the driver builds through the
# bench's build headers only: no other file of sim/, bench/ or fuzz/ includes a driver folder.
seams=(sim/bench/build_headers.h sim/bench/build_descriptor.h)
while IFS= read -r line; do
  file=${line%%:*}
  rest=${line#*:}
  number=${rest%%:*}
  text=${rest#*:}
  relative=${file#"$src"/}
  [[ " ${seams[*]} " == *" $relative "* ]] && continue
  target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]*)[>"].*/\1/' <<<"$text")
  if [[ "$target" =~ ^(core|cardbus|pccard16|host_nt|host_w9x)/ ]] && [[ -e "$src/$target" ]]; then
    echo "$relative:$number: includes $target (outside the driver folders only sim/bench/build_headers.h and sim/bench/build_descriptor.h include them)" >&2
    status=1
  fi
done < <(grep -rHnE --include='*.h' --include='*.cpp' \
  '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](core|cardbus|pccard16|host_nt|host_w9x)/' \
  "$src/sim" "$src/bench" "$src/fuzz" 2>/dev/null || true)

[ $status -eq 0 ] && echo "driver folders: core/ includes core/ and platform/ only; bus and host folders include core/ and platform/; sim/, bench/ and fuzz/ reach them through the bench's build headers"
exit $status
