#!/usr/bin/env bash
# Host time of a whole-disk copy over NBD through each driver build: nbdkit with the plugin
# serves a 64 MiB image disk (captive mode, private Unix socket), nbdcopy copies the disk out to a
# file and then a file onto the disk. Beside them the same copies through nbdkit's own file
# plugin (the image served as it is: what NBD costs without the machine) and cp of the image. The
# best of three rounds is reported with its rate. Needs nbdkit, nbdcopy and the built plugin
# (says so and ends otherwise).
set -euo pipefail
build=${1:-build}
plugin=$(cd "$build" && pwd)/sim/nbd/nbdkit-pellix-plugin.so
mib=${PELLIX_NBD_BENCH_MIB:-64}
rounds=3
if [ ! -f "$plugin" ] || ! command -v nbdkit >/dev/null || ! command -v nbdcopy >/dev/null; then
  echo "nbd_copy: needs the plugin ($plugin) and nbdkit, nbdcopy (nbdkit, nbdkit-plugin-dev, libnbd-bin)"
  exit 0
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/pellix-nbd-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c $((mib * 1024 * 1024)) /dev/urandom >"$work/disk.img"
cp "$work/disk.img" "$work/in.img"

now() { date +%s.%N; }
best() {  # best host seconds of `rounds` runs of the command
  local b=""
  for _ in $(seq $rounds); do
    local t0 t
    t0=$(now)
    "$@" >/dev/null
    t=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { print b - a }')
    b=$(awk -v a="$t" -v b="${b:-$t}" 'BEGIN { print (a < b) ? a : b }')
  done
  echo "$b"
}
report() { awk -v w="$1" -v s="$2" -v m="$mib" 'BEGIN { printf "%-34s %7.3f s  %8.1f MiB/s\n", w, s, m / s }'; }

report "cp of the image" "$(best cp "$work/disk.img" "$work/out.img")"
file=(nbdkit -U - file "$work/disk.img" --run)
report "nbdcopy out, nbdkit file plugin" "$(best "${file[@]}" "nbdcopy \"\$uri\" $work/out.img")"
report "nbdcopy in,  nbdkit file plugin" "$(best "${file[@]}" "nbdcopy $work/in.img \"\$uri\"")"
for pair in "nt_cardbus dmabm" "nt_cardbus pio32" "w9x_cardbus piobm" "nt_pc16 pio" "w9x_pc16 mmio"; do
  set -- $pair
  serve=(nbdkit -U - "$plugin" "dev0=disk:$work/disk.img" "build=$1" "options=$2" --run)
  report "nbdcopy out, $1 $2" "$(best "${serve[@]}" "nbdcopy \"\$uri\" $work/out.img")"
  report "nbdcopy in,  $1 $2" "$(best "${serve[@]}" "nbdcopy $work/in.img \"\$uri\"")"
done
