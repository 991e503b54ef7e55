#!/bin/sh
# A pellixsim run ended by a signal from outside (SIGTERM, SIGHUP) leaves its output files as they
# were and no temporary file beside them, and ends by that signal. (SIGINT takes the same way; a
# shell starts a background job with it ignored, which pellixsim then keeps.)
#   tools/check_signal_cleanup.sh build/sim/cli/pellixsim
set -u
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
# Reads enough to run for a long while: a minute or more of host time, much longer than the wait
# for the temporary files below.
reads=""
i=0
while [ $i -lt 200 ]; do
  reads="$reads read 0 2097152"
  i=$((i + 1))
done
for signal in TERM HUP; do
  dir="$work/$signal"
  mkdir "$dir"
  printf 'old' >"$dir/out.bin"
  # shellcheck disable=SC2086
  (exec "$program" --dev0 mem:1G --registry "$dir/reg.txt"\
    read 0 8 to "$dir/out.bin" $reads >/dev/null 2>"$dir/stderr") &
  pid=$!
  # The temporary files are made before the first request; wait for them (at most 30 s).
  tries=0
  while [ "$(ls -A "$dir" | grep -c '^\.')" -lt 2 ] && [ $tries -lt 300 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  kill -"$signal" "$pid"
  wait "$pid"
  status=$?
  left=$(ls -A "$dir" | grep -v '^stderr$' | tr '\n' ' ')
  if [ "$left" != "out.bin " ] || [ "$(cat "$dir/out.bin")" != "old" ]; then
    echo "SIG$signal: the directory holds: $left(expected out.bin, unchanged)"
    failures=$((failures + 1))
  fi
  if [ "$status" -le 128 ]; then
    echo "SIG$signal: exit status $status, expected the end by the signal"
    failures=$((failures + 1))
  fi
done
if [ $failures -ne 0 ]; then
  exit 1
fi
echo "pellixsim: a run ended by SIGTERM or SIGHUP leaves no temporary file and no output changed"
