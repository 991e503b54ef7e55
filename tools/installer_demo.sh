#!/usr/bin/env bash
# The sample installation of examples/floppy on a scratch DOS machine: drive A is a copy of the
# floppy, drive C a small hard disk with start-up files. Menus and prompts are answered by
# scripted keys; the console is shown as UTF-8; the drives are listed before and after.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
install=$(cd "$build" && pwd)/installer/install
# Drive A: the floppy with the built Windows drivers when the build made one (make windows, or
# any build with the mingw-w64 toolchain installed), else the sample floppy as it is.
floppy=$here/examples/floppy
floppy_name=examples/floppy
if [ -d "$build/windows/floppy" ]; then
  floppy=$(cd "$build/windows/floppy" && pwd)
  floppy_name="$build/windows/floppy (examples/floppy with the Windows drivers)"
fi

scratch=$(mktemp -d /tmp/pellix-install-demo-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# A fresh DOS machine for each run.
machine() {
  rm -rf "$scratch/a" "$scratch/c"
  cp -R "$floppy" "$scratch/a"
  mkdir -p "$scratch/c/DOS"
  printf 'DEVICE=HIMEM.SYS\r\nFILES=30\r\nBUFFERS=20\r\n' >"$scratch/c/CONFIG.SYS"
  printf '@ECHO OFF\r\nPROMPT $P$G\r\nPATH C:\\DOS\r\n' >"$scratch/c/AUTOEXEC.BAT"
  printf 'sample memory manager\r\n' >"$scratch/c/DOS/HIMEM.SYS"
  # Old dates, so that the listing shows which files are new and which keep their date.
  find "$scratch/a" -type f -exec touch -d '1998-04-01 12:00' {} +
  find "$scratch/c" -type f -exec touch -d '1996-10-01 09:30' {} +
}

# Lists a drive: every file with its size and date, then the text files the installer edits.
list() {
  (cd "$scratch/c" && find . -type f | sort | while read -r f; do
    printf '  C:%-24s %6s bytes  %s\n' "$(echo "${f#.}" | tr / '\\')" "$(wc -c <"$f")" \
      "$(date -r "$f" '+%Y-%m-%d %H:%M')"
  done)
  for f in CONFIG.SYS AUTOEXEC.BAT CONFIG.LOG AUTOEXEC.LOG; do
    [ -f "$scratch/c/$f" ] || continue
    echo "  --- C:\\$f"
    tr -d '\r' <"$scratch/c/$f" | sed 's/^/  | /'
  done
}

# Runs install as DOS starts it from the floppy; `keys` are typed one after another.
run() {
  local keys=$1
  printf '%b' "$keys" | env PELLIX_DOS_DRIVES="A=$scratch/a;C=$scratch/c" \
    PELLIX_DOS_PROGRAM='A:\INSTALL.EXE' PELLIX_DOS_CWD='C:\' PELLIX_DOS_CONSOLE=utf8 \
    PATH='C:\DOS;A:\' COMSPEC='C:\COMMAND.COM' "$install"
}

machine
echo "-- the scratch machine: A: is $floppy_name, C: before the installation"
list
echo
echo "-- A:\\INSTALL.EXE, keys: 1 (check the card, then install) and Enter for every prompt"
echo
run '1\r\r\r\r\r'
echo
echo "-- C: after the installation"
list

machine
echo
echo "-- again, keys: 3 (cancel)"
echo
run '3\r'
