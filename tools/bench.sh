#!/usr/bin/env bash
# Runs every benchmark program of the build, then every benchmark script, each under a heading
# with what it measures (the comment at the head of its source). See the README's performance
# section for the figures of the build machine. `tools/bench.sh BUILD --list` prints only the
# headings and descriptions, and runs nothing.
set -euo pipefail
build=${1:-build}
list=false
[ "${2:-}" = "--list" ] && list=true
here=$(cd "$(dirname "$0")/.." && pwd)

# The leading comment of a source file (after a script's "#!" line), without its comment marks.
describe() {
  awk 'NR == 1 && /^#!/ { next }
       /^(\/\/|#)( |$)/ && !/^#(include|pragma)/ { sub(/^(\/\/|#) ?/, "    "); print; next }
       { exit }' "$1"
}

if ! $list; then
  cat <<'EOF'
Each program below is a Google Benchmark: "Time" and "CPU" are the host's wall-clock and
processor time for one iteration (one whole read of the image), "Iterations" how often it ran,
bytes_per_second the host's speed; the other columns are the benchmark's own figures, named
under its heading. A line "aims: ... met" compares a figure with its aim. The library's
"***WARNING*** Library was built as DEBUG" concerns the distribution's benchmark library, not
this build, and makes the host times rough.
EOF
fi
for source in "$here"/bench/*.cpp; do
  name=$(basename "$source" .cpp)
  echo
  echo "== $name =="
  describe "$source"
  $list && continue
  if [ -x "$build/bench/$name" ]; then
    "$build/bench/$name"
  else
    echo "$name: not built in $build (make bench builds it)" >&2
    exit 1
  fi
done
for s in "$here"/bench/*.sh; do
  [ -x "$s" ] || continue
  echo
  echo "== $(basename "$s") =="
  describe "$s"
  $list || "$s" "$build"
done
