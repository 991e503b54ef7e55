/*
 * Carries out DOS file, directory and program calls on a POSIX host, where each DOS drive is a
 * host directory. Settings are checked first by LoadHostDosConfig, and Create turns them into a
 * machine with a current directory that exists. A path then goes through the drive directories,
 * which make it absolute, and through MapPath, which finds the host entry without regard to case
 * and keeps links inside the drive. Two caches speed this up, directory listings and resolved
 * directories, so code that adds, removes or renames entries has to keep them in step. Open files
 * live in a table from DOS handle to host descriptor.
 */
#include "installer/dos/host_dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "installer/dos/host_signals.h"
#include "installer/dos/sjis.h"

namespace pellix::installer {

namespace {

constexpr int kDefaultLastDrive = 5;  // DOS reports at least A to E

// A setting's text as a message quotes it: control characters as \xNN, so that the report stays
// one line (backslashes stay as they are: DOS paths are full of them).
std::string Shown(std::string_view text) {
  std::string out;
  for (char c : text) {
    // An escape byte, 0x1B, becomes the four characters \x1B: the high half of the byte picks the
    // first digit, the low half the second.
    const unsigned char byte = ByteOf(c);
    if (byte < 0x20 || byte == 0x7F) {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

// The absolute path with links, "." and ".." worked out, or an empty string when the path does not
// exist or cannot be followed. Inside relies on drive roots and link targets both having this
// form.
std::string Canonical(const std::string& host) {
  char buffer[PATH_MAX];
  return ::realpath(host.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

// Follows links, so a link to a directory counts as one.
bool IsHostDirectory(const std::string& host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Accepts plain decimal digits only, no sign or space. The limit of four digits keeps the value at
// 9999 or less, so the sum cannot overflow. `value` may have been changed even when the answer is
// false.
bool ParseNumber(std::string_view text, int low, int high, int& value) {
  if (text.empty() || text.size() > 4) {
    return false;
  }
  value = 0;
  for (char c : text) {
    if (!IsAsciiDigit(ByteOf(c))) {
      return false;
    }
    value = value * 10 + (c - '0');
  }
  return value >= low && value <= high;
}

// Takes either case and gives the drive number, so "c" and "C" are both 2.
bool ParseDriveLetter(std::string_view text, int& drive) {
  if (text.size() != 1 || !IsAsciiLetter(ByteOf(text[0]))) {
    return false;
  }
  drive = AsciiUpper(text[0]) - 'A';
  return true;
}

// Packs local time into the two DOS words. 2024-03-05 14:30:20 gives the date 44 << 9 | 3 << 5 | 5
// = 0x5865 and the time 14 << 11 | 30 << 5 | 10 = 0x73CA. Odd seconds are rounded down to even
// ones.
DosFileTime ToDosTime(time_t when) {
  struct tm t;
  if (localtime_r(&when, &t) == nullptr || t.tm_year < 80) {
    return {static_cast<uint16_t>((0 << 9) | (1 << 5) | 1), 0};  // 1980-01-01, the DOS epoch
  }
  // The year has seven bits, so later years are held at 1980 + 127 = 2107 instead of spilling out
  // of the word.
  const int year = std::min(t.tm_year - 80, 127);
  return {static_cast<uint16_t>((year << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday),
          static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2))};
}

time_t FromDosTime(DosFileTime ft) {
  struct tm t = {};
  t.tm_year = ((ft.date >> 9) & 0x7F) + 80;
  t.tm_mon = ((ft.date >> 5) & 0x0F) - 1;
  t.tm_mday = ft.date & 0x1F;
  t.tm_hour = (ft.time >> 11) & 0x1F;
  t.tm_min = (ft.time >> 5) & 0x3F;
  t.tm_sec = (ft.time & 0x1F) * 2;
  // A DOS time does not say whether summer time applied; -1 leaves that for mktime to work out
  // from the date.
  t.tm_isdst = -1;
  return mktime(&t);
}

// Derives DOS bits from what the host has: the owner's write permission stands for read-only and a
// leading dot in the host name for hidden. Files get the archive bit every time, and the system
// bit is not reported.
uint16_t AttributesOf(const struct stat& st, std::string_view host_name) {
  uint16_t a = 0;
  if (S_ISDIR(st.st_mode)) {
    a |= kAttributeDirectory;
  } else {
    a |= kAttributeArchive;
  }
  if ((st.st_mode & S_IWUSR) == 0) {
    a |= kAttributeReadOnly;
  }
  if (!host_name.empty() && host_name[0] == '.') {
    a |= kAttributeHidden;
  }
  return a;
}

// The part after the last slash, or the whole text when there is none.
std::string_view BaseName(std::string_view host) {
  const size_t slash = host.rfind('/');
  return slash == std::string_view::npos ? host : host.substr(slash + 1);
}

// The host path of `host` with its last name as DOS creates it (upper case).
std::string CreatedName(const std::string& host, const std::string& dos_name) {
  return host.substr(0, host.rfind('/') + 1) + UpperAscii(dos_name);
}

// What DOS's delete allows: a file (no directory) that is not read-only.
bool MayDelete(const std::string& host) {
  struct stat st;
  return ::lstat(host.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) != 0;
}

// CopyData: the most the kernel copies in one call, and the block of a copy through the program.
constexpr size_t kCopyChunk = size_t{1} << 30;
constexpr size_t kCopyBlock = size_t{1} << 20;

// Names tried by CreateUnique before it gives up: a directory never holds that many partial files.
constexpr int kUniqueAttempts = 4096;

}  // namespace

// Fills `config` from the settings in a fixed order: drives first, because the boot drive, current
// directory and program path are checked against the drives that are mapped. The first bad setting
// puts a message in `error` and ends the call with false; `config` is then only partly filled and
// must not be used.
bool LoadHostDosConfig(const EnvironmentLookup& env, bool terminal_utf8, HostDosConfig& config,
                       std::string& error) {
  config = {};
  // An unset setting gives nothing and takes its default; one that is set but empty is still a
  // value and goes through the checks.
  auto setting = [&env](const char* name) -> std::optional<std::string> {
    const char* value = env(name);
    if (value == nullptr) {
      return std::nullopt;
    }
    return std::string(value);
  };
  auto bad = [&error](const char* name, const std::string& value, const char* why) {
    error = std::string(name) + "=" + Shown(value) + ": " + why;
    return false;
  };

  // Drives.
  if (auto drives = setting("PELLIX_DOS_DRIVES")) {
    // Entries are split at ";", and empty ones are skipped, so "A=/a;;C=/c;" maps two drives. Only
    // the first "=" of an entry divides it, so a host directory may have "=" in its name.
    std::string_view rest = *drives;
    bool any = false;
    while (!rest.empty()) {
      const size_t semicolon = rest.find(';');
      const std::string_view pair = rest.substr(0, semicolon);
      rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
      if (pair.empty()) {
        continue;
      }
      const size_t equals = pair.find('=');
      int drive = 0;
      if (equals == std::string_view::npos || !ParseDriveLetter(pair.substr(0, equals), drive)) {
        return bad("PELLIX_DOS_DRIVES", *drives, "each entry must be LETTER=HOSTDIR");
      }
      const std::string dir(pair.substr(equals + 1));
      if (dir.empty() || !IsHostDirectory(dir)) {
        return bad("PELLIX_DOS_DRIVES", *drives, ("not a host directory: " + Shown(dir)).c_str());
      }
      if (!config.roots[drive].empty()) {
        return bad("PELLIX_DOS_DRIVES", *drives, "a drive letter is mapped twice");
      }
      // Stored in canonical form, which Inside needs for its comparison with link targets.
      config.roots[drive] = Canonical(dir);
      any = true;
    }
    if (!any) {
      return bad("PELLIX_DOS_DRIVES", *drives, "no drive is mapped");
    }
  } else {
    // Without the setting there is a single drive, C, on the host's current directory.
    config.roots[2] = Canonical(".");
    if (config.roots[2].empty()) {
      error = "PELLIX_DOS_DRIVES is not set and the current directory cannot be read";
      return false;
    }
  }
  // `highest` is the number of drives up to the last mapped one, and `first` the lowest mapped
  // drive: with B and G mapped they are 7 and 1.
  int highest = 0;
  int first = -1;
  for (int d = 0; d < kDriveCount; ++d) {
    if (!config.roots[d].empty()) {
      highest = d + 1;
      first = first < 0 ? d : first;
    }
  }

  // Boot drive.
  config.boot_drive = !config.roots[2].empty() ? 2 : first;
  // Replaces the default chosen above, which is C when it is mapped and the lowest mapped drive
  // otherwise.
  if (auto boot = setting("PELLIX_DOS_BOOT")) {
    int drive = 0;
    if (!ParseDriveLetter(*boot, drive) || config.roots[drive].empty()) {
      return bad("PELLIX_DOS_BOOT", *boot, "must be the letter of a mapped drive");
    }
    config.boot_drive = drive;
  }
  const std::string boot_root = std::string(1, static_cast<char>('A' + config.boot_drive)) + ":\\";

  // Current directory and program path: DOS full paths.
  auto full_dos_path = [&config](const std::string& path) {
    return path.size() >= 3 && IsAsciiLetter(ByteOf(path[0])) && path[1] == ':' &&
           (path[2] == '\\' || path[2] == '/') && !config.roots[AsciiUpper(path[0]) - 'A'].empty();
  };
  config.current_directory = setting("PELLIX_DOS_CWD").value_or(boot_root);
  if (!full_dos_path(config.current_directory)) {
    return bad("PELLIX_DOS_CWD", config.current_directory,
               "must be a full DOS path on a mapped drive, such as C:\\TOOLS");
  }
  config.program_path = setting("PELLIX_DOS_PROGRAM").value_or(boot_root + "INSTALL.EXE");
  if (!full_dos_path(config.program_path) || config.program_path.find(' ') != std::string::npos) {
    return bad("PELLIX_DOS_PROGRAM", config.program_path,
               "must be a full DOS path on a mapped drive, such as A:\\INSTALL.EXE");
  }

  // Version.
  if (auto version = setting("PELLIX_DOS_VERSION")) {
    // The parts on each side of the dot are numbers of their own, so "6.2" means minor version 2,
    // not 20.
    const size_t dot = version->find('.');
    int major = 0;
    int minor = 0;
    if (dot == std::string::npos || !ParseNumber(version->substr(0, dot), 1, 99, major) ||
        !ParseNumber(version->substr(dot + 1), 0, 99, minor)) {
      return bad("PELLIX_DOS_VERSION", *version, "must be major.minor, such as 6.22");
    }
    config.version = {static_cast<uint8_t>(major), static_cast<uint8_t>(minor)};
  }

  // Logical drives.
  config.logical_drives = std::max(highest, kDefaultLastDrive);
  if (auto last = setting("PELLIX_DOS_LASTDRIVE")) {
    if (!ParseNumber(*last, 1, kDriveCount, config.logical_drives)) {
      return bad("PELLIX_DOS_LASTDRIVE", *last, "must be a number of drives from 1 to 26");
    }
  }

  // Console.
  config.console_utf8 = terminal_utf8;
  if (auto console = setting("PELLIX_DOS_CONSOLE")) {
    if (*console == "utf8") {
      config.console_utf8 = true;
    } else if (*console == "sjis") {
      config.console_utf8 = false;
    } else {
      return bad("PELLIX_DOS_CONSOLE", *console, "must be sjis or utf8");
    }
  }
  return true;
}

// The drive test captures `this` and reads config_ each time it is called, so it is tied to this
// object's address. It also checks the range, which lets callers ask about a number that is no
// drive at all.
HostDos::HostDos(const HostDosConfig& config)
    : config_(config),
      directories_(
          [this](int d) { return d >= 0 && d < kDriveCount && !config_.roots[d].empty(); }),
      console_(config.console_utf8) {}

// Closes whatever descriptors the program left open.
HostDos::~HostDos() {
  for (const auto& [handle, fd] : files_) {
    ::close(fd);
  }
}

// The way to get a working machine: it gives null and a message when the starting directory cannot
// be resolved to an existing host directory. Otherwise the current drive and that drive's current
// directory are set from it.
std::unique_ptr<HostDos> HostDos::Create(const HostDosConfig& config, std::string& error) {
  InstallEndingSignals();
  std::unique_ptr<HostDos> dos(new HostDos(config));
  // The low 20 bits of the process id start the serials, so installers running side by side tend
  // to try different names. A clash is still settled by the exclusive open in CreateUnique.
  dos->next_unique_ = static_cast<uint32_t>(::getpid()) & 0xFFFFF;
  DosPath cwd;
  std::string host;
  bool exists = false;
  if (dos->directories_.Resolve(config.current_directory, cwd) != DosError::kNone ||
      dos->MapPath(cwd, false, host, exists) != DosError::kNone || !IsHostDirectory(host)) {
    error = "PELLIX_DOS_CWD=" + Shown(config.current_directory) + ": no such directory";
    return nullptr;
  }
  dos->directories_.set_current_names(cwd.drive, cwd.names);
  dos->directories_.set_current_drive(cwd.drive);
  return dos;
}

// Whether a canonical host path is the drive's root or lies below it. A matching prefix is not
// enough: with the root /srv/c, the path /srv/cd/x has "d" where a slash must follow, and is
// outside. A root of "/" ends in its own slash, which the last test allows for.
bool HostDos::Inside(int drive, const std::string& host) const {
  const std::string& root = config_.roots[drive];
  return host == root || (host.size() > root.size() && host.compare(0, root.size(), root) == 0 &&
                          (root.back() == '/' || host[root.size()] == '/'));
}

// Looks a name up in the cached listing of a host directory, reading the directory on first use.
// Null means no such entry or an unreadable directory. The pointer leads into the cache, so copy
// the name before anything changes the listings.
const std::string* HostDos::FindCaseFree(const std::string& directory, const std::string& name) {
  auto it = listings_.find(directory);
  if (it == listings_.end()) {
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) {
      return nullptr;
    }
    Listing listing;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view entry_name = entry->d_name;
      if (entry_name != "." && entry_name != "..") {
        // Host names that differ only in case share one key, and the lookup gives the one that was
        // read first.
        listing[UpperAscii(entry_name)].emplace_back(entry_name);
      }
    }
    ::closedir(dir);
    it = listings_.emplace(directory, std::move(listing)).first;
  }
  const auto found = it->second.find(UpperAscii(name));
  return found == it->second.end() ? nullptr : &found->second.front();
}

// Updates a listing that is already cached. A directory without one needs nothing, as its next
// lookup reads it from disk. The duplicate test matters when a replaced file keeps its name.
void HostDos::NoteAdded(const std::string& host) {
  const size_t slash = host.rfind('/');
  auto it = listings_.find(host.substr(0, slash));
  if (it != listings_.end()) {
    const std::string name = host.substr(slash + 1);
    std::vector<std::string>& names = it->second[UpperAscii(name)];
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
}

void HostDos::NoteRemoved(const std::string& host) {
  const size_t slash = host.rfind('/');
  auto it = listings_.find(host.substr(0, slash));
  if (it != listings_.end()) {
    const std::string name = host.substr(slash + 1);
    const auto names = it->second.find(UpperAscii(name));
    if (names != it->second.end()) {
      std::erase(names->second, name);
      // The key has to go with its last name, because FindCaseFree calls front() on whatever list
      // it finds.
      if (names->second.empty()) {
        it->second.erase(names);
      }
    }
  }
}

// Walks a normalised DOS path down from the drive's root and gives the host path. With
// `may_be_missing`, the last name need not exist: `exists` becomes false and `host` gets the name
// in upper case. A missing directory on the way is kPathNotFound, while a missing last name is
// kFileNotFound.
DosError HostDos::MapPath(const DosPath& path, bool may_be_missing, std::string& host, bool& exists,
                          struct stat* found_stat) {
  std::string current = config_.roots[path.drive];
  exists = true;
  // The directory the path's last name is in, when it has been resolved before.
  std::string key(1, static_cast<char>('A' + path.drive));
  size_t first = 0;
  if (path.names.size() > 1) {
    std::string parent = key;
    for (size_t i = 0; i + 1 < path.names.size(); ++i) {
      parent += '\\' + path.names[i];
    }
    // A hit skips the walk and its checks down to the last name's directory. For C:\A\B\X the key
    // is "C\A\B", and only X is looked up on the host.
    if (const auto known = resolved_.find(parent); known != resolved_.end()) {
      current = known->second;
      first = path.names.size() - 1;
    }
  }
  for (size_t i = first; i < path.names.size(); ++i) {
    const std::string& name = path.names[i];
    const bool last = i + 1 == path.names.size();
    // The name as written first; only then an entry that differs from it in case.
    std::string next = current + "/" + name;
    struct stat st;
    // lstat does not follow links, so a link shows up as one and can be tested below.
    if (::lstat(next.c_str(), &st) != 0) {
      const std::string* found = FindCaseFree(current, name);
      if (found == nullptr) {
        if (last && may_be_missing) {
          host = current + "/" + UpperAscii(name);
          exists = false;
          return DosError::kNone;
        }
        return last ? DosError::kFileNotFound : DosError::kPathNotFound;
      }
      next = current + "/" + *found;
      // The name came from a listing that may be out of date, so the entry is looked up again on
      // disk.
      if (::lstat(next.c_str(), &st) != 0) {
        return DosError::kPathNotFound;
      }
    }
    if (S_ISLNK(st.st_mode)) {
      // A link is followed only while it stays inside the drive.
      const std::string target = Canonical(next);
      // The stat follows the link, so from here on `st` describes what it points to. A dangling
      // link, or one that leaves the drive, is refused.
      if (target.empty() || !Inside(path.drive, target) || ::stat(next.c_str(), &st) != 0) {
        return DosError::kAccessDenied;
      }
    }
    if (!last && !S_ISDIR(st.st_mode)) {
      return DosError::kPathNotFound;
    }
    current = std::move(next);
    // Only directories on the way are remembered, not the last name, so deleting or replacing a
    // file leaves resolved_ correct.
    if (!last) {
      key += '\\' + name;
      resolved_.emplace(key, current);
    }
    if (last && found_stat != nullptr) {
      *found_stat = st;
    }
  }
  // A bare root never enters the loop, so its details are fetched here.
  if (path.names.empty() && found_stat != nullptr && ::stat(current.c_str(), found_stat) != 0) {
    return DosError::kPathNotFound;
  }
  host = std::move(current);
  return DosError::kNone;
}

// For a single path as the program wrote it: made absolute with the current directories, then
// mapped to the host. Calls that need the drive or the names themselves use the two steps
// directly.
DosError HostDos::ToHost(std::string_view dos_path, bool may_be_missing, std::string& host,
                         bool& exists, struct stat* found_stat) {
  DosPath path;
  if (const DosError e = directories_.Resolve(dos_path, path); e != DosError::kNone) {
    return e;
  }
  return MapPath(path, may_be_missing, host, exists, found_stat);
}

// Writing allows a missing file and creates it in upper case; an existing one is emptied. The
// handle is a number of this machine's own, not the host descriptor, and stays valid until Close.
DosError HostDos::Open(std::string_view path, OpenMode mode, FileHandle& handle) {
  std::string host;
  bool exists = false;
  if (const DosError e = ToHost(path, mode == OpenMode::kWrite, host, exists);
      e != DosError::kNone) {
    return e;
  }
  int fd = -1;
  if (mode == OpenMode::kRead) {
    fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  } else {
    if (!exists) {
      // O_EXCL makes the open fail if an entry has appeared under this name since MapPath looked,
      // so such a file is not opened by mistake.
      fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        NoteAdded(host);
      }
    } else {
      struct stat st;
      // Read-only is the owner's write permission, whoever runs the program.
      if (::stat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || (st.st_mode & S_IWUSR) == 0) {
        return DosError::kAccessDenied;
      }
      fd = ::open(host.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    }
  }
  if (fd < 0) {
    return errno == ENOENT ? DosError::kFileNotFound : DosError::kAccessDenied;
  }
  struct stat st;
  // The host lets a directory be opened for reading, so it has to be turned away here.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return DosError::kAccessDenied;
  }
  handle = next_handle_++;
  files_[handle] = fd;
  return DosError::kNone;
}

DosError HostDos::Read(FileHandle handle, void* buffer, size_t count, size_t& got) {
  got = 0;
  auto it = files_.find(handle);
  if (it == files_.end()) {
    return DosError::kInvalidHandle;
  }
  // One host read, repeated only when a signal cut it off. It may give fewer bytes than asked
  // before the end of the file; 0 marks the end.
  for (;;) {
    const ssize_t n = ::read(it->second, buffer, count);
    if (n >= 0) {
      got = static_cast<size_t>(n);
      return DosError::kNone;
    }
    if (errno != EINTR) {
      return DosError::kReadFault;
    }
  }
}

// Goes on after partial writes, so a short count with kNone means a full disk. If 8192 bytes are
// asked for and space ends after 4096, `written` is 4096 and the caller must compare it with the
// count.
DosError HostDos::Write(FileHandle handle, const void* data, size_t count, size_t& written) {
  written = 0;
  auto it = files_.find(handle);
  if (it == files_.end()) {
    return DosError::kInvalidHandle;
  }
  const char* bytes = static_cast<const char*>(data);
  while (written < count) {
    const ssize_t n = ::write(it->second, bytes + written, count - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == ENOSPC) {
      return DosError::kNone;  // a full disk: fewer bytes written
    } else {
      return DosError::kWriteFault;
    }
  }
  return DosError::kNone;
}

DosError HostDos::Close(FileHandle handle) {
  auto it = files_.find(handle);
  if (it == files_.end()) {
    return DosError::kInvalidHandle;
  }
  // The host may report a delayed write error only at this point, so callers have to look at the
  // result. The handle is gone either way.
  const int r = ::close(it->second);
  files_.erase(it);
  return r == 0 ? DosError::kNone : DosError::kWriteFault;
}

DosError HostDos::CopyData(FileHandle in, FileHandle out, char* buffer, size_t size) {
  auto source = files_.find(in);
  auto target = files_.find(out);
  if (source == files_.end() || target == files_.end()) {
    return DosError::kInvalidHandle;
  }
  // The kernel copies from file to file; where it cannot, large blocks go through the program.
  for (;;) {
    const ssize_t n =
        ::copy_file_range(source->second, nullptr, target->second, nullptr, kCopyChunk, 0);
    if (n > 0) {
      continue;
    }
    if (n == 0) {
      return DosError::kNone;
    }
    if (errno == EINTR) {
      continue;
    }
    // These four errors mean that the kernel cannot copy between this pair of files; other errors
    // are real failures and end the copy.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      return errno == EIO ? DosError::kReadFault : DosError::kWriteFault;
    }
    break;
  }
  if (copy_block_ == nullptr) {
    // Allocated when first needed and kept for later copies. The nothrow form gives null on
    // failure, which selects the caller's smaller buffer.
    copy_block_.reset(new (std::nothrow) char[kCopyBlock]);
  }
  // Without the large block, the DOS loop on the caller's buffer.
  return copy_block_ != nullptr ? DosServices::CopyData(in, out, copy_block_.get(), kCopyBlock)
                                : DosServices::CopyData(in, out, buffer, size);
}

DosError HostDos::Delete(std::string_view path) {
  std::string host;
  bool exists = false;
  if (const DosError e = ToHost(path, false, host, exists); e != DosError::kNone) {
    return e;
  }
  if (!MayDelete(host)) {
    return DosError::kAccessDenied;
  }
  EndingSignalsBlocked blocked;
  if (::unlink(host.c_str()) != 0) {
    return DosError::kAccessDenied;
  }
  NoteRemoved(host);
  ForgetPartialFile(host.c_str());
  return DosError::kNone;
}

// Both paths are mapped before anything changes. The host's rename would silently overwrite a
// file, so an existing target is refused first, as DOS does.
DosError HostDos::Rename(std::string_view from, std::string_view to) {
  DosPath source, target;
  if (const DosError e = directories_.Resolve(from, source); e != DosError::kNone) {
    return e;
  }
  if (const DosError e = directories_.Resolve(to, target); e != DosError::kNone) {
    return e;
  }
  if (source.drive != target.drive) {
    return DosError::kAccessDenied;  // DOS renames within one drive only
  }
  std::string host_from, host_to;
  bool exists = false;
  if (const DosError e = MapPath(source, false, host_from, exists); e != DosError::kNone) {
    return e;
  }
  if (const DosError e = MapPath(target, true, host_to, exists); e != DosError::kNone) {
    return e;
  }
  // `exists` now speaks of the target, since the second MapPath set it again. A target that is a
  // root counts as existing, and so does one that differs from the source only in case.
  if (exists || source.names.empty()) {
    return DosError::kAccessDenied;
  }
  EndingSignalsBlocked blocked;
  if (::rename(host_from.c_str(), host_to.c_str()) != 0) {
    return DosError::kAccessDenied;
  }
  // What was renamed may be a directory, with everything known below it.
  listings_.clear();
  resolved_.clear();
  ForgetPartialFile(host_from.c_str());
  return DosError::kNone;
}

// Tries serial names until one is free and opens it for writing. The file is registered as partial
// while it is unfinished; Delete, Rename and Replace drop that entry when the name goes away.
DosError HostDos::CreateUnique(std::string_view directory, std::string& path, FileHandle& handle) {
  DosPath where;
  if (const DosError e = directories_.Resolve(directory, where); e != DosError::kNone) {
    return e;
  }
  std::string host_directory;
  bool exists = false;
  struct stat st;
  if (MapPath(where, false, host_directory, exists, &st) != DosError::kNone ||
      !S_ISDIR(st.st_mode)) {
    return DosError::kPathNotFound;
  }
  where.names.emplace_back();
  for (int attempt = 0; attempt < kUniqueAttempts; ++attempt) {
    where.names.back() = UniqueFileName(next_unique_++ & 0xFFFFF);
    const std::string host = host_directory + "/" + where.names.back();
    // The lookup in the listing catches names that differ only in case, which the exclusive open
    // would not notice on a host that tells cases apart.
    if (::lstat(host.c_str(), &st) == 0 || FindCaseFree(host_directory, where.names.back())) {
      continue;  // a name the directory holds, in any case
    }
    // Made new, never through an existing entry or a link planted at the name.
    EndingSignalsBlocked blocked;
    const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      // Another process took the name after the test, so the next serial is tried.
      if (errno == EEXIST) {
        continue;
      }
      return errno == ENOENT ? DosError::kPathNotFound : DosError::kAccessDenied;
    }
    // A file that cannot be registered is closed and removed again, so that no unregistered
    // partial file stays behind.
    if (!RegisterPartialFile(host.c_str())) {
      ::close(fd);
      ::unlink(host.c_str());
      return DosError::kAccessDenied;
    }
    NoteAdded(host);
    handle = next_handle_++;
    files_[handle] = fd;
    path = FormatDosPath(where);
    return DosError::kNone;
  }
  return DosError::kFileExists;
}

// Works in two stages: first all the paths are resolved and mapped and the source is found, then
// the files change. The final step is a host rename, which swaps the new file in at once where
// both names are the same.
DosError HostDos::Replace(std::string_view replacement, std::string_view target,
                          std::optional<std::string_view> backup) {
  DosPath source, destination, saved;
  if (const DosError e = directories_.Resolve(replacement, source); e != DosError::kNone) {
    return e;
  }
  if (const DosError e = directories_.Resolve(target, destination); e != DosError::kNone) {
    return e;
  }
  if (backup) {
    if (const DosError e = directories_.Resolve(*backup, saved); e != DosError::kNone) {
      return e;
    }
  }
  if (source.names.empty() || destination.names.empty() || source.drive != destination.drive ||
      (backup && (saved.names.empty() || saved.drive != destination.drive))) {
    return DosError::kAccessDenied;  // DOS renames within one drive only
  }
  std::string host_from, host_to, host_backup;
  bool exists = false;
  bool had_old = false;
  if (const DosError e = MapPath(source, false, host_from, exists); e != DosError::kNone) {
    return e;
  }
  if (const DosError e = MapPath(destination, true, host_to, had_old); e != DosError::kNone) {
    return e;
  }
  // The new file has the name DOS creates, unless the host holds that name as another entry.
  std::string host_new = CreatedName(host_to, destination.names.back());
  struct stat st;
  // For C:\README.TXT held as readme.txt, the new file becomes README.TXT and the old entry is
  // removed below. If the host holds both spellings, the one MapPath found is replaced and the
  // other is left alone.
  if (had_old && host_new != host_to && ::lstat(host_new.c_str(), &st) == 0) {
    host_new = host_to;
  }
  if (backup) {
    if (const DosError e = MapPath(saved, true, host_backup, exists); e != DosError::kNone) {
      return e;
    }
    if (exists) {
      // link does not overwrite an existing name, so the older backup has to go before the new one
      // is made.
      if (!MayDelete(host_backup) || ::unlink(host_backup.c_str()) != 0) {
        return DosError::kAccessDenied;
      }
      NoteRemoved(host_backup);
      // The deleted backup's spelling goes with it: old.bak gives way to OLD.BAK, as if the name
      // had been missing from the start.
      host_backup = CreatedName(host_backup, saved.names.back());
    }
  } else if (had_old && !MayDelete(host_to)) {
    return DosError::kAccessDenied;
  }
  EndingSignalsBlocked blocked;
  // The old file gets its backup name as a second link first, so that the target's name always
  // holds the old or the new file; where the host has no links, it is moved there.
  bool moved = false;
  // `moved` records which way was taken, because undoing differs: a move is renamed back, while a
  // second link is just removed.
  if (backup && had_old && ::link(host_to.c_str(), host_backup.c_str()) != 0) {
    if (::rename(host_to.c_str(), host_backup.c_str()) != 0) {
      return DosError::kAccessDenied;
    }
    moved = true;
  }
  if (::rename(host_from.c_str(), host_new.c_str()) != 0) {
    if (moved) {
      ::rename(host_backup.c_str(), host_to.c_str());
    } else if (backup && had_old) {
      ::unlink(host_backup.c_str());
    }
    return DosError::kAccessDenied;
  }
  if (backup && had_old) {
    NoteAdded(host_backup);
  }
  // If the old file was linked and the new one has the same host name, the rename has already
  // replaced it and there is nothing to remove.
  if (moved || (had_old && host_new != host_to)) {
    if (!moved) {
      ::unlink(host_to.c_str());  // the old entry under its other-case host name
    }
    NoteRemoved(host_to);
  }
  // Removals are noted before the addition: after a move, host_to and host_new can be the same
  // name, which must end up in the listing.
  NoteRemoved(host_from);
  NoteAdded(host_new);
  ForgetPartialFile(host_from.c_str());
  return DosError::kNone;
}

DosError HostDos::GetAttributes(std::string_view path, uint16_t& attributes) {
  std::string host;
  bool exists = false;
  struct stat st;
  if (const DosError e = ToHost(path, false, host, exists, &st); e != DosError::kNone) {
    return e;
  }
  // For a link, the mode is that of the file it points to, but hidden goes by the link's own name.
  attributes = AttributesOf(st, BaseName(host));
  return DosError::kNone;
}

DosError HostDos::SetAttributes(std::string_view path, uint16_t attributes) {
  std::string host;
  bool exists = false;
  struct stat st;
  if (const DosError e = ToHost(path, false, host, exists, &st); e != DosError::kNone) {
    return e;
  }
  if (S_ISDIR(st.st_mode)) {
    return DosError::kAccessDenied;
  }
  // Only read-only has a host form; the other bits are kept as the host name says.
  const mode_t before = st.st_mode & 07777;
  // Setting read-only turns 0644 into 0444, and clearing it gives 0644 back; the permissions of
  // group and others stay as they are.
  const mode_t mode =
      (attributes & kAttributeReadOnly) != 0 ? (before & ~S_IWUSR) : (before | S_IWUSR);
  // An unchanged mode skips chmod, which the host allows only to the file's owner, so asking for
  // what is already set succeeds.
  return mode == before || ::chmod(host.c_str(), mode) == 0 ? DosError::kNone
                                                            : DosError::kAccessDenied;
}

DosError HostDos::GetFileTime(FileHandle handle, DosFileTime& time) {
  auto it = files_.find(handle);
  struct stat st;
  if (it == files_.end() || ::fstat(it->second, &st) != 0) {
    return DosError::kInvalidHandle;
  }
  time = ToDosTime(st.st_mtime);
  return DosError::kNone;
}

// Sets the modification time through the open handle and leaves the access time alone. It has to
// come after the last write to the file, since a later write would set the time anew.
DosError HostDos::SetFileTime(FileHandle handle, DosFileTime time) {
  auto it = files_.find(handle);
  if (it == files_.end()) {
    return DosError::kInvalidHandle;
  }
  const struct timespec times[2] = {{0, UTIME_OMIT}, {FromDosTime(time), 0}};
  return ::futimens(it->second, times) == 0 ? DosError::kNone : DosError::kAccessDenied;
}

// Collects all the matches at once, and FindNext then walks that list. Files created or deleted
// during the walk therefore do not change what it returns.
DosError HostDos::FindFirst(std::string_view search, uint16_t attributes, FindState& state) {
  state = {};
  DosPath path;
  std::string pattern;
  if (const DosError e = directories_.ResolveSearch(search, path, pattern); e != DosError::kNone) {
    return e;
  }
  std::string host;
  bool exists = false;
  if (MapPath(path, false, host, exists) != DosError::kNone || !IsHostDirectory(host)) {
    return DosError::kPathNotFound;
  }
  if (DIR* dir = ::opendir(host.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") {
        continue;
      }
      const std::string full = host + "/" + name;
      struct stat st;
      if (::lstat(full.c_str(), &st) != 0) {
        continue;
      }
      if (S_ISLNK(st.st_mode)) {
        const std::string target = Canonical(full);
        // The same rule as in MapPath, but here a link that leaves the drive or leads nowhere is
        // left out instead of reported as an error.
        if (target.empty() || !Inside(path.drive, target) || ::stat(full.c_str(), &st) != 0) {
          continue;
        }
      }
      // Sockets, devices and pipes have no DOS form.
      if (!(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        continue;
      }
      const uint16_t a = AttributesOf(st, name);
      if (!SearchAccepts(pattern, attributes, name, a)) {
        continue;
      }
      // The size field has 32 bits, so a file of 5 GiB is reported as 4294967295 bytes instead of
      // a wrapped, much smaller number.
      state.matches.push_back({name, a, ToDosTime(st.st_mtime),
                               static_cast<uint32_t>(std::min<off_t>(st.st_size, UINT32_MAX))});
    }
    ::closedir(dir);
  }
  // Host directories have no order of their own: matches come sorted by name.
  std::sort(state.matches.begin(), state.matches.end(), [](const FindEntry& a, const FindEntry& b) {
    // Names that differ only in case compare as equal and may come in either order.
    return UpperAscii(a.name) < UpperAscii(b.name);
  });
  return state.matches.empty() ? DosError::kNoMoreFiles : DosError::kNone;
}

// Creates one level: MapPath answers kPathNotFound when the parent is missing. A root, or a name
// that exists as a file or directory, is refused, and the new directory gets an upper-case host
// name.
DosError HostDos::MakeDirectory(std::string_view path) {
  std::string host;
  bool exists = false;
  DosPath dos_path;
  if (const DosError e = directories_.Resolve(path, dos_path); e != DosError::kNone) {
    return e;
  }
  if (dos_path.names.empty()) {
    return DosError::kAccessDenied;
  }
  if (const DosError e = MapPath(dos_path, true, host, exists); e != DosError::kNone) {
    return e;
  }
  if (exists) {
    return DosError::kAccessDenied;
  }
  if (::mkdir(host.c_str(), 0777) != 0) {
    return DosError::kAccessDenied;
  }
  NoteAdded(host);
  return DosError::kNone;
}

DosError HostDos::ChangeDirectory(std::string_view path) {
  DosPath dos_path;
  if (const DosError e = directories_.Resolve(path, dos_path); e != DosError::kNone) {
    return e;
  }
  std::string host;
  bool exists = false;
  if (MapPath(dos_path, false, host, exists) != DosError::kNone || !IsHostDirectory(host)) {
    return DosError::kPathNotFound;
  }
  // Sets the directory of the path's own drive and leaves the current drive as it is, as DOS does.
  directories_.set_current_names(dos_path.drive, dos_path.names);
  return DosError::kNone;
}

// The nothrow form gives null when memory runs out; the block's bytes are not initialised.
std::unique_ptr<char[]> HostDos::Allocate(size_t bytes) {
  return std::unique_ptr<char[]>(new (std::nothrow) char[bytes]);
}

// Runs the program in a child process and waits for it. A status alone could not tell a failed
// start from a program that ends with 127 itself, so a failed start is reported separately,
// through a pipe.
int HostDos::StartProgram(const std::string& program, const std::vector<std::string>& args) {
  // What has been written so far comes before the program's output; the program gets the
  // terminal as it was (the next key puts it back in raw mode).
  console_.Flush();
  HostConsole::RestoreTerminal();
  listings_.clear();  // the program may change any directory
  resolved_.clear();
  std::string host;
  bool exists = false;
  if (ToHost(program, false, host, exists) != DosError::kNone) {
    return kProgramNotRun;
  }
  // The words are handed over as they are: no shell sees them.
  std::vector<std::string> words = args;
  // argv points into `words`, so `words` must not change or go away before the exec.
  std::vector<char*> argv;
  for (std::string& w : words) {
    argv.push_back(w.data());
  }
  argv.push_back(nullptr);
  // The child reports a failed exec through a pipe that a successful exec closes.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    return kProgramNotRun;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return kProgramNotRun;
  }
  if (child == 0) {
    ::close(report[0]);
    RestoreSignalsForChild();
    ::execv(host.c_str(), argv.data());
    // Saved at once, because the write may change errno. _exit then ends the child without running
    // the exit handlers and destructors that belong to the parent.
    const int error = errno;
    [[maybe_unused]] const ssize_t ignored = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int error = 0;
  ssize_t n = 0;
  do {
    // Waits until the exec has succeeded or failed. The parent's copy of the write end is already
    // closed; left open, it would keep this read from ever seeing the end of the pipe.
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  int status = 0;
  // The child is collected before `n` is judged, so that a failed start leaves no dead process
  // behind.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      return kProgramNotRun;
    }
  }
  if (n > 0) {
    return kProgramNotRun;
  }
  // A program killed by a signal counts as not run.
  return WIFEXITED(status) ? WEXITSTATUS(status) : kProgramNotRun;
}

std::optional<std::string> HostDos::GetEnvironment(std::string_view name) {
  // The copy into a string supplies the ending zero that getenv needs and a view may lack.
  const char* value = ::getenv(std::string(name).c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

}  // namespace pellix::installer
