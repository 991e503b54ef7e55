#!/usr/bin/env bash
# Runs each test program of a build under valgrind's memcheck (`make memcheck`). A program
# fails on any memory error memcheck reports or on a failing test.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
status=0
for t in hw_tests driver_tests installer_tests nbd_tests; do
  program="$build/tests/$t"
  [ -x "$program" ] || continue
  echo "== $t under memcheck"
  if ! valgrind --quiet --error-exitcode=99 --suppressions="$here/valgrind.supp" \
      "$program" --gtest_brief=1; then
    status=1
  fi
done
exit $status
