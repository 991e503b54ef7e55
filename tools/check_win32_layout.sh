#!/usr/bin/env bash
# The driver sources and the platform declarations must also compile for 32-bit Windows, where
# pointers are 4 bytes and the port driver's records have their fixed sizes (the request link at
# offset 64, the registration record of 76 or 80 bytes). Checks every driver source of every
# build with clang's i686 Windows target, freestanding and syntax only (no Windows headers or
# libraries are needed).
#   tools/check_win32_layout.sh [clang++] [source dir]
set -euo pipefail
cxx=${1:-clang++}
src=${2:-$(cd "$(dirname "$0")/.." && pwd)}
flags=(--target=i686-pc-windows-gnu -ffreestanding -fsyntax-only -fno-exceptions -fno-rtti
       -std=c++20 -Wall -Wextra -Werror -I"$src")
status=0

# Every platform header on its own.
for h in "$src"/platform/*.h; do
  if ! echo "#include \"platform/$(basename "$h")\"" | "$cxx" "${flags[@]}" -x c++ -; then
    echo "platform/$(basename "$h") does not compile for 32-bit Windows" >&2
    status=1
  fi
done

shopt -s nullglob
for build in "w9x_cardbus 1 0" "nt_cardbus 1 1" "w9x_pc16 0 0" "nt_pc16 0 1"; do
  read -r name bus nt <<<"$build"
  sources=("$src"/core/*.cpp)
  if [ "$bus" = 1 ]; then sources+=("$src"/cardbus/*.cpp); else sources+=("$src"/pccard16/*.cpp); fi
  if [ "$nt" = 1 ]; then sources+=("$src"/host_nt/*.cpp); else sources+=("$src"/host_w9x/*.cpp); fi
  # The Windows form of the platform that the build's binary carries (cmake/windows_binaries.cmake).
  for f in "$src"/platform/win32/*.cpp; do
    case "$(basename "$f")" in
      nt_*) if [ "$nt" = 1 ]; then sources+=("$f"); fi ;;
      w9x_*) if [ "$nt" = 0 ]; then sources+=("$f"); fi ;;
      *) sources+=("$f") ;;
    esac
  done
  for f in "${sources[@]}"; do
    if ! "$cxx" "${flags[@]}" -DPELLIX_BUILD_NAMESPACE="$name" -DPELLIX_BUS_CARDBUS="$bus" \
        -DPELLIX_HOST_NT="$nt" "$f"; then
      echo "${f#"$src"/} ($name) does not compile for 32-bit Windows" >&2
      status=1
    fi
  done
done
[ $status -eq 0 ] && echo "driver sources and platform declarations compile for 32-bit Windows"
exit $status
