#!/usr/bin/env bash
# Runs every benchmark program of the build. See the README's performance section.
set -euo pipefail
build=${1:-build}
for b in "$build"/bench/*; do
  [ -x "$b" ] && [ -f "$b" ] || continue
  echo "== $(basename "$b") =="
  "$b"
done
for s in bench/*.sh; do
  [ -x "$s" ] || continue
  echo "== $(basename "$s") =="
  "$s" "$build"
done
