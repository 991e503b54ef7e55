// The DOS machine of this computer: drive letters mapped to host directories, configured by the
// PELLIX_DOS_* environment settings. Every DOS path resolves inside the mapped directories (a
// symbolic link that leads outside is refused); names are looked up without regard to case and
// created in upper case; read-only is the owner's write permission, hidden a leading ".", dates
// and times the modification time. Files made with CreateUnique are partial files until they are
// renamed, replace a file or are deleted: an ending signal removes them (host_signals.h).
#pragma once

#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "installer/dos/dos_path.h"
#include "installer/dos/dos_services.h"
#include "installer/dos/host_console.h"

namespace pellix::installer {

struct HostDosConfig {
  std::string roots[kDriveCount];  // canonical host directory of each mapped drive, or empty
  int boot_drive = 2;
  std::string current_directory;  // DOS full path
  std::string program_path;       // what DOS passes as argument 0
  DosVersion version;
  int logical_drives = 5;
  bool console_utf8 = false;
};

using EnvironmentLookup = std::function<const char*(const char*)>;

// Reads the PELLIX_DOS_* settings. `terminal_utf8` is whether standard output is a terminal with
// a UTF-8 locale (the console default). On a bad setting, `error` gets one line naming it.
bool LoadHostDosConfig(const EnvironmentLookup& env, bool terminal_utf8, HostDosConfig& config,
                       std::string& error);

class HostDos : public DosServices {
 public:
  // Fails (with one line in `error`) when the current directory of the settings does not exist.
  static std::unique_ptr<HostDos> Create(const HostDosConfig& config, std::string& error);
  ~HostDos() override;

  const std::string& program_path() const { return config_.program_path; }

  // The host path a DOS path stands for; `may_be_missing` lets the last name be absent (then the
  // upper-case name DOS would create is given and `exists` is false).
  // `found_stat`, when given, gets the host file's status (through a link) when it exists.
  DosError ToHost(std::string_view dos_path, bool may_be_missing, std::string& host, bool& exists,
                  struct stat* found_stat = nullptr);

  DosError Open(std::string_view path, OpenMode mode, FileHandle& handle) override;
  DosError Read(FileHandle handle, void* buffer, size_t count, size_t& got) override;
  DosError Write(FileHandle handle, const void* data, size_t count, size_t& written) override;
  DosError Close(FileHandle handle) override;
  DosError CopyData(FileHandle in, FileHandle out, char* buffer, size_t size) override;
  DosError Delete(std::string_view path) override;
  DosError Rename(std::string_view from, std::string_view to) override;
  DosError CreateUnique(std::string_view directory, std::string& path, FileHandle& handle) override;
  DosError Replace(std::string_view replacement, std::string_view target,
                   std::optional<std::string_view> backup) override;
  DosError GetAttributes(std::string_view path, uint16_t& attributes) override;
  DosError SetAttributes(std::string_view path, uint16_t attributes) override;
  DosError GetFileTime(FileHandle handle, DosFileTime& time) override;
  DosError SetFileTime(FileHandle handle, DosFileTime time) override;
  DosError FindFirst(std::string_view search, uint16_t attributes, FindState& state) override;
  DosError MakeDirectory(std::string_view path) override;
  DosError ChangeDirectory(std::string_view path) override;
  DosError GetCurrentDirectory(int drive, std::string& path) override {
    return directories_.CurrentDirectory(drive, path);
  }
  DosError FullPath(std::string_view path, std::string& full) override {
    return directories_.FullPath(path, full);
  }
  int CurrentDrive() override { return directories_.current_drive(); }
  int LogicalDriveCount() override { return config_.logical_drives; }
  int BootDrive() override { return config_.boot_drive; }
  DosVersion Version() override { return config_.version; }
  std::unique_ptr<char[]> Allocate(size_t bytes) override;
  std::optional<std::string> GetEnvironment(std::string_view name) override;
  void ConsoleWrite(std::string_view bytes) override { console_.Write(bytes); }
  std::optional<uint8_t> ReadKey() override { return console_.ReadKey(); }

 protected:
  int StartProgram(const std::string& path, const std::vector<std::string>& args) override;

 private:
  explicit HostDos(const HostDosConfig& config);
  DosError MapPath(const DosPath& path, bool may_be_missing, std::string& host, bool& exists,
                   struct stat* found_stat = nullptr);
  bool Inside(int drive, const std::string& host) const;
  // The entry of host directory `directory` whose name equals `name` without regard to case
  // (the first in the directory's order), or null.
  const std::string* FindCaseFree(const std::string& directory, const std::string& name);
  // The installer's own changes to a directory, kept in its listing.
  void NoteAdded(const std::string& host);
  void NoteRemoved(const std::string& host);

  HostDosConfig config_;
  DriveDirectories directories_;
  HostConsole console_;
  std::map<FileHandle, int> files_;  // DOS handle -> host descriptor
  // Directory listings read during the run, by host directory: the entries under their names in
  // upper case, in the directory's order. The installer's own changes keep them current, and they
  // are dropped after a program started from the run, which may change any directory: on DOS
  // nothing else runs meanwhile. A name as the host writes it is always looked up directly.
  using Listing = std::unordered_map<std::string, std::vector<std::string>>;
  std::unordered_map<std::string, Listing> listings_;
  // Directories resolved during the run: DOS path as written -> host path. Dropped with the
  // listings after a program, and both after a rename, which may move a directory.
  std::unordered_map<std::string, std::string> resolved_;
  std::unique_ptr<char[]> copy_block_;  // the large block of CopyData without a kernel copy
  FileHandle next_handle_ = 5;
  uint32_t next_unique_ = 0;
};

}  // namespace pellix::installer
