/*
 * Builds three operations out of the class's other calls: copying between open files, replacing a
 * file and running a program by name. The first two are virtual, so a machine can take them as
 * they are or put its own in their place. Running a program settles on one file with an extension,
 * then passes it, or the command interpreter for a batch file, to StartProgram.
 */
#include "installer/dos/dos_services.h"

#include "installer/dos/sjis.h"

namespace pellix::installer {

namespace {

// The extension of the last name of a path, in upper case; `has_dot` tells whether the name
// has a "." at all.
std::string Extension(std::string_view path, bool& has_dot) {
  // Finds where the last name starts, so that a dot in a directory name does not count: C:\A.B\RUN
  // has no extension.
  size_t start = 0;
  for (const char separator : {'\\', '/', ':'}) {
    const size_t at = FindLastSingleByte(path, separator);
    if (at != std::string_view::npos && at + 1 > start) {
      start = at + 1;
    }
  }
  const std::string_view name = path.substr(start);
  const size_t dot = FindLastSingleByte(name, '.');
  has_dot = dot != std::string_view::npos;
  return has_dot ? UpperAscii(name.substr(dot + 1)) : std::string();
}

}  // namespace

DosError DosServices::CopyData(FileHandle in, FileHandle out, char* buffer, size_t size) {
  for (;;) {
    size_t got = 0;
    if (Read(in, buffer, size, got) != DosError::kNone) {
      return DosError::kReadFault;
    }
    if (got == 0) {
      return DosError::kNone;
    }
    size_t written = 0;
    if (Write(out, buffer, got, written) != DosError::kNone || written != got) {
      return DosError::kWriteFault;  // a write error or a full disk
    }
  }
}

DosError DosServices::Replace(std::string_view replacement, std::string_view target,
                              std::optional<std::string_view> backup) {
  uint16_t attributes = 0;
  const bool had_old = GetAttributes(target, attributes) == DosError::kNone;
  // Rename needs a free name, so the older backup goes first, then the target moves aside, then
  // the replacement comes in.
  if (backup) {
    Delete(*backup);  // there may be no older backup
    if (had_old) {
      if (const DosError e = Rename(target, *backup); e != DosError::kNone) {
        return e;
      }
    }
  } else if (had_old) {
    if (const DosError e = Delete(target); e != DosError::kNone) {
      return e;
    }
  }
  const DosError e = Rename(replacement, target);
  if (e != DosError::kNone && backup && had_old) {
    Rename(*backup, target);  // the old file goes back in its place
  }
  return e;
}

int DosServices::RunProgram(std::string_view program, const std::vector<std::string>& args) {
  std::string path(program);
  bool has_dot = false;
  std::string extension = Extension(path, has_dot);
  if (!has_dot) {
    bool found = false;
    // The first file found wins, so X.COM hides X.EXE and X.BAT; a directory of that name is
    // passed over.
    for (const char* candidate : {"COM", "EXE", "BAT"}) {
      uint16_t attributes = 0;
      if (GetAttributes(path + "." + candidate, attributes) == DosError::kNone &&
          (attributes & kAttributeDirectory) == 0) {
        path += std::string(".") + candidate;
        extension = candidate;
        found = true;
        break;
      }
    }
    if (!found) {
      return kProgramNotRun;
    }
  }
  std::vector<std::string> words = args;
  if (words.empty()) {
    words.push_back(path);
  } else {
    words[0] = path;
  }
  if (extension == "BAT") {
    const std::optional<std::string> interpreter = GetEnvironment("COMSPEC");
    if (!interpreter || interpreter->empty()) {
      return kProgramNotRun;
    }
    // SETUP with the argument /q and a SETUP.BAT becomes the interpreter, /c, SETUP.BAT, /q.
    words.insert(words.begin(), {*interpreter, "/c"});
    return StartProgram(*interpreter, words);
  }
  return StartProgram(path, words);
}

}  // namespace pellix::installer
