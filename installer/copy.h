// Carrying out a COPY section: the destination is chosen (SDRV, SDIR), confirmed, and every
// file that its file patterns match is copied there with its date, time and attributes.
#pragma once

#include <string_view>

#include "installer/interpreter.h"
#include "installer/records.h"

namespace pellix::installer {

inline constexpr size_t kCopyBufferSize = 10240;  // one file's copy buffer

// Continue, Aborted (declined, or the keys ended), CopyFailed, or a fixed text's expansion error.
ResultCode CarryOutCopy(Interpreter& run, const CopySection& copy);

// Every normal file that `pattern` (wildcards in its last name) matches, copied into the directory
// `destination`, which is made when a match exists and it is missing. False at the first failure.
bool CopyPattern(DosServices& dos, std::string_view destination, std::string_view pattern);

// One file. The copy is written beside the destination and takes its place only when it is
// whole, so a failure leaves the destination as it was; a read-only destination is refused.
bool CopyFile(DosServices& dos, std::string_view destination, std::string_view source);

}  // namespace pellix::installer
