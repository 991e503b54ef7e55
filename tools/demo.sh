#!/usr/bin/env bash
# `make demo`: each program in turn on its built-in default.
set -euo pipefail
build=${1:-build}
if [ -x "$build/sim/cli/pellixsim" ]; then
  echo "== pellixsim demo =="
  "$build/sim/cli/pellixsim" demo
fi
if [ -x tools/installer_demo.sh ] && [ -x "$build/installer/install" ]; then
  echo
  echo "== install: the sample installation =="
  tools/installer_demo.sh "$build"
fi
