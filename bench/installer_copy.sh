#!/usr/bin/env bash
# Copy speed of the installer: one 256 MiB file copied by a COPY section of `install` on the host
# DOS machine, and by cp, in the same run and on the same disk. Each copy runs three times in
# turn (the source in the page cache); the best time of each and their ratio are reported.
set -euo pipefail
build=${1:-build}
install=$(cd "$build" && pwd)/installer/install
mib=${PELLIX_COPY_BENCH_MIB:-256}
rounds=3

work=$(mktemp -d "${TMPDIR:-/tmp}/pellix-copy-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/a" "$work/c"
head -c $((mib * 1024 * 1024)) /dev/urandom >"$work/a/BIG.BIN"
printf '[TITLE]\r\n[COPY]\r\nDRV=LOCK,"C"\r\nDIR=LOCK,"\\DEST"\r\nEXEMSG="go"\r\nFILE="A:\\BIG.BIN"\r\n[END]\r\n' \
  >"$work/a/INSTALL.DAT"
cat "$work/a/BIG.BIN" >/dev/null

now() { date +%s.%N; }
best_install=
best_cp=
for _ in $(seq "$rounds"); do
  rm -rf "$work/c/DEST" "$work/cp"
  mkdir -p "$work/cp"
  sync
  start=$(now)
  cp --preserve=mode,timestamps "$work/a/BIG.BIN" "$work/cp/BIG.BIN"
  sync
  cp_time=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
  start=$(now)
  printf '\r' | env PELLIX_DOS_DRIVES="A=$work/a;C=$work/c" PELLIX_DOS_PROGRAM='A:\INSTALL.EXE' \
    PELLIX_DOS_CONSOLE=sjis "$install" >/dev/null
  sync
  install_time=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
  cmp -s "$work/a/BIG.BIN" "$work/c/DEST/BIG.BIN" || { echo "install made a different copy" >&2; exit 1; }
  best_cp=$(awk -v a="$cp_time" -v b="${best_cp:-$cp_time}" 'BEGIN { print (a < b) ? a : b }')
  best_install=$(awk -v a="$install_time" -v b="${best_install:-$install_time}" \
    'BEGIN { print (a < b) ? a : b }')
done
awk -v mib="$mib" -v i="$best_install" -v c="$best_cp" 'BEGIN {
  printf "COPY of a %d MiB file: install %.3f s (%.0f MiB/s), cp %.3f s (%.0f MiB/s), ratio install/cp %.2f\n",
    mib, i, mib / i, c, mib / c, i / c }'
