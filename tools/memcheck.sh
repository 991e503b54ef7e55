#!/usr/bin/env bash
# Runs each test program of a build under valgrind's memcheck (`make memcheck`). A program
# fails on any memory error memcheck reports or on a failing test. Each program runs in shards
# (GoogleTest's GTEST_TOTAL_SHARDS), one valgrind per shard side by side, MEMCHECK_JOBS of them
# (a whole number, at most 8; default: the processors); each shard's output is printed when it
# ends.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
jobs=${MEMCHECK_JOBS:-$(nproc)}
# A whole number only: bash would evaluate anything else as an expression (and then run no shard).
if ! [[ $jobs =~ ^[0-9]+$ ]]; then
  echo "memcheck.sh: MEMCHECK_JOBS must be a whole number of shards, not \"$jobs\"" >&2
  exit 2
fi
if ((${#jobs} > 2 || 10#$jobs > 8)); then jobs=8; fi
jobs=$((10#$jobs))
if ((jobs < 1)); then jobs=1; fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for t in hw_tests driver_tests installer_tests nbd_tests bench_tests cli_tests; do
  program="$build/tests/$t"
  [ -x "$program" ] || continue
  echo "== $t under memcheck ($jobs shards)"
  pids=()
  for ((shard = 0; shard < jobs; ++shard)); do
    GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$shard \
      valgrind --quiet --error-exitcode=99 --suppressions="$here/valgrind.supp" \
      "$program" --gtest_brief=1 >"$scratch/$t.$shard" 2>&1 &
    pids+=($!)
  done
  for ((shard = 0; shard < jobs; ++shard)); do
    if ! wait "${pids[$shard]}"; then
      status=1
      echo "-- shard $shard of $t failed:"
    fi
    cat "$scratch/$t.$shard"
  done
done
exit $status
