#!/bin/sh
# tools/memcheck.sh with a MEMCHECK_JOBS that is no whole number: it stops with one line and
# status 2 before any test program runs, instead of running none and reporting success.
#   tools/check_memcheck_jobs.sh
set -u
here=$(cd "$(dirname "$0")" && pwd)
base=$(mktemp -d)
trap 'rm -rf "$base"' EXIT
mkdir -p "$base/build/tests"
printf '#!/bin/sh\ntouch "%s/ran"\n' "$base" >"$base/build/tests/hw_tests"
chmod +x "$base/build/tests/hw_tests"
failed=0
for jobs in 2x 1.5 "2 3" abc 'a[$(touch '"$base"'/ran)]' -1; do
  MEMCHECK_JOBS=$jobs bash "$here/memcheck.sh" "$base/build" >"$base/out" 2>&1
  status=$?
  if [ $status -ne 2 ] || ! grep -q 'MEMCHECK_JOBS must be a whole number' "$base/out" ||
    [ -e "$base/ran" ]; then
    echo "MEMCHECK_JOBS=\"$jobs\": status $status"
    cat "$base/out"
    failed=1
  fi
  rm -f "$base/ran"
done
[ $failed -eq 0 ] && echo "memcheck.sh refuses every MEMCHECK_JOBS that is no whole number"
exit $failed
