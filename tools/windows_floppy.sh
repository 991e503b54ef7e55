#!/usr/bin/env bash
# The sample installation floppy with the Windows drivers: a copy of the floppy in which the
# drivers' sample files are replaced by the built binaries, the Windows NT drivers added beside
# them (the information file copies every file of DRIVERS\), and README.TXT describing them.
#   tools/windows_floppy.sh FLOPPY OUT BINARIES
set -euo pipefail
floppy=${1:?usage: windows_floppy.sh FLOPPY OUT BINARIES}
out=${2:?usage: windows_floppy.sh FLOPPY OUT BINARIES}
binaries=${3:?usage: windows_floppy.sh FLOPPY OUT BINARIES}

for f in PELLIX32.MPD PELLIX16.MPD pellix32.sys pellix16.sys; do
  if [ ! -f "$binaries/$f" ]; then
    echo "windows_floppy.sh: $binaries/$f is missing" >&2
    exit 1
  fi
done

rm -rf "$out.new"
cp -R "$floppy" "$out.new"
drivers="$out.new/DRIVERS"
mkdir -p "$drivers"
cp -p "$binaries/PELLIX32.MPD" "$binaries/PELLIX16.MPD" "$drivers/"
cp -p "$binaries/pellix32.sys" "$drivers/PELLIX32.SYS"
cp -p "$binaries/pellix16.sys" "$drivers/PELLIX16.SYS"
printf '%s\r\n' \
  'Pellix dual-mode ATA PC Card drivers.' \
  '' \
  '  PELLIX32.MPD   CardBus mode, Windows 9x' \
  '  PELLIX16.MPD   16-bit PC Card mode, Windows 9x' \
  '  PELLIX32.SYS   CardBus mode, Windows NT and Windows 2000' \
  '  PELLIX16.SYS   16-bit PC Card mode, Windows NT and Windows 2000' \
  >"$drivers/README.TXT"
rm -rf "$out"
mv "$out.new" "$out"
