/*
 * Reads the information file line by line, sorts lines into comments, labels and statements, and
 * manages the block that holds kept text. NextStatement writes at the store's fill position
 * without moving it, so the next read overwrites the line unless KeepStatement has moved the
 * position past it. A label line ends a section: its text goes into the shared LabelBuffer and the
 * caller gets kLabelReached.
 */
#include "installer/reader.h"

#include <cstring>

#include "installer/dos/sjis.h"

namespace pellix::installer {

ResultCode StatementStore::Obtain(DosServices& dos) {
  block_ = dos.Allocate(kStatementStoreSize);
  Reset();
  return block_ != nullptr ? ResultCode::Continue : ResultCode::OutOfMemory;
}

void StatementStore::Release() {
  block_.reset();
  state_ = {};
}

void StatementStore::Reset() {
  state_.fill = block_.get();
  // Without a block the room is 0, so NextStatement answers OutOfMemory before it touches the null
  // pointer.
  state_.remaining = block_ != nullptr ? kStatementStoreSize : 0;
}

bool IsCommentOrBlank(const char* line) {
  return line[0] == ';' || line[0] == '\r' || line[0] == '\n';
}

bool IsLabelLine(const char* line) {
  while (*line == '\r' || *line == '\n') {
    ++line;
  }
  return *line == '[';
}

char* ExtractLabel(char* line) {
  const char* src = line;
  while (*src == '\r' || *src == '\n') {
    ++src;
  }
  ++src;  // the "["
  // Source and target share the line; skipping "[" keeps the target behind the source, so no
  // unread byte is overwritten.
  char* dst = line;
  for (;;) {
    const char c = *src;
    if (c == '\0' || c == '\r' || c == '\n' || c == ']') {
      break;
    }
    *dst++ = *src++;
    if (IsLeadByte(ByteOf(c)) && *src != '\0' && *src != '\r' && *src != '\n') {
      *dst++ = *src++;  // a second byte, even when it is "]"
    }
  }
  *dst = '\0';
  return line;
}

ResultCode KeepStatement(StoreState& store, size_t length) {
  // The test keeps at least one byte free: with 10 left, a line of 8 bytes takes 9, and one of 9
  // is refused.
  if (length + 1 >= store.remaining) {
    return ResultCode::OutOfMemory;
  }
  store.fill += length + 1;
  store.remaining -= length + 1;
  return ResultCode::Continue;
}

LineOutcome ScriptReader::ReadLine(char* dest, size_t limit, bool& complete) {
  complete = false;
  size_t stored = 0;
  if (!ended_) {
    while (stored + 1 < limit) {
      uint8_t b = 0;
      const TextReader::Status s = file_.Next(b);
      if (s != TextReader::Status::kByte) {
        // Remembered across calls: later reads return the same outcome without asking the file
        // again.
        ended_ = true;
        end_outcome_ =
            s == TextReader::Status::kEnd ? LineOutcome::kEndOfFile : LineOutcome::kReadError;
        break;
      }
      dest[stored++] = static_cast<char>(b);
      if (b == '\n' || b == '\r') {
        complete = true;
        break;
      }
    }
  }
  if (limit > 0) {
    dest[stored] = '\0';
  }
  if (ended_) {
    // A last line without a line end still counts; a read error loses the partial line.
    if (stored == 0 || end_outcome_ == LineOutcome::kReadError) {
      return end_outcome_;
    }
    complete = true;
  }
  // Counts reads, so a line longer than `limit` counts once for each piece.
  ++errors_.line_counter;
  return LineOutcome::kLine;
}

ResultCode ScriptReader::FindFirstLabel() {
  for (;;) {
    bool complete = false;
    // Long lines come in pieces of at most 127 bytes.
    if (ReadLine(label_.text, kLabelBufferSize, complete) != LineOutcome::kLine) {
      return ResultCode::LabelNotFound;
    }
    if (!IsCommentOrBlank(label_.text) && IsLabelLine(label_.text)) {
      ExtractLabel(label_.text);
      return ResultCode::Continue;
    }
  }
}

namespace {

void CopyLabel(LabelBuffer& label, const char* text) {
  // A longer label is cut to 127 bytes.
  const size_t n = std::min(std::strlen(text), kLabelBufferSize - 1);
  std::memmove(label.text, text, n);
  label.text[n] = '\0';
}

}  // namespace

ResultCode ScriptReader::NextStatement(const StoreState& store, char*& line) {
  for (;;) {
    // A line that does not fit in the room left in the store cannot be read whole.
    if (store.remaining < 2) {
      return ResultCode::OutOfMemory;
    }
    bool complete = false;
    switch (ReadLine(store.fill, store.remaining, complete)) {
      case LineOutcome::kEndOfFile:
        return ResultCode::EndOfScript;
      case LineOutcome::kReadError:
        return ResultCode::FileAccessError;
      case LineOutcome::kLine:
        break;
    }
    if (!complete) {
      return ResultCode::OutOfMemory;
    }
    if (IsCommentOrBlank(store.fill)) {
      continue;
    }
    if (IsLabelLine(store.fill)) {
      CopyLabel(label_, ExtractLabel(store.fill));
      return kLabelReached;
    }
    line = store.fill;
    return ResultCode::Continue;
  }
}

ResultCode ScriptReader::SkipToLabel(const StoreState& store) {
  for (;;) {
    // The fill position stays put, so skipped statements overwrite one another and use up no room.
    char* line = nullptr;
    const ResultCode r = NextStatement(store, line);
    if (r == kLabelReached) {
      return ResultCode::Continue;
    }
    if (r != ResultCode::Continue) {
      return r;
    }
  }
}

}  // namespace pellix::installer
