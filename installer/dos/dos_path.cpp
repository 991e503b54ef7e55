/*
 * Turns path texts into a drive number and a list of names, and back, and matches names against
 * DOS wildcards. Resolve does the central work, starting from the current directory that cwd_
 * holds for each drive; FullPath and ResolveSearch build on it. The second byte of a Shift-JIS
 * character can equal a backslash or a letter, so the scanning loops take such pairs together.
 */
#include "installer/dos/dos_path.h"

#include "installer/dos/dos_services.h"
#include "installer/dos/sjis.h"

namespace pellix::installer {

std::string FormatDosPath(const DosPath& path) {
  std::string out;
  out += static_cast<char>('A' + path.drive);
  out += ":\\";
  for (size_t i = 0; i < path.names.size(); ++i) {
    if (i != 0) {
      out += '\\';
    }
    out += path.names[i];
  }
  return out;
}

std::string_view DirectoryPart(std::string_view path) {
  const size_t slash = FindLastSingleByte(path, '\\');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

// The low 20 bits become five hex digits and fill the eight-character base: 0x1A gives
// INS0001A.$$$. Serials 0x100000 apart give the same name.
std::string UniqueFileName(uint32_t serial) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name = "INS";
  for (int shift = 16; shift >= 0; shift -= 4) {
    name += kHex[(serial >> shift) & 0xF];
  }
  return name + ".$$$";
}

std::vector<std::string> SplitDosNames(std::string_view text) {
  std::vector<std::string> names;
  std::string name;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' || c == '/') {
      if (!name.empty()) {
        names.push_back(std::move(name));
        // A moved-from string has no defined content, so it is emptied before the next name.
        name.clear();
      }
      continue;
    }
    name += c;
    if (IsLeadByte(ByteOf(c)) && i + 1 < text.size()) {
      name += text[++i];
    }
  }
  if (!name.empty()) {
    names.push_back(std::move(name));
  }
  return names;
}

bool IsValidDosName(std::string_view name, bool wildcards) {
  if (name.empty() || name.find_first_not_of('.') == std::string_view::npos) {
    return false;
  }
  for (size_t i = 0; i < name.size(); ++i) {
    const uint8_t b = ByteOf(name[i]);
    // Second bytes are skipped unchecked, as one may equal "|" (0x7C).
    if (IsLeadByte(b) && i + 1 < name.size()) {
      ++i;
      continue;
    }
    if (b < 0x20 || b == 0x7F) {
      return false;
    }
    switch (b) {
      case '"':
      case '<':
      case '>':
      case '|':
      case ':':
        return false;
      case '*':
      case '?':
        if (!wildcards) {
          return false;
        }
        break;
      default:
        break;
    }
  }
  return true;
}

bool DosNamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (IsLeadByte(ByteOf(a[i])) && i + 1 < a.size()) {
      // Pairs must match exactly, as folding case could make two different characters equal. The
      // equal sizes keep b[i + 1] in range.
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) {
        return false;
      }
      ++i;
    } else if (AsciiUpper(a[i]) != AsciiUpper(b[i])) {
      return false;
    }
  }
  return true;
}

namespace {

// Matches one part (name or extension) of a DOS file name.
bool MatchPart(std::string_view pattern, std::string_view part) {
  size_t p = 0;
  size_t i = 0;
  while (p < pattern.size()) {
    const char c = pattern[p];
    // Whatever follows the star in this part is ignored, so A*B matches AX.
    if (c == '*') {
      return true;
    }
    if (c == '?') {
      // One character, or nothing at the end of the part.
      if (i < part.size()) {
        i += (IsLeadByte(ByteOf(part[i])) && i + 1 < part.size()) ? 2 : 1;
      }
      ++p;
      continue;
    }
    if (i >= part.size()) {
      return false;
    }
    if (IsLeadByte(ByteOf(c)) && p + 1 < pattern.size()) {
      if (i + 1 >= part.size() || part[i] != c || part[i + 1] != pattern[p + 1]) {
        return false;
      }
      p += 2;
      i += 2;
      continue;
    }
    if (AsciiUpper(c) != AsciiUpper(part[i])) {
      return false;
    }
    ++p;
    ++i;
  }
  return i == part.size();
}

void SplitExtension(std::string_view name, std::string_view& base, std::string_view& ext) {
  const size_t dot = FindLastSingleByte(name, '.');
  if (dot == std::string_view::npos) {
    base = name;
    ext = {};
  } else {
    base = name.substr(0, dot);
    ext = name.substr(dot + 1);
  }
}

}  // namespace

