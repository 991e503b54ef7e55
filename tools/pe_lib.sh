# Reading and writing the headers of PE images, for tools/pe_checksum.sh and
# tools/check_windows_binaries.sh (sourced, not run).

# Little-endian unsigned value of COUNT (1 to 4) bytes at OFFSET of FILE.
pe_read_le() {
  od -An -v -t u1 -j "$2" -N "$3" "$1" | awk '{ for (i = 1; i <= NF; i++) b[n++] = $i }
    END { v = 0; for (i = n - 1; i >= 0; i--) v = v * 256 + b[i]; printf "%.0f\n", v }'
}

# Writes VALUE as COUNT (1 to 4) little-endian bytes at OFFSET of FILE.
pe_write_le() {
  local file=$1 offset=$2 count=$3 value=$4 bytes='' i
  for ((i = 0; i < count; i++)); do
    bytes+=$(printf '\\%03o' $((value >> (8 * i) & 255)))
  done
  printf "$bytes" | dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
}

# Offset of the PE signature of FILE; fails when FILE is not an MZ executable with one.
pe_header() {
  local pe
  if [ "$(od -An -c -N 2 "$1" | tr -d ' ')" != MZ ]; then
    echo "$1: not an MZ executable" >&2
    return 1
  fi
  pe=$(pe_read_le "$1" 60 4)
  if [ "$(od -An -c -j "$pe" -N 4 "$1" | tr -d ' ')" != 'PE\0\0' ]; then
    echo "$1: no PE signature" >&2
    return 1
  fi
  echo "$pe"
}

# Offset of the CheckSum field: signature (4), file header (20), then offset 64 of the optional
# header.
pe_checksum_field() {
  echo $(($1 + 88))
}

# The checksum FILE should carry, as the Windows loaders compute it: the 16-bit words of the
# file (the checksum field counted as zero) summed with the carries folded back in, plus the
# file's length.
pe_checksum() {
  local file=$1 pe field size
  pe=$(pe_header "$file") || return 1
  field=$(pe_checksum_field "$pe")
  size=$(stat -c %s "$file")
  od -An -v --endian=little -t u2 "$file" | awk -v skip=$((field / 2)) -v size="$size" '
    { for (i = 1; i <= NF; i++) {
        if (w != skip && w != skip + 1) { s += $i; s = (s % 65536) + int(s / 65536) }
        w++
      } }
    END { s = (s % 65536) + int(s / 65536); printf "%d\n", (s % 65536) + size }'
}
