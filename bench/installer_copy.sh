#!/usr/bin/env bash
# Copy speed of the installer against cp, in the same run and on the same disk: a COPY section of
# `install` on the host DOS machine copies one large file (256 MiB), then 2000 small files (4 KiB
# each). Each copy runs three times in turn with cp (the sources in the page cache, a sync after
# each copy counted in); the best time of each is reported, with the speed of install as a
# fraction of cp's. PELLIX_INSTALL names another install program to measure.
set -euo pipefail
build=${1:-build}
install=${PELLIX_INSTALL:-$(cd "$build" && pwd)/installer/install}
mib=${PELLIX_COPY_BENCH_MIB:-256}
small=${PELLIX_COPY_BENCH_FILES:-2000}
rounds=3

work=$(mktemp -d "${TMPDIR:-/tmp}/pellix-copy-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/a/MANY" "$work/c"
head -c $((mib * 1024 * 1024)) /dev/urandom >"$work/a/BIG.BIN"
head -c $((small * 4096)) /dev/urandom | split -b 4096 -a 4 -d - "$work/a/MANY/F"
cat "$work/a/BIG.BIN" "$work/a/MANY/"* >/dev/null

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { print b - a }'; }
smaller() { awk -v a="$1" -v b="${2:-$1}" 'BEGIN { print (a < b) ? a : b }'; }

# One case: its name, the DOS file pattern, and the host sources for cp.
run_case() {
  local what=$1 spec=$2
  shift 2
  printf '[TITLE]\r\n[COPY]\r\nDRV=LOCK,"C"\r\nDIR=LOCK,"\\DEST"\r\nEXEMSG="go"\r\nFILE="%s"\r\n[END]\r\n' \
    "$spec" >"$work/a/INSTALL.DAT"
  local best_install='' best_cp='' start t
  for _ in $(seq "$rounds"); do
    rm -rf "$work/c/DEST" "$work/cp"
    mkdir -p "$work/cp"
    sync
    start=$(now)
    cp --preserve=mode,timestamps "$@" "$work/cp/"
    sync
    t=$(elapsed "$start")
    best_cp=$(smaller "$t" "$best_cp")
    start=$(now)
    printf '\r' | env PELLIX_DOS_DRIVES="A=$work/a;C=$work/c" PELLIX_DOS_PROGRAM='A:\INSTALL.EXE' \
      PELLIX_DOS_CONSOLE=sjis "$install" >/dev/null
    sync
    t=$(elapsed "$start")
    best_install=$(smaller "$t" "$best_install")
    for f in "$@"; do
      cmp -s "$f" "$work/c/DEST/$(basename "$f")" || {
        echo "install made a different copy of $f" >&2
        exit 1
      }
    done
  done
  awk -v what="$what" -v i="$best_install" -v c="$best_cp" -v aim="$aim" 'BEGIN {
    printf "COPY of %s: install %.3f s, cp %.3f s, install at %.2f x the speed of cp (aim %.1f x: %s)\n",
      what, i, c, c / i, aim, (c / i >= aim) ? "met" : "NOT met" }'
}

aim=0.8 run_case "one $mib MiB file" 'A:\BIG.BIN' "$work/a/BIG.BIN"
aim=0.5 run_case "$small files of 4 KiB" 'A:\MANY\*.*' "$work/a/MANY/"*