// Without a dot the extension is empty, so * alone refuses A.TXT, while *.* accepts README too.
bool DosWildcardMatch(std::string_view pattern, std::string_view name) {
  std::string_view pattern_base, pattern_ext, name_base, name_ext;
  SplitExtension(pattern, pattern_base, pattern_ext);
  SplitExtension(name, name_base, name_ext);
  return MatchPart(pattern_base, name_base) && MatchPart(pattern_ext, name_ext);
}

bool SearchAccepts(std::string_view pattern, uint16_t search_attributes, std::string_view name,
                   uint16_t attributes) {
  constexpr uint16_t kSpecial = kAttributeHidden | kAttributeSystem | kAttributeDirectory;
  // A hidden, system or directory entry passes when the search asks for each of those bits it has;
  // other bits do not count.
  return (attributes & kSpecial & ~search_attributes) == 0 && DosWildcardMatch(pattern, name);
}

DosError DriveDirectories::ResolveSearch(std::string_view search, DosPath& directory,
                                         std::string& pattern) const {
  if (const DosError e = Resolve(search, directory, true); e != DosError::kNone) {
    return e;
  }
  // The last name becomes the pattern: C:\A\*.TXT splits into C:\A and *.TXT. A path that resolves
  // to the root has no name to give.
  if (directory.names.empty()) {
    return DosError::kNoMoreFiles;
  }
  pattern = std::move(directory.names.back());
  directory.names.pop_back();
  return DosError::kNone;
}

void DriveDirectories::set_current_names(int drive, std::vector<std::string> names) {
  for (std::string& name : names) {
    name = UpperAscii(name);
  }
  cwd_[drive] = std::move(names);
}

DosError DriveDirectories::CurrentDirectory(int drive, std::string& path) const {
  // The range is tested first, as drive then indexes cwd_.
  if (drive < 0 || drive >= kDriveCount || !is_drive_(drive)) {
    return DosError::kInvalidDrive;
  }
  path = FormatDosPath({drive, cwd_[drive]});
  return DosError::kNone;
}

DosError DriveDirectories::FullPath(std::string_view text, std::string& full) const {
  DosPath path;
  if (const DosError e = Resolve(text, path, true); e != DosError::kNone) {
    return e;
  }
  full = FormatDosPath(path);
  return DosError::kNone;
}

DosError DriveDirectories::Resolve(std::string_view text, DosPath& out, bool wildcards) const {
  if (text.empty()) {
    return DosError::kPathNotFound;
  }
  int drive = current_drive_;
  if (text.size() >= 2 && text[1] == ':' && IsAsciiLetter(ByteOf(text[0]))) {
    drive = AsciiUpper(text[0]) - 'A';
    text.remove_prefix(2);
  }
  if (!is_drive_(drive)) {
    return DosError::kInvalidDrive;
  }
  DosPath path;
  path.drive = drive;
  // Without a leading separator the path is relative to that drive's own current directory, and
  // "D:" alone means that directory.
  if (text.empty() || (text[0] != '\\' && text[0] != '/')) {
    path.names = cwd_[drive];
  }
  for (std::string& name : SplitDosNames(text)) {
    // Dot names are dealt with before the validity test, which refuses names made of dots. From
    // C:\WORK, ..\BIN\. drops WORK, adds BIN and gives C:\BIN.
    if (name == ".") {
      continue;
    }
    if (name == "..") {
      // The parent of the root is the root: a path never leaves its drive.
      if (!path.names.empty()) {
        path.names.pop_back();
      }
      continue;
    }
    if (!IsValidDosName(name, wildcards)) {
      return DosError::kPathNotFound;
    }
    path.names.push_back(std::move(name));
  }
  // Set at the end, so a failed call leaves the caller's path as it was.
  out = std::move(path);
  return DosError::kNone;
}

}  // namespace pellix::installer
