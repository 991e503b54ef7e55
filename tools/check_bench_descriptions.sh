#!/usr/bin/env bash
# The ctest bench_descriptions: `make bench` shows every benchmark program and script under its
# heading with what it measures, so that its figures read without the sources at hand.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
listing=$("$here/tools/bench.sh" "$build" --list)
status=0
for source in "$here"/bench/*.cpp "$here"/bench/*.sh; do
  case $source in *.sh) [ -x "$source" ] || continue ;; esac
  name=$(basename "$source" .cpp)
  # The heading, then at least one indented line of description.
  if ! printf '%s\n' "$listing" | grep -A1 -x -F "== $name ==" | grep -q '^    [^ ]'; then
    echo "bench_descriptions: make bench shows $name without what it measures" >&2
    status=1
  fi
done
# Every counter a program reports is named in its description.
for source in "$here"/bench/*.cpp; do
  for counter in $(grep -o 'counters\["[a-zA-Z_]*"\]' "$source" | sed 's/counters\["\(.*\)"\]/\1/' | sort -u); do
    if ! grep -q "^//.*\b$counter\b" "$source"; then
      echo "bench_descriptions: $(basename "$source") reports $counter without saying what it is" >&2
      status=1
    fi
  done
done
exit $status
