#!/usr/bin/env bash
# Runs each test program of a build under valgrind's memcheck (`make memcheck`). A program
# fails on any memory error memcheck reports or on a failing test. Each program runs in shards
# (GoogleTest's GTEST_TOTAL_SHARDS), one valgrind per shard side by side, MEMCHECK_JOBS of them
# (a whole number, at most 8; default: the processors); each shard's output is printed when it
# ends. Then pellixsim's command-line cases (tests/sim/cli/*.case, as ctest runs them) run with
# the program under memcheck, MEMCHECK_JOBS cases side by side: a case fails on a memory error or
# a definite leak (valgrind's status 99, its report printed at the end) or on what the case
# checks itself.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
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

# pellixsim's cases, each with the program under memcheck. Valgrind's report goes to a file of
# its own through a high descriptor, so that the program's standard output and error stay as the
# case sets them (a case may start it with its standard output closed).
pellixsim="$build/sim/cli/pellixsim"
if [ -x "$pellixsim" ]; then
  pellixsim=$(cd "$(dirname "$pellixsim")" && pwd)/pellixsim
  mkdir -p "$scratch/cases"
  # Valgrind keeps files of its own in TMPDIR and cannot start where that names no directory (a
  # case checks the program's fallback there): such a run goes without memcheck, and is counted.
  cat >"$scratch/pellixsim" <<EOF
#!/bin/sh
if [ -n "\${TMPDIR:-}" ] && [ ! -d "\$TMPDIR" ]; then
  echo x >>"$scratch/cases/outside"
  exec "$pellixsim" "\$@"
fi
exec valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \\
  --suppressions="$here/valgrind.supp" --log-fd=9 "$pellixsim" "\$@" 9>>"$scratch/cases/\$\$.vg"
EOF
  chmod +x "$scratch/pellixsim"
  cases=("$source_dir"/tests/sim/cli/*.case)
  echo "== pellixsim cases under memcheck (${#cases[@]} cases, $jobs at once)"
  # run_case CASE: the case's checks on runs under memcheck; its output when it failed.
  run_case() {
    local name
    name=$(basename "$1" .case)
    # The scratch directory is named after the case, as ctest names it (a case may rely on it).
    if (cd "$build/sim" && cmake -DPROGRAM="$scratch/pellixsim" -DCASE="$1" \
      -DWORK="$scratch/cases/$name" -P "$source_dir/tests/sim/cli/pellixsim_case.cmake") \
      >"$scratch/cases/$name.out" 2>&1; then
      return 0
    fi
    echo "-- pellixsim case $name failed under memcheck:"
    cat "$scratch/cases/$name.out"
    return 1
  }
  failed=0
  running=0
  for case_file in "${cases[@]}"; do
    run_case "$case_file" &
    running=$((running + 1))
    if ((running >= jobs)); then
      wait -n || failed=1
      running=$((running - 1))
    fi
  done
  while ((running > 0)); do
    wait -n || failed=1
    running=$((running - 1))
  done
  for report in "$scratch"/cases/*.vg; do
    if [ -s "$report" ]; then
      failed=1
      echo "-- memcheck report of a pellixsim run:"
      cat "$report"
    fi
  done
  if [ -s "$scratch/cases/outside" ]; then
    echo "runs without memcheck (their TMPDIR names no directory): $(wc -l <"$scratch/cases/outside")"
  fi
  if ((failed)); then
    status=1
  else
    echo "all ${#cases[@]} cases passed"
  fi
fi
exit $status
