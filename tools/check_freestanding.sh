#!/usr/bin/env bash
# The driver libraries are kernel-mode code: no exceptions, no RTTI, no heap, no hosted runtime,
# no static constructors.
# Lists every undefined symbol of the four driver libraries that points at one of those.
set -euo pipefail
build=${1:-build}
status=0
for lib in "$build"/libpellix_{w9x_cardbus,nt_cardbus,w9x_pc16,nt_pc16}.a; do
  if [ ! -f "$lib" ]; then
    echo "missing driver library: $lib" >&2
    status=1
    continue
  fi
  # Undefined references (demangled) that a freestanding driver must not have.
  bad=$(nm -C --undefined-only "$lib" 2>/dev/null |
    grep -E '__cxa_(allocate_exception|throw|begin_catch|end_catch|rethrow|guard_acquire)|_Unwind_Resume|__gxx_personality|typeinfo|vtable for __cxxabiv1|operator new|operator delete|\bmalloc\b|\bcalloc\b|\brealloc\b|\bfree\b|std::' || true)
  if [ -n "$bad" ]; then
    echo "$lib has hosted-runtime references:" >&2
    echo "$bad" | sort -u >&2
    status=1
  fi
  # Static constructors: a kernel driver has no start-up code that would run them.
  if objdump -h "$lib" 2>/dev/null | grep -q -E '\.init_array|\.ctors'; then
    echo "$lib has static constructors (.init_array/.ctors)" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "driver libraries: no exception, RTTI, heap, standard-library or static-constructor references"
exit $status
