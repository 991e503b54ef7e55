// The twelve drive and directory variables, their start values from the DOS machine, and the
// expansion of references such as "[SDRV][SDIR]" in texts of the information file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "installer/dos/dos_services.h"
#include "installer/records.h"
#include "installer/result.h"

namespace pellix::installer {

inline constexpr size_t kDirectoryVariableLimit = 255;
inline constexpr size_t kExpansionSize = 256;  // messages, paths, rule lines, file patterns

// Drives are indices (0 for A); directories are texts without drive, such as "\" or "\TOOLS".
struct InstallVariables {
  int16_t drive_count = 26;
  int16_t bdrv = 0;  // boot drive
  int16_t sdrv = 0;  // COPY destination
  int16_t cdrv = 0;  // current drive at the start
  int16_t edrv = 0;  // the program's drive
  int16_t ldrv = 0;  // last drive
  int16_t mdrv = 0;  // MODIFY target
  int16_t fdrv = 0;  // SEARCH result
  std::string sdir, cdir, edir, mdir, fdir;

  void Initialize(DosServices& dos, std::string_view program_directory);
};

// Expands `text` into `dest` of `capacity` bytes (NUL included). SyntaxError for a reference
// without "]", a name that is no variable, or an expansion longer than the destination; the
// destination then holds what was expanded so far.
ResultCode Expand(const InstallVariables& variables, const char* text, char* dest, size_t capacity);

// Each text expanded (an error shows what was expanded so far) and written with a line end.
void ShowMessageList(DosServices& dos, const InstallVariables& variables, const MessageList& list);

}  // namespace pellix::installer
