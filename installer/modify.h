// Carrying out a MODIFY section: after a confirmation and the choice of drive and directory
// (MDRV, MDIR), each named text file is saved under its backup name and written anew: head
// lines, the old lines with the first line that holds each search text replaced, the lines of
// search texts found nowhere, tail lines.
#pragma once

#include <string>
#include <string_view>

#include "installer/interpreter.h"
#include "installer/records.h"

namespace pellix::installer {

// Continue (done, or declined at the confirmation), Aborted, FileAccessError, or an expansion
// error of a fixed text or a rule's line.
ResultCode CarryOutModify(Interpreter& run, ModifySection& modify);

// Rewrites one file in the directory of MDRV and MDIR. The old file is at its backup path before
// the new one is begun; a rewrite that cannot be finished puts the old file back.
ResultCode RewriteFile(Interpreter& run, EditedFile& file);

// The target's backup without a BACK name: the file name's extension becomes ".LOG" (one is
// added to a name without extension).
std::string DefaultBackupPath(std::string_view target);

// Whether `text` occurs in `line`, ASCII letters compared without regard to case and double-byte
// characters exactly.
bool ContainsText(std::string_view line, std::string_view text);

}  // namespace pellix::installer
