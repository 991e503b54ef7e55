// A DOS machine held in memory, for tests: drives and files, scripted keys, the console bytes
// captured, programs given as functions, and faults on demand.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "installer/dos/dos_path.h"
#include "installer/dos/dos_services.h"

namespace pellix::installer {

class MemoryDos : public DosServices {
 public:
  using Program = std::function<int(const std::vector<std::string>& args)>;

  // A machine with drive C, booted from C, current directory C:\.
  MemoryDos();
  ~MemoryDos() override;

  // Setting up the machine.
  void AddDrive(char letter);
  bool AddDirectory(std::string_view path);  // with every missing level
  bool AddFile(std::string_view path, std::string_view bytes, uint16_t attributes = 0,
               DosFileTime time = {});
  void SetBootDrive(int drive) { boot_drive_ = drive; }
  void SetVersion(DosVersion version) { version_ = version; }
  void SetLogicalDriveCount(int count) { logical_drives_ = count; }
  bool SetCurrentDirectory(std::string_view full_path);  // also makes its drive current
  void SetEnvironment(const std::string& name, const std::string& value) { env_[name] = value; }
  // A program file at `path` that runs `program` when started.
  void AddProgram(std::string_view path, Program program);

  // Scripted keys, read one byte at a time; when they run out the input has ended.
  void QueueKeys(std::string_view keys) { keys_ += keys; }
  const std::string& console() const { return console_; }
  void ClearConsole() { console_.clear(); }

  // What is on the machine.
  std::optional<std::string> FileBytes(std::string_view path) const;
  bool DirectoryExists(std::string_view path) const;
  int open_files() const { return static_cast<int>(handles_.size()); }

  // Faults on demand.
  void FailAllocationsOfAtLeast(size_t bytes) { fail_allocation_from_ = bytes; }
  void FailReadAt(std::string_view path, size_t offset);  // reads reaching this byte fail
  void SetFreeSpace(char drive, size_t bytes);            // writes beyond it are short
  // Creating the file at `path` fails; for a directory, creating a unique file in it.
  void FailCreate(std::string_view path);
  void FailRename(std::string_view path);

  // DosServices.
  DosError Open(std::string_view path, OpenMode mode, FileHandle& handle) override;
  DosError Read(FileHandle handle, void* buffer, size_t count, size_t& got) override;
  DosError Write(FileHandle handle, const void* data, size_t count, size_t& written) override;
  DosError Close(FileHandle handle) override;
  DosError Delete(std::string_view path) override;
  DosError Rename(std::string_view from, std::string_view to) override;
  DosError CreateUnique(std::string_view directory, std::string& path, FileHandle& handle) override;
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
  int LogicalDriveCount() override { return logical_drives_; }
  int BootDrive() override { return boot_drive_; }
  DosVersion Version() override { return version_; }
  std::unique_ptr<char[]> Allocate(size_t bytes) override;
  std::optional<std::string> GetEnvironment(std::string_view name) override;
  void ConsoleWrite(std::string_view bytes) override { console_ += bytes; }
  std::optional<uint8_t> ReadKey() override;

 protected:
  int StartProgram(const std::string& path, const std::vector<std::string>& args) override;

 private:
  struct Node;
  struct OpenFile;

  Node* Find(const DosPath& path) const;
  Node* FindParent(const DosPath& path) const;
  DosError Lookup(std::string_view text, Node*& node) const;
  size_t UsedBytes(int drive) const;

  std::unique_ptr<Node> roots_[kDriveCount];
  DriveDirectories directories_;
  std::map<FileHandle, std::unique_ptr<OpenFile>> handles_;
  FileHandle next_handle_ = 5;
  uint32_t next_unique_ = 0;
  int boot_drive_ = 2;
  int logical_drives_ = 5;
  DosVersion version_;
  std::map<std::string, std::string> env_;
  std::map<std::string, Program> programs_;  // by full path
  std::string keys_;
  size_t key_position_ = 0;
  std::string console_;
  size_t fail_allocation_from_ = SIZE_MAX;
  std::map<std::string, size_t> read_faults_;  // full path -> offset
  std::set<std::string> create_faults_;
  std::set<std::string> rename_faults_;
  size_t free_space_[kDriveCount];
};

}  // namespace pellix::installer
