// Choosing where a COPY or MODIFY section acts: the drive and the directory, each asked for or
// fixed by its statement, the path template that makes them one path, and the test that the
// directory exists with the offer to choose again.
#pragma once

#include <cstdint>
#include <string>

#include "installer/interpreter.h"
#include "installer/records.h"

namespace pellix::installer {

// The statements of a section that say where it acts, and the variables its choice sets
// (SDRV and SDIR for COPY, MDRV and MDIR for MODIFY).
struct TargetChoice {
  const PathSpec& drive;
  const PathSpec& directory;
  const PathSpec& path;
  const MessageList& drive_messages;
  const MessageList& directory_messages;
  const MessageList& not_found_messages;
  int16_t& drive_variable;
  std::string& directory_variable;
  bool show_resolved_path;  // with the verbose option: "PATH=..." after the path is made
};

// Asks for (or takes) the drive and the directory and resolves the path template into
// `resolved` (kExpansionSize bytes). With path mode 1 a missing directory is shown and the user
// may choose again, with the previous answers proposed; declining gives Aborted. Errors: the
// expansion's result for a fixed drive or directory text, Aborted when the keys end.
ResultCode ChooseTarget(Interpreter& run, const TargetChoice& target, char* resolved);

}  // namespace pellix::installer
