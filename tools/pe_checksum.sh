#!/usr/bin/env bash
# The checksum of a PE image (see pe_checksum in tools/pe_lib.sh).
#   tools/pe_checksum.sh FILE           writes the checksum into the image's optional header
#   tools/pe_checksum.sh --print FILE   prints the checksum the file should carry (hexadecimal)
set -euo pipefail
source "$(dirname "$0")/pe_lib.sh"
print=0
if [ "${1:-}" = --print ]; then
  print=1
  shift
fi
file=${1:?usage: pe_checksum.sh [--print] FILE}
pe=$(pe_header "$file")
sum=$(pe_checksum "$file")
if [ $print -eq 1 ]; then
  printf '%08x\n' "$sum"
else
  pe_write_le "$file" "$(pe_checksum_field "$pe")" 4 "$sum"
fi
