#!/usr/bin/env bash
# Extra CI steps: the fuzzers, built with clang and libFuzzer (address and undefined-behaviour
# sanitizers on), each run for a bounded time from its seed inputs: the information-file reader,
# the drivers' request path, their option-string parsers and pellixsim's readers (machine files,
# scenario scripts, command lines, registry texts). An input that finds a fault is left in the
# directory printed below; keep it under fuzz/regressions/<target>/ (the test suite replays
# them; every target starts from its own regressions here).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FUZZ_BUILD:-build-fuzz}
seconds=${FUZZ_SECONDS:-30}  # per target; set FUZZ_SECONDS for a long run
# JOBS: compiler runs side by side (by default the processors)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DPELLIX_FUZZ=ON -DPELLIX_BENCH=OFF >/dev/null
cmake --build "$build" --target reader_fuzz request_fuzz options_fuzz cli_fuzz \
  -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# fuzz <name> <max input length> <seconds per input>
fuzz() {
  local name=$1 max_len=$2 timeout=$3
  mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
  cp fuzz/corpus/"$name"/* "$work/$name/corpus/"
  cp fuzz/regressions/"$name"/* "$work/$name/corpus/" 2>/dev/null || true
  echo "== $name fuzzer: ${seconds} s =="
  if ! "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -max_len="$max_len" \
      -timeout="$timeout" -print_final_stats=1 -artifact_prefix="$work/$name/artifacts/" \
      "$work/$name/corpus"; then
    local keep
    keep=$(mktemp -d /tmp/pellix-fuzz-XXXXXX)
    cp "$work/$name"/artifacts/* "$keep"/ 2>/dev/null || true
    echo "$name fuzzer found a fault; inputs kept in $keep" >&2
    exit 1
  fi
}

fuzz reader 4096 10
fuzz request 512 60
fuzz options 256 10
fuzz cli 4096 10
