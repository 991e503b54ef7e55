#!/bin/sh
# `make nbd-demo` (tools/nbd_demo.sh) with a scratch directory whose name holds a quote, a dollar
# sign, backquotes and blanks: the demo writes and reads back its data through the driver all the
# same, and leaves nothing behind. Skipped (status 77) where nbdkit or its clients are missing.
#   tools/check_nbd_demo.sh build
set -u
build=$1
for tool in nbdkit nbdinfo nbdcopy; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is missing"
    exit 77
  fi
done
base=$(mktemp -d)
trap 'rm -rf "$base"' EXIT
dir="$base/it's \$(false) \`false\`"
mkdir "$dir"
TMPDIR=$dir "$(dirname "$0")/nbd_demo.sh" "$build" >"$base/out" 2>&1
status=$?
if [ $status -ne 0 ] || ! grep -q 'written and read back through the driver' "$base/out"; then
  cat "$base/out"
  echo "nbd_demo.sh with TMPDIR=$dir: status $status"
  exit 1
fi
if [ -n "$(ls -A "$dir")" ]; then
  echo "nbd_demo.sh left files in $dir:"
  ls -A "$dir"
  exit 1
fi
echo "nbd_demo.sh ran in $dir"
