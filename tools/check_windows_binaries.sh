#!/usr/bin/env bash
# Checks the Windows binaries of the four drivers (cmake/windows_binaries.cmake) as far as a
# machine without Windows can:
#   - a PE32 image for i386, subsystem native, relocatable (base relocations kept);
#   - the entry point is DriverEntry@8 (from the link map);
#   - the image checksum is correct;
#   - imports come only from SCSIPORT.SYS (Windows 9x builds) or from SCSIPORT.SYS, NTOSKRNL.EXE
#     and HAL.DLL (Windows NT builds);
#   - the imported routines are exactly the routines the host build of the same driver calls
#     (the undefined symbols of build/libpellix_<build>.a, the library the freestanding check
#     reads), where the Windows form of the platform (platform/win32) stands in with what it
#     calls itself for the routines it implements;
#   - no section is both writable and executable.
#
#   tools/check_windows_binaries.sh WINDOWS_DIR HOST_BUILD_DIR OBJDUMP NM
#   tools/check_windows_binaries.sh --self-test WINDOWS_DIR HOST_BUILD_DIR OBJDUMP NM
# --self-test damages copies of the binaries one fault at a time and expects each to be found.
# Without OBJDUMP and NM (no mingw-w64 toolchain) the check is skipped (exit status 77).
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
source "$here/pe_lib.sh"

self_test=0
if [ "${1:-}" = --self-test ]; then
  self_test=1
  shift
fi
windows=${1:?usage: check_windows_binaries.sh [--self-test] WINDOWS_DIR HOST_BUILD_DIR OBJDUMP NM}
host=${2:?usage: check_windows_binaries.sh [--self-test] WINDOWS_DIR HOST_BUILD_DIR OBJDUMP NM}
objdump=${3:-}
nm_win=${4:-}
if [ -z "$objdump" ] || [ -z "$nm_win" ]; then
  echo "the mingw-w64 toolchain is not installed: the Windows binaries are not built or checked"
  exit 77
fi

# file, driver build, host.
binaries=("pellix32.sys nt_cardbus nt" "pellix16.sys nt_pc16 nt"
          "PELLIX32.MPD w9x_cardbus w9x" "PELLIX16.MPD w9x_pc16 w9x")

# The routines the host build's driver library calls: its undefined C symbols that it does not
# define itself (the host linker's own table aside).
host_calls() {
  nm -A -P "$1" | awk '
    $3 == "U" { u[$2] = 1; next }
    $3 ~ /^[TDBRVWCS]$/ { d[$2] = 1 }
    END { for (n in u) if (!(n in d) && n !~ /^_Z/ && n != "_GLOBAL_OFFSET_TABLE_") print n }'
}

# What the binary should import: the host build's calls, with every routine that an object of
# the Windows platform archive defines replaced by that object's own undefined symbols.
expected_imports() {
  local dir=$1 build=$2
  {
    "$nm_win" -A -P "$dir/libpellix_${build}_win32.a" | awk '
      { member = $1; sub(/:$/, "", member) }
      $3 == "U" { print "U", member, $2; next }
      $3 ~ /^[TDBR]$/ { print "D", member, $2 }'
    host_calls "$host/libpellix_$build.a" | sed 's/^/H - /'
  } | awk '
    # i686 names: __imp_ prefix of an import slot, leading underscore (or @ of fastcall),
    # @N argument size of stdcall.
    function plain(s) {
      sub(/^__imp_/, "", s)
      if (s ~ /^@/) s = substr(s, 2); else sub(/^_/, "", s)
      sub(/@[0-9]+$/, "", s)
      return s
    }
    $1 == "D" { definer[plain($3)] = $2 }
    $1 == "U" { calls[$2] = calls[$2] " " plain($3) }
    $1 == "H" { queue[n++] = $3 }
    END {
      for (i = 0; i < n; i++) {
        name = queue[i]
        if (name in definer) {
          member = definer[name]
          if (!(member in pulled)) {
            pulled[member] = 1
            k = split(calls[member], more, " ")
            for (j = 1; j <= k; j++) queue[n++] = more[j]
          }
        } else if (!(name in seen)) {
          seen[name] = 1
          print name
        }
      }
    }' | sort -u
}

# "DLL routine" for every routine the binary imports by name.
imports_of() {
  "$objdump" -p "$1" | awk '
    /^[ \t]*DLL Name:/ { dll = tolower($3); next }
    dll != "" && /^[ \t]*$/ { dll = ""; next }
    dll != "" && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ && NF == 3 { print dll, $3 }'
}

