// Outcomes of DOS services, with the error numbers DOS itself uses.
#pragma once

#include <cstdint>

namespace pellix::installer {

enum class DosError : uint8_t {
  kNone = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kNoMemory = 8,
  kInvalidDrive = 15,
  kNoMoreFiles = 18,
  kWriteFault = 29,
  kReadFault = 30,
  kFileExists = 80,
};

}  // namespace pellix::installer
