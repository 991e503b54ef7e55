// The DOS machine the installer runs on: files, directories, drives, attributes, dates, memory,
// program execution, environment, console output and key input. The installer core talks to
// nothing else. Paths are DOS paths in CP932 bytes; drive numbers are 0 for A.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/dos/dos_error.h"

namespace pellix::installer {

// File attribute bits.
inline constexpr uint16_t kAttributeReadOnly = 0x01;
inline constexpr uint16_t kAttributeHidden = 0x02;
inline constexpr uint16_t kAttributeSystem = 0x04;
inline constexpr uint16_t kAttributeDirectory = 0x10;
inline constexpr uint16_t kAttributeArchive = 0x20;

struct DosVersion {
  uint8_t major = 6;
  uint8_t minor = 22;
};

// A file's modification date and time in DOS format: date (year - 1980) << 9 | month << 5 | day,
// time hour << 11 | minute << 5 | second / 2.
struct DosFileTime {
  uint16_t date = 0;
  uint16_t time = 0;
  bool operator==(const DosFileTime&) const = default;
};

enum class OpenMode : uint8_t {
  kRead,   // an existing file, for reading
  kWrite,  // create or truncate, for writing (read and write permission)
};

using FileHandle = int;

// One match of a directory search.
struct FindEntry {
  std::string name;
  uint16_t attributes = 0;
  DosFileTime time;
  uint32_t size = 0;
};

// The state of a directory search between FindFirst and FindNext.
struct FindState {
  std::vector<FindEntry> matches;
  size_t next = 0;
};

// Exit code of RunProgram when the program cannot be started.
inline constexpr int kProgramNotRun = -1;

class DosServices {
 public:
  virtual ~DosServices() = default;

  // Files, in raw mode (bytes as they are); text mode is TextReader and TextWriter on top.
  virtual DosError Open(std::string_view path, OpenMode mode, FileHandle& handle) = 0;
  // `got` is 0 at the end of the file.
  virtual DosError Read(FileHandle handle, void* buffer, size_t count, size_t& got) = 0;
  // Writes fewer bytes than asked when the disk is full.
  virtual DosError Write(FileHandle handle, const void* data, size_t count, size_t& written) = 0;
  virtual DosError Close(FileHandle handle) = 0;
  // Copies the rest of `in` to the end of `out`: the DOS loop of reads of up to `size` bytes into
  // `buffer`, each written out whole. kNone once the end of `in` is reached; kReadFault, or
  // kWriteFault when a write fails or the disk is full. The host machine overrides it with the
  // host's own whole-file copy; what reaches `out` is the same.
  virtual DosError CopyData(FileHandle in, FileHandle out, char* buffer, size_t size);
  virtual DosError Delete(std::string_view path) = 0;
  // Within one drive, to a name that does not exist yet.
  virtual DosError Rename(std::string_view from, std::string_view to) = 0;
  // Creates an empty file for writing in `directory` under a name that no entry of the directory
  // has, as DOS's create-unique-file call does; `path` gets its full path. An existing entry is
  // never opened, truncated or followed.
  virtual DosError CreateUnique(std::string_view directory, std::string& path,
                                FileHandle& handle) = 0;
  // Puts the complete file `replacement` in the place of `target`, on the same drive. With a
  // `backup` path the old target, if there is one, moves there, after whatever was at `backup`
  // has been deleted; without one, an old target that may not be deleted (read-only) stops the
  // replacement. With a backup path, a failure leaves the target where it was. Here: the DOS
  // calls one after another; the host machine overrides it so that the target's name is never
  // missing.
  virtual DosError Replace(std::string_view replacement, std::string_view target,
                           std::optional<std::string_view> backup);
  virtual DosError GetAttributes(std::string_view path, uint16_t& attributes) = 0;
  virtual DosError SetAttributes(std::string_view path, uint16_t attributes) = 0;
  virtual DosError GetFileTime(FileHandle handle, DosFileTime& time) = 0;
  virtual DosError SetFileTime(FileHandle handle, DosFileTime time) = 0;

  // Directory search with wildcards in the last name. Normal files always match; hidden, system
  // and directory entries only when `attributes` has their bits.
  virtual DosError FindFirst(std::string_view search, uint16_t attributes, FindState& state) = 0;
  // The next match of a search, or kNoMoreFiles.
  DosError FindNext(FindState& state, FindEntry& entry) {
    if (state.next >= state.matches.size()) {
      return DosError::kNoMoreFiles;
    }
    entry = state.matches[state.next++];
    return DosError::kNone;
  }

  // Directories and drives. MakeDirectory answers kPathNotFound when the parent is missing.
  virtual DosError MakeDirectory(std::string_view path) = 0;
  virtual DosError ChangeDirectory(std::string_view path) = 0;
  // The current directory of `drive` as a full path ("C:\TOOLS").
  virtual DosError GetCurrentDirectory(int drive, std::string& path) = 0;
  // A path made full: drive, root and directories, "." and ".." applied.
  virtual DosError FullPath(std::string_view path, std::string& full) = 0;
  virtual int CurrentDrive() = 0;
  virtual int LogicalDriveCount() = 0;
  virtual int BootDrive() = 0;
  virtual DosVersion Version() = 0;

  // Memory: a block of `bytes`, or null when there is none.
  virtual std::unique_ptr<char[]> Allocate(size_t bytes) = 0;

  // Runs a program and waits for it: `args` starts with the program path as written; the path
  // is used as written (no search along PATH). A name without extension is tried with .COM, .EXE
  // and .BAT; a .BAT file runs through the command interpreter named by COMSPEC with "/c".
  // Gives the exit code 0 to 255, or kProgramNotRun.
  int RunProgram(std::string_view program, const std::vector<std::string>& args);
  virtual std::optional<std::string> GetEnvironment(std::string_view name) = 0;

  // Console: CP932 bytes out, buffered (written out before a key is read or a program runs);
  // one key in without echo, or nothing when the input has ended: a prompt then ends the run
  // with Aborted instead of waiting for ever.
  virtual void ConsoleWrite(std::string_view bytes) = 0;
  virtual std::optional<uint8_t> ReadKey() = 0;

 protected:
  // Starts the program file `path` (found, with its extension) with `args` and waits for it;
  // the console output written so far comes first. kProgramNotRun when it cannot be started or
  // does not end normally.
  virtual int StartProgram(const std::string& path, const std::vector<std::string>& args) = 0;
};

}  // namespace pellix::installer