# Checks one binary; prints one line per fault, returns 1 when there was one.
check_binary() {
  local dir=$1 file=$2 build=$3 os=$4 path="$1/$2" faults=0 pe machine magic opt format
  fail() {
    echo "$file: $*"
    faults=1
  }
  if [ ! -f "$path" ]; then
    echo "$file: missing from $dir"
    return 1
  fi
  if ! pe=$(pe_header "$path" 2>&1); then
    echo "$file: $pe"
    return 1
  fi
  opt=$((pe + 24))
  machine=$(pe_read_le "$path" $((pe + 4)) 2)
  magic=$(pe_read_le "$path" "$opt" 2)
  format=$("$objdump" -f "$path" 2>/dev/null || true)
  if [ "$machine" != $((0x14C)) ] || [ "$magic" != $((0x10B)) ] ||
      [[ "$format" != *"file format pei-i386"* ]]; then
    echo "$file: not a PE32 image for i386 (machine $(printf %04x "$machine"), magic $(printf %04x "$magic"))"
    return 1
  fi

  local subsystem
  subsystem=$(pe_read_le "$path" $((opt + 68)) 2)
  [ "$subsystem" = 1 ] || fail "subsystem $subsystem, not native (1)"

  local characteristics relocations
  characteristics=$(pe_read_le "$path" $((pe + 22)) 2)
  relocations=$(pe_read_le "$path" $((opt + 96 + 5 * 8 + 4)) 4)
  if ((characteristics & 1)) || [ "$relocations" = 0 ]; then
    fail "no base relocations: the image cannot be loaded at another address"
  fi

  local entry base driver_entry
  entry=$(pe_read_le "$path" $((opt + 16)) 4)
  base=$(pe_read_le "$path" $((opt + 28)) 4)
  driver_entry=$(awk '$2 ~ /^_?DriverEntry@8$/ && $1 ~ /^0x/ { print $1; exit }' "$path.map" 2>/dev/null || true)
  if [ -z "$driver_entry" ]; then
    fail "DriverEntry@8 not found in the link map $file.map"
  elif [ $((base + entry)) != $((driver_entry)) ]; then
    fail "entry point $(printf 0x%08x $((base + entry))) is not DriverEntry@8 ($driver_entry)"
  fi

  local stored computed
  stored=$(pe_read_le "$path" "$(pe_checksum_field "$pe")" 4)
  computed=$(pe_checksum "$path")
  [ "$stored" = "$computed" ] ||
    fail "checksum $(printf %08x "$stored"), the image's is $(printf %08x "$computed")"

  local sections table i name flags
  sections=$(pe_read_le "$path" $((pe + 6)) 2)
  table=$((opt + $(pe_read_le "$path" $((pe + 20)) 2)))
  for ((i = 0; i < sections; i++)); do
    flags=$(pe_read_le "$path" $((table + 40 * i + 36)) 4)
    if ((flags & 0x80000000)) && ((flags & 0x20000020)); then
      name=$(dd if="$path" bs=1 skip=$((table + 40 * i)) count=8 status=none | tr -d '\0')
      fail "section $name is writable and executable"
    fi
  done

  local allowed=" scsiport.sys " imports dlls expected
  [ "$os" = nt ] && allowed=" scsiport.sys ntoskrnl.exe hal.dll "
  imports=$(imports_of "$path")
  dlls=$(echo "$imports" | awk 'NF { print $1 }' | sort -u)
  for dll in $dlls; do
    [[ "$allowed" == *" $dll "* ]] || fail "imports from $dll (allowed:$allowed)"
  done
  expected=$(expected_imports "$dir" "$build")
  local extra missing
  extra=$(comm -13 <(echo "$expected") <(echo "$imports" | awk 'NF { print $2 }' | sort -u) | xargs)
  missing=$(comm -23 <(echo "$expected") <(echo "$imports" | awk 'NF { print $2 }' | sort -u) | xargs)
  [ -z "$extra" ] || fail "imports routines the $build sources do not call: $extra"
  [ -z "$missing" ] || fail "does not import what the $build sources call: $missing"
  return $faults
}

check_all() {
  local dir=$1 status=0 entry file build os
  for entry in "${binaries[@]}"; do
    read -r file build os <<<"$entry"
    check_binary "$dir" "$file" "$build" "$os" || status=1
  done
  return $status
}

