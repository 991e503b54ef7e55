#!/usr/bin/env bash
# Peak memory of pellixsim reading a 64 MiB disk image once and eight times over (512 MiB moved),
# by each transfer method: the peak should not grow with the bytes moved. The image is a file
# (the page cache holds it, not the program) and, as the second column, a blank disk in memory.
# The last row writes the waveform (--vcd) as well: it is streamed, so it adds no memory either.
set -euo pipefail
build=${1:-build}
sim="$build/sim/cli/pellixsim"
[ -x "$sim" ] || { echo "pellixsim_memory.sh: $sim not built" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "pellixsim_memory.sh: needs /usr/bin/time (Debian: time)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((64 << 20)) /dev/urandom > "$work/disk.img"

peak_kib() {  # peak resident set of one run, in KiB
  /usr/bin/time -f %M -o "$work/rss" "$sim" "$@" > /dev/null
  cat "$work/rss"
}
once=(read 0 131072)
eight=()
for _ in 1 2 3 4 5 6 7 8; do eight+=(read 0 131072); done

# The aim: the peak does not grow with the bytes moved (512 MiB within 1 MiB of 64 MiB).
flat() { if [ $(($2 - $1)) -le 1024 ]; then echo met; else echo "NOT met"; fi; }
printf '%-8s %18s %18s %18s %18s  %s\n' options "image 64 MiB" "image 512 MiB" "blank 64 MiB" \
  "blank 512 MiB" "aim: flat"
for options in pio32 pio16 dmabm piobm; do
  image1=$(peak_kib --options "$options" --dev0 "disk:$work/disk.img" "${once[@]}")
  image8=$(peak_kib --options "$options" --dev0 "disk:$work/disk.img" "${eight[@]}")
  blank1=$(peak_kib --options "$options" --dev0 mem:64M "${once[@]}")
  blank8=$(peak_kib --options "$options" --dev0 mem:64M "${eight[@]}")
  verdict=met
  if [ "$(flat "$image1" "$image8")" != met ] || [ "$(flat "$blank1" "$blank8")" != met ]; then
    verdict="NOT met"
  fi
  printf '%-8s %14s KiB %14s KiB %14s KiB %14s KiB  %s\n' "$options" "$image1" "$image8" \
    "$blank1" "$blank8" "$verdict"
done
printf '%-8s %14s KiB %14s KiB %14s KiB %14s KiB\n' "+vcd" \
  "$(peak_kib --options dmabm --vcd "$work/bus.vcd" --dev0 "disk:$work/disk.img" "${once[@]}")" \
  "$(peak_kib --options dmabm --vcd "$work/bus.vcd" --dev0 "disk:$work/disk.img" "${eight[@]}")" \
  "$(peak_kib --options dmabm --vcd "$work/bus.vcd" --dev0 mem:64M "${once[@]}")" \
  "$(peak_kib --options dmabm --vcd "$work/bus.vcd" --dev0 mem:64M "${eight[@]}")"
