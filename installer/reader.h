// The information-file reader: lines in text mode, the line counter, label lines, and the
// statement store that keeps the statement lines whose values are used later.
#pragma once

#include <cstddef>
#include <memory>

#include "installer/dos/dos_services.h"
#include "installer/dos/text_file.h"
#include "installer/result.h"

namespace pellix::installer {

inline constexpr size_t kLabelBufferSize = 128;       // a label of 127 bytes and its NUL
inline constexpr size_t kStatementStoreSize = 65535;  // the retained text of one phase

// The label most recently read from the information file.
struct LabelBuffer {
  char text[kLabelBufferSize] = {};
};

// Where the next line goes into the store, and how much room is left there. Sections whose
// lines last only while they run work on a copy of the store's state.
struct StoreState {
  char* fill = nullptr;
  size_t remaining = 0;
};

class StatementStore {
 public:
  // Obtains the block; OutOfMemory when the DOS machine has none.
  ResultCode Obtain(DosServices& dos);
  void Release();
  // Empty again: the start of a phase.
  void Reset();
  bool obtained() const { return block_ != nullptr; }
  StoreState& state() { return state_; }

 private:
  std::unique_ptr<char[]> block_;
  StoreState state_;
};

enum class LineOutcome : uint8_t { kLine, kEndOfFile, kReadError };

// The kind of a line, by its first bytes.
bool IsCommentOrBlank(const char* line);
bool IsLabelLine(const char* line);

// Cuts the label out of a label line in place: the bytes after "[" up to the first "]" that is
// not the second byte of a double-byte character, or to the end of the line when there is none
// (a line end is never part of the label). Returns the start of the line.
char* ExtractLabel(char* line);

// Keeps the statement just parsed in the store: its line of `length` bytes (without its line end)
// and the NUL after it. OutOfMemory when the store has no room for it.
ResultCode KeepStatement(StoreState& store, size_t length);

class ScriptReader {
 public:
  ScriptReader(TextReader& file, ErrorContext& errors, LabelBuffer& label)
      : file_(file), errors_(errors), label_(label) {}

  // Reads the next line with its line end into `dest`, at most `limit - 1` bytes and a NUL. A
  // line counts when something was read; a last line without a line end is a line too.
  // `complete` tells whether the line ended (line end, or the end of the file) within the limit.
  LineOutcome ReadLine(char* dest, size_t limit, bool& complete);

  // Skips to the first label line and puts its label into the LabelBuffer; LabelNotFound when
  // there is none (or the file cannot be read).
  ResultCode FindFirstLabel();

  // The next statement line of the current section, read into the store at its fill position:
  // Continue (a statement, at `line`), kLabelReached (the new label is in the LabelBuffer),
  // EndOfScript, FileAccessError, or OutOfMemory (a line longer than the room in the store).
  ResultCode NextStatement(const StoreState& store, char*& line);

  // Reads on to the next label line (for jumps and skipped section bodies): Continue with the
  // label in the LabelBuffer, EndOfScript or FileAccessError. Statement lines are not kept.
  ResultCode SkipToLabel(const StoreState& store);

  LabelBuffer& label() { return label_; }
  ErrorContext& errors() { return errors_; }

 private:
  TextReader& file_;
  ErrorContext& errors_;
  LabelBuffer& label_;
  bool ended_ = false;  // the end of the file or a read error has been met
  LineOutcome end_outcome_ = LineOutcome::kEndOfFile;
};

}  // namespace pellix::installer