if [ $self_test -eq 0 ]; then
  if check_all "$windows"; then
    echo "Windows binaries: PE32 i386, native, entry DriverEntry@8, checksum, imports and sections as required"
    exit 0
  fi
  exit 1
fi

# ---- Self-test: each damaged copy must be rejected with its own message ------------------------
scratch=$(mktemp -d /tmp/pellix-windows-check-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fresh() {
  rm -rf "$scratch/bin"
  mkdir -p "$scratch/bin"
  cp "$windows"/pellix32.sys "$windows"/pellix16.sys "$windows"/PELLIX32.MPD \
    "$windows"/PELLIX16.MPD "$windows"/*.map "$windows"/libpellix_*_win32.a "$scratch/bin/"
}
offset_of() {  # first byte offset of the text $2 in file $1
  grep -aob -m1 -F "$2" "$1" | head -n1 | cut -d: -f1
}

status=0
fresh
if ! out=$(check_all "$scratch/bin"); then
  echo "self-test: the undamaged copies are rejected:"
  echo "$out"
  exit 1
fi

# name ~ file ~ damage (shell code run on $f, with $pe the PE header offset) ~ fix checksum ~ message
cases=(
  "subsystem~pellix32.sys~pe_write_le \$f \$((pe + 24 + 68)) 2 2~1~subsystem 2, not native"
  "machine~pellix32.sys~pe_write_le \$f \$((pe + 4)) 2 0x8664~1~not a PE32 image for i386"
  "relocations~pellix32.sys~pe_write_le \$f \$((pe + 22)) 2 \$((\$(pe_read_le \$f \$((pe + 22)) 2) | 1))~1~no base relocations"
  "entry~pellix32.sys~pe_write_le \$f \$((pe + 24 + 16)) 4 \$((\$(pe_read_le \$f \$((pe + 24 + 16)) 4) + 16))~1~is not DriverEntry@8"
  "checksum~pellix16.sys~pe_write_le \$f \$((pe + 88)) 4 \$((\$(pe_read_le \$f \$((pe + 88)) 4) + 1))~0~checksum"
  "writable code~PELLIX16.MPD~t=\$((pe + 24 + \$(pe_read_le \$f \$((pe + 20)) 2) + 36)); pe_write_le \$f \$t 4 \$((\$(pe_read_le \$f \$t 4) | 0x80000000))~1~section .text is writable and executable"
  "runtime library~pellix32.sys~printf 'msvcrt.dll\\0\\0' | dd of=\$f bs=1 seek=\$(offset_of \$f ntoskrnl.exe) conv=notrunc status=none~1~imports from msvcrt.dll"
  "kernel in 9x~PELLIX32.MPD~printf 'ntoskrnl.exe' | dd of=\$f bs=1 seek=\$(offset_of \$f scsiport.sys) conv=notrunc status=none~1~imports from ntoskrnl.exe"
  "other routine~pellix32.sys~printf 'ZwClosf' | dd of=\$f bs=1 seek=\$(offset_of \$f ZwClose) conv=notrunc status=none~1~do not call: ZwClosf"
  "routine missing~PELLIX16.MPD~printf 'ScsiPortMoveMemorx' | dd of=\$f bs=1 seek=\$(offset_of \$f ScsiPortMoveMemory) conv=notrunc status=none~1~does not import what the w9x_pc16 sources call: ScsiPortMoveMemory"
)
for c in "${cases[@]}"; do
  IFS='~' read -r name file damage fix message <<<"$c"
  fresh
  f=$scratch/bin/$file
  pe=$(pe_header "$f")
  eval "$damage"
  [ "$fix" = 1 ] && "$here/pe_checksum.sh" "$f" 2>/dev/null
  for entry in "${binaries[@]}"; do
    read -r binary build os <<<"$entry"
    [ "$binary" = "$file" ] && break
  done
  if out=$(check_binary "$scratch/bin" "$file" "$build" "$os"); then
    echo "self-test $name: the damaged $file passed the check"
    status=1
  elif [[ "$out" != *"$message"* ]]; then
    echo "self-test $name: expected \"$message\", the check said:"
    echo "$out"
    status=1
  fi
done
[ $status -eq 0 ] && echo "self-test: ${#cases[@]} damaged copies, each rejected with its own message"
exit $status
