// The registry as text: the listing pellixsim prints (--print-registry) and keeps across runs
// (--registry FILE), and that a machine file can carry. One key or value a line, in the order
// of the tree, each with its full path, so that two listings diff line by line:
//
//   KEY \REGISTRY\MACHINE\HARDWARE\DEVICEMAP\Scsi\Scsi Port 0 (volatile)
//   KEY \REGISTRY\MACHINE\SYSTEM\CurrentControlSet (volatile) -> \REGISTRY\MACHINE\SYSTEM\...
//   KEY \REGISTRY\MACHINE\SOFTWARE\Classed (class "Device")
//   VALUE \REGISTRY\MACHINE\HARDWARE\DEVICEMAP\Scsi\Scsi Port 0\IOAddress REG_DWORD 0x0000D000
//   VALUE \REGISTRY\...\pellix32\ImagePath REG_EXPAND_SZ "System32\\DRIVERS\\pellix32.sys"
//   VALUE HKEY_LOCAL_MACHINE\...\ScsiAdapter\0000\StatXferMode REG_BINARY 42 20
//   VALUE \REGISTRY\...\Parameters\"odd\\name" REG_SZ "two\x00parts"
//
// A path is the root's name (after the tree's lead, "\" for Windows NT) and the names below it,
// joined by '\'. A name stands as it is when it is plain: printable ASCII without '"', '\', '('
// and '>', no blank at either end, and neither " REG_" nor " type " inside; any other name
// (an empty value name, one with a backslash) is written in double quotes with the escapes
// below. Data by type: REG_SZ and REG_EXPAND_SZ as one quoted string, REG_MULTI_SZ as its
// quoted strings, the terminating NULs implied; REG_DWORD, REG_DWORD_BIG_ENDIAN and REG_QWORD
// as a 0x number; anything else as hexadecimal bytes ("42 20", nothing for no data). Data
// that does not have its type's form (a string without its terminator, a REG_DWORD of 3
// bytes) is "bytes" and its bytes ("REG_SZ bytes 41 00"). Escapes inside quotes: \\ \" \n \r \t,
// \xHH (a byte; in a Windows NT string, a UTF-16 unit below 0x100) and \uXXXX (a UTF-16 unit). The
// writer escapes every byte outside printable ASCII, so the text is ASCII and reads back to the
// same bytes; the reader also takes UTF-8 inside the quotes of a Windows NT string. Blank lines and
// lines starting with
// '#' are comments; a line may end in CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/nt/registry_tree.h"

namespace pellix::sim {

// The Windows NT registry's lead before its root's name; the Windows 9x registry has none.
inline constexpr std::string_view kNtRegistryLead = "\\";

// The tree as text, keys and values in the order of the tree. `persistentOnly`: without the
// volatile keys and everything below them (what the registry keeps over a restart).
std::string RegistryText(const RegistryTree& tree, std::string_view lead,
                         bool persistentOnly = false);

// A value's data in the text's form for its type (strings from UTF-16 when `wide`).
std::string RegistryDataText(uint32_t type, const std::vector<uint8_t>& data, bool wide);

struct RegistryTextError {
  size_t line = 0;  // counted from 1
  std::string message;
};

// Adds the keys and values of `text` to `tree`: missing keys are made (with the keys above
// them), values are set, keys and values already there and not named stay. Paths below a link
// key lead to its target, as the Windows NT registry follows them. False, with the first
// line that does not read and why, on an error; the tree then holds the lines before it.
bool ReadRegistryText(std::string_view text, std::string_view lead, RegistryTree* tree,
                      RegistryTextError* error);

}  // namespace pellix::sim
