// DOS path names: drive letters, "\" or "/" separators, "." and "..", case-free names, and the
// per-drive current directories that relative paths start from. Both DOS machines (host and in
// memory) resolve every path here, so they agree on what a path names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/dos/dos_error.h"

namespace pellix::installer {

inline constexpr int kDriveCount = 26;  // A to Z

// An absolute, normalised DOS path: a drive and the names below its root.
struct DosPath {
  int drive = 0;  // 0 for A
  std::vector<std::string> names;
};

// "C:\TOOLS\X.SYS"; the root alone is "C:\".
std::string FormatDosPath(const DosPath& path);

// The names of a DOS path split at "\" and "/" (never at the second byte of a double-byte
// character); empty names between separators are dropped.
std::vector<std::string> SplitDosNames(std::string_view text);

// A name DOS accepts in a path: not empty, no control character, none of the characters DOS
// reserves, and not a run of dots. Wildcards are reserved too unless `wildcards` is set.
bool IsValidDosName(std::string_view name, bool wildcards);

// The directory part of a path, up to and with its last "\\"; empty without one.
std::string_view DirectoryPart(std::string_view path);

// The name a created-unique file tries for `serial` (a DOS 8.3 name, "INS0001F.$$$").
std::string UniqueFileName(uint32_t serial);

// ASCII letters compared without regard to case, second bytes of double-byte characters exactly.
bool DosNamesEqual(std::string_view a, std::string_view b);

// DOS wildcard match of one name: the part before the last "." and the extension are matched
// separately; "*" matches the rest of its part, "?" one character or the end of the part.
bool DosWildcardMatch(std::string_view pattern, std::string_view name);

// Whether a directory search for `pattern` with `search_attributes` returns an entry: normal
// files always, hidden, system and directory entries only when asked for.
bool SearchAccepts(std::string_view pattern, uint16_t search_attributes, std::string_view name,
                   uint16_t attributes);

// The current drive and the current directory of every drive. `is_drive` tells which drive
// letters exist.
class DriveDirectories {
 public:
  explicit DriveDirectories(std::function<bool(int)> is_drive) : is_drive_(std::move(is_drive)) {}

  int current_drive() const { return current_drive_; }
  void set_current_drive(int drive) { current_drive_ = drive; }
  const std::vector<std::string>& current_names(int drive) const { return cwd_[drive]; }
  // The names are kept as DOS shows them, in upper case.
  void set_current_names(int drive, std::vector<std::string> names);

  // The current directory of `drive` as a full path ("C:\TOOLS"), or kInvalidDrive.
  DosError CurrentDirectory(int drive, std::string& path) const;
  // A path made full: drive, root, directories, "." and ".." applied; wildcards allowed.
  DosError FullPath(std::string_view text, std::string& full) const;

  // Resolves `text` against the current drive and directories. `..` stops at the root of the
  // drive. Errors: InvalidDrive, PathNotFound (empty path or a name DOS does not accept).
  DosError Resolve(std::string_view text, DosPath& out, bool wildcards = false) const;
  // A search path split into its directory and its last name, the pattern.
  // kNoMoreFiles when it names a root.
  DosError ResolveSearch(std::string_view search, DosPath& directory, std::string& pattern) const;

 private:
  std::function<bool(int)> is_drive_;
  int current_drive_ = 2;
  std::vector<std::string> cwd_[kDriveCount];
};

}  // namespace pellix::installer
