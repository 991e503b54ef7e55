// Text mode over a raw DOS file: reading turns a CR LF pair into one LF and ends at a Ctrl-Z
// byte; writing turns every LF into CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "installer/dos/dos_services.h"

namespace pellix::installer {

inline constexpr uint8_t kCtrlZ = 0x1A;  // end of a text file

class TextReader {
 public:
  enum class Status : uint8_t { kByte, kEnd, kError };

  TextReader(DosServices& dos, FileHandle handle) : dos_(dos), handle_(handle) {}

  Status Next(uint8_t& byte);

 private:
  // One raw byte, with no translation.
  Status Raw(uint8_t& byte);

  DosServices& dos_;
  FileHandle handle_;
  uint8_t buffer_[512] = {};
  size_t size_ = 0;
  size_t position_ = 0;
  bool has_pending_ = false;  // a byte read after a CR that was no LF
  uint8_t pending_ = 0;
  Status final_ = Status::kByte;  // kEnd or kError once reached
};

class TextWriter {
 public:
  TextWriter(DosServices& dos, FileHandle handle) : dos_(dos), handle_(handle) {}

  // False when the disk is full or the write fails.
  bool Write(std::string_view text);

 private:
  bool WriteRaw(std::string_view bytes);

  DosServices& dos_;
  FileHandle handle_;
};

}  // namespace pellix::installer
