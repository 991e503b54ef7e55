// The result of a run and of every step in it, and what the error report reads.
#pragma once

#include <cstdint>

namespace pellix::installer {

enum class ResultCode : int16_t {
  EndOfScript = -1,     // the end of the information file: the normal end of a run
  Continue = 0,         // the step succeeded
  OutOfMemory = 1,      // no memory, or the statement store is full
  LabelNotFound = 2,    // no section label where one was needed
  FileAccessError = 3,  // a file cannot be opened, read, written or created
  SyntaxError = 4,      // a malformed statement, value or variable reference
  VersionMismatch = 5,  // the information file needs a newer installer
  CommandFailed = 7,    // an external program cannot be run, or its exit code has no branch
  Aborted = 8,          // the user declined, or the key input ended
  CopyFailed = 9,       // a file of a COPY section cannot be copied
};

// While a section is parsed, LabelNotFound also means "the next label line was reached".
inline constexpr ResultCode kLabelReached = ResultCode::LabelNotFound;

// What the error report shows. The references are NUL-terminated texts or null (none).
struct ErrorContext {
  uint16_t line_counter = 0;  // lines of the information file read so far
  const char* current_file_name = nullptr;
  const char* current_section_label = nullptr;
  const char* searched_label = nullptr;  // set by the first label search of the run
  const char* command_text = nullptr;    // the command line of the last COMMAND run
};

}  // namespace pellix::installer
