#!/usr/bin/env bash
# Extra CI steps: the information-file reader fuzzer, built with clang and libFuzzer and run for
# a bounded time from the seed inputs. An input that finds a fault is left in the artifacts
# directory printed below; keep it under fuzz/regressions/reader/ so the test suite replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FUZZ_BUILD:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DPELLIX_FUZZ=ON -DPELLIX_BENCH=OFF >/dev/null
cmake --build "$build" --target reader_fuzz -j "$(nproc 2>/dev/null || echo 2)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/artifacts"
cp fuzz/corpus/reader/* "$work/corpus/"
cp fuzz/regressions/reader/* "$work/corpus/" 2>/dev/null || true
echo "== reader fuzzer: ${seconds} s =="
if ! "$build/fuzz/reader_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus"; then
  keep=$(mktemp -d /tmp/pellix-fuzz-XXXXXX)
  cp "$work"/artifacts/* "$keep"/ 2>/dev/null || true
  echo "reader fuzzer found a fault; inputs kept in $keep" >&2
  exit 1
fi
