/*
 * Translates line ends between DOS files and the program. Next takes bytes from Raw, which refills
 * the buffer, and looks one byte ahead after a CR; once final_ is set, Raw repeats that outcome
 * without reading again. TextWriter keeps no buffer and passes each piece straight on.
 */
#include "installer/dos/text_file.h"

namespace pellix::installer {

TextReader::Status TextReader::Raw(uint8_t& byte) {
  if (final_ != Status::kByte) {
    return final_;
  }
  if (position_ == size_) {
    size_t got = 0;
    if (dos_.Read(handle_, buffer_, sizeof buffer_, got) != DosError::kNone) {
      final_ = Status::kError;
      return final_;
    }
    if (got == 0) {
      final_ = Status::kEnd;
      return final_;
    }
    size_ = got;
    position_ = 0;
  }
  byte = buffer_[position_++];
  return Status::kByte;
}

TextReader::Status TextReader::Next(uint8_t& byte) {
  uint8_t b = 0;
  if (has_pending_) {
    has_pending_ = false;
    b = pending_;
  } else {
    const Status s = Raw(b);
    if (s != Status::kByte) {
      return s;
    }
  }
  if (b == kCtrlZ) {
    final_ = Status::kEnd;
    return final_;
  }
  if (b == '\r') {
    uint8_t next = 0;
    if (Raw(next) == Status::kByte) {
      if (next == '\n') {
        b = '\n';
      } else {
        // The byte kept here goes through the same tests on the next call, so CR CR LF gives CR
        // and then LF.
        has_pending_ = true;
        pending_ = next;
      }
    }
    // At the end or an error the CR is delivered; the outcome comes with the next byte.
  }
  byte = b;
  return Status::kByte;
}

bool TextWriter::WriteRaw(std::string_view bytes) {
  if (bytes.empty()) {
    return true;
  }
  size_t written = 0;
  // A full disk can show as kNone with a short count, so both are tested.
  return dos_.Write(handle_, bytes.data(), bytes.size(), written) == DosError::kNone &&
         written == bytes.size();
}

bool TextWriter::Write(std::string_view text) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      if (!WriteRaw(text.substr(start, i - start)) || !WriteRaw("\r\n")) {
        return false;
      }
      start = i + 1;
    }
  }
  return WriteRaw(text.substr(start));
}

}  // namespace pellix::installer
