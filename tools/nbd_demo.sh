#!/usr/bin/env bash
# `make nbd-demo`: the built-in 8 MiB demo disk of the bench served over NBD by nbdkit through the
# Windows NT CardBus build, on a private Unix socket (captive mode: the server ends with its
# client). nbdinfo shows the export, nbdcopy writes a file onto the disk and copies the whole
# disk out again, and the copy is compared.
set -euo pipefail
build=${1:-build}
plugin="$build/sim/nbd/nbdkit-pellix-plugin.so"
for tool in nbdkit nbdinfo nbdcopy; do
  if ! command -v "$tool" >/dev/null; then
    echo "make nbd-demo: $tool is missing (apt-get install nbdkit libnbd-bin)" >&2
    exit 1
  fi
done
if [ ! -f "$plugin" ]; then
  echo "make nbd-demo: $plugin was not built (apt-get install nbdkit-plugin-dev, then make build)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 1048576 /dev/urandom >"$work/data.bin"

echo "== nbdkit $plugin dev0=mem:8M options=dmabm =="
# The client's command reads the scratch directory from its environment, so that no character of
# the directory's name is taken for the shell's.
PELLIX_NBD_DEMO_DIR=$work nbdkit -U - "$plugin" dev0=mem:8M options=dmabm --run '
  set -e
  echo "-- nbdinfo"
  nbdinfo "$uri"
  echo "-- nbdcopy data.bin onto the disk, then the whole disk out to copy.img"
  nbdcopy "$PELLIX_NBD_DEMO_DIR/data.bin" "$uri"
  nbdcopy "$uri" "$PELLIX_NBD_DEMO_DIR/copy.img"
'
ls -l "$work/copy.img" | awk '{print "copy.img: " $5 " bytes"}'
if cmp -n 1048576 "$work/data.bin" "$work/copy.img"; then
  echo "the first MiB of the copy holds data.bin: written and read back through the driver"
else
  echo "the copy differs from what was written" >&2
  exit 1
fi
