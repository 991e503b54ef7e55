/*
 * Fills the drive and directory variables from DOS and puts their values into texts that name them
 * in brackets. Initialize sets the start values; Expand looks names up in a table of member
 * pointers, so it sees whatever the variables hold at the time of the call. ShowMessageList runs
 * each message through Expand before writing it.
 */
#include "installer/variables.h"

#include <cstring>

#include "installer/console_text.h"
#include "installer/dos/sjis.h"

namespace pellix::installer {

namespace {

constexpr DosVersion kBootDriveVersion{5, 0};  // DOS tells the boot drive from 5.00 on
constexpr size_t kReferenceNameLimit = 19;

}  // namespace

void InstallVariables::Initialize(DosServices& dos, std::string_view program_directory) {
  sdir.clear();
  cdir.clear();
  edir.clear();
  mdir.clear();
  fdir.clear();
  const int count = dos.LogicalDriveCount();
  // A count outside 1 to 26 is replaced by 26, which makes the last drive 25, that is Z.
  drive_count = static_cast<int16_t>((count < 1 || count > 26) ? 26 : count);
  ldrv = static_cast<int16_t>(drive_count - 1);
  const DosVersion v = dos.Version();
  // The minor number matters only when the major numbers are equal. Older versions are not asked,
  // and their boot drive is taken as 0, drive A.
  const bool tells_boot =
      v.major > kBootDriveVersion.major ||
      (v.major == kBootDriveVersion.major && v.minor >= kBootDriveVersion.minor);
  bdrv = static_cast<int16_t>(tells_boot ? dos.BootDrive() : 0);
  sdrv = mdrv = fdrv = bdrv;
  fdir.assign(1, '\\');  // the root
  // Has to come before the program's drive, which falls back on it, and before the directory
  // query, which asks about this drive.
  cdrv = static_cast<int16_t>(dos.CurrentDrive());
  // Without a drive in the program directory (no DOS full path), the program's drive is the
  // current one.
  edrv = program_directory.empty() ? cdrv
                                   : static_cast<int16_t>(AsciiUpper(program_directory[0]) - 'A');
  std::string current;
  if (dos.GetCurrentDirectory(cdrv, current) == DosError::kNone) {
    // Drops the drive and colon, "C:\TOOLS" giving "\TOOLS". The size test matters because substr
    // throws when the start lies beyond the end.
    cdir = current.size() > 2 ? current.substr(2, kDirectoryVariableLimit) : std::string();
    edir = program_directory.size() > 2
               ? std::string(program_directory.substr(2, kDirectoryVariableLimit))
               : std::string();
  }
}

namespace {

// The flag says which member pointer may be used; the other one is null and must not be followed.
struct VariableName {
  const char* name;
  bool is_drive;
  int16_t InstallVariables::*drive;
  std::string InstallVariables::*directory;
};

constexpr VariableName kVariables[] = {
    {"BDRV", true, &InstallVariables::bdrv, nullptr},
    {"SDRV", true, &InstallVariables::sdrv, nullptr},
    {"SDIR", false, nullptr, &InstallVariables::sdir},
    {"CDRV", true, &InstallVariables::cdrv, nullptr},
    {"CDIR", false, nullptr, &InstallVariables::cdir},
    {"EDRV", true, &InstallVariables::edrv, nullptr},
    {"EDIR", false, nullptr, &InstallVariables::edir},
    {"LDRV", true, &InstallVariables::ldrv, nullptr},
    {"MDRV", true, &InstallVariables::mdrv, nullptr},
    {"MDIR", false, nullptr, &InstallVariables::mdir},
    {"FDRV", true, &InstallVariables::fdrv, nullptr},
    {"FDIR", false, nullptr, &InstallVariables::fdir},
};

}  // namespace

ResultCode Expand(const InstallVariables& variables, const char* text, char* dest,
                  size_t capacity) {
  size_t out = 0;
  auto append = [&](std::string_view bytes) {
    // The length written never exceeds capacity - 1, so this cannot wrap. With capacity 10 and 8
    // bytes written the room is 1: "C:" adds only "C" and the append reports failure.
    const size_t room = capacity - 1 - out;
    const size_t n = std::min(room, bytes.size());
    std::memcpy(dest + out, bytes.data(), n);
    out += n;
    dest[out] = '\0';
    return n == bytes.size();
  };
  // Must precede any write, since even the empty result needs one byte for its NUL.
  if (capacity == 0) {
    return ResultCode::SyntaxError;
  }
  dest[0] = '\0';
  for (size_t i = 0; text[i] != '\0';) {
    const char c = text[i];
    // Double-byte characters are copied whole because the second byte in Shift JIS can be 0x5B,
    // which would otherwise be taken for "[".
    if (IsLeadByte(ByteOf(c)) && text[i + 1] != '\0') {
      if (!append(std::string_view(text + i, 2))) {
        return ResultCode::SyntaxError;
      }
      i += 2;
      continue;
    }
    if (c != '[') {
      if (!append(std::string_view(text + i, 1))) {
        return ResultCode::SyntaxError;
      }
      ++i;
      continue;
    }
    const char* close = std::strchr(text + i + 1, ']');
    if (close == nullptr) {
      return ResultCode::SyntaxError;
    }
    const std::string_view name(text + i + 1, static_cast<size_t>(close - (text + i + 1)));
    const VariableName* found = nullptr;
    if (name.size() <= kReferenceNameLimit) {
      for (const VariableName& v : kVariables) {
        // Names match exactly, so "[sdrv]" is an error, as is the empty "[]".
        if (name == v.name) {
          found = &v;
        }
      }
    }
    if (found == nullptr) {
      return ResultCode::SyntaxError;
    }
    std::string value;
    if (found->is_drive) {
      // Index 2 gives "C:", so a template such as "[SDRV][SDIR]" needs no colon of its own.
      value = Format("%c:", {FormatArg::Char(static_cast<char>('A' + variables.*(found->drive)))});
    } else {
      value = variables.*(found->directory);
    }
    // The value goes in as it is and is not scanned again, so a "[" inside a directory name starts
    // no reference.
    if (!append(value)) {
      return ResultCode::SyntaxError;
    }
    i = static_cast<size_t>(close - text) + 1;
  }
  return ResultCode::Continue;
}

void ShowMessageList(DosServices& dos, const InstallVariables& variables, const MessageList& list) {
  for (int16_t i = 0; i < list.count; ++i) {
    char expanded[kExpansionSize];
    // The result can be ignored because Expand ends the buffer with a NUL from the start, even
    // when it stops early.
    Expand(variables, list.texts[i], expanded, sizeof expanded);
    Write(dos, expanded);
    Write(dos, "\n");
  }
}

}  // namespace pellix::installer
