/*
 * Carries out a copy in three levels, from section to single file. CarryOutCopy settles the
 * destination and the confirmation, then expands each pattern and gives it to CopyPattern, which
 * lists the matches and calls CopyFile for each. False from either of the lower two ends the
 * section as CopyFailed, and the files copied up to then stay in place.
 */
#include "installer/copy.h"

#include <memory>
#include <string>

#include "installer/console_text.h"
#include "installer/dos/dos_path.h"
#include "installer/dos/sjis.h"
#include "installer/prompts.h"
#include "installer/target.h"

namespace pellix::installer {

bool CopyFile(DosServices& dos, std::string_view destination, std::string_view source) {
  const std::unique_ptr<char[]> buffer = dos.Allocate(kCopyBufferSize);
  if (buffer == nullptr) {
    return false;
  }
  uint16_t existing = 0;
  // An error here is taken to mean that there is no destination yet. The test comes before
  // anything is opened or created, so a refusal has nothing to undo.
  const bool replaces = dos.GetAttributes(destination, existing) == DosError::kNone;
  if (replaces && (existing & (kAttributeReadOnly | kAttributeDirectory)) != 0) {
    return false;  // a read-only file (or a directory) is not overwritten
  }
  FileHandle in = 0;
  if (dos.Open(source, OpenMode::kRead, in) != DosError::kNone) {
    return false;
  }
  // The copy is written under a fresh name in the destination directory until it is complete.
  std::string partial;
  FileHandle out = 0;
  if (dos.CreateUnique(DirectoryPart(destination), partial, out) != DosError::kNone) {
    dos.Close(in);
    return false;
  }
  uint16_t attributes = 0;
  DosFileTime time;
  // Failing to read the attributes or the time does not fail the copy, which then goes without
  // them. The time is read through the source handle and so has to come before its close.
  const bool has_attributes = dos.GetAttributes(source, attributes) == DosError::kNone;
  const bool has_time = dos.GetFileTime(in, time) == DosError::kNone;
  bool whole = dos.CopyData(in, out, buffer.get(), kCopyBufferSize) == DosError::kNone;
  dos.Close(in);
  if (dos.Close(out) != DosError::kNone) {
    whole = false;
  }
  // The time is set through a second handle once the written one is closed, because DOS stamps a
  // written file with the current time on close.
  if (whole && has_time) {
    FileHandle again = 0;
    whole = dos.Open(partial, OpenMode::kRead, again) == DosError::kNone &&
            dos.SetFileTime(again, time) == DosError::kNone;
    dos.Close(again);
  }
  // The complete copy takes the destination's place.
  if (whole) {
    whole = dos.Replace(partial, destination, std::nullopt) == DosError::kNone;
  }
  if (!whole) {
    dos.Delete(partial);
    return false;
  }
  // Comes last, since a read-only attribute set earlier could get in the way of the replacement;
  // its result does not change the outcome.
  if (has_attributes) {
    dos.SetAttributes(destination, static_cast<uint16_t>(attributes & ~kAttributeDirectory));
  }
  return true;
}

bool CopyPattern(DosServices& dos, std::string_view destination_path,
                 std::string_view pattern_path) {
  std::string destination;
  std::string pattern;
  if (dos.FullPath(destination_path, destination) != DosError::kNone ||
      dos.FullPath(pattern_path, pattern) != DosError::kNone) {
    return false;
  }
  FindState found;
  if (dos.FindFirst(pattern, 0, found) != DosError::kNone) {
    return false;  // a pattern that matches nothing is a copy error
  }
  // The destination is made only once there is something to copy.
  if (!DirectoryExists(dos, destination) && !MakeDirectoryPath(dos, destination)) {
    return false;
  }
  if (FindLastSingleByte(destination, '\\') != destination.size() - 1) {
    destination += '\\';
  }
  // This view points into pattern, which must stay unchanged while the loop runs. It keeps its
  // last backslash, so a found name is simply appended: C:\A\*.TXT and B.TXT give C:\A\B.TXT.
  const std::string_view source_directory = DirectoryPart(pattern);
  FindEntry entry;
  while (dos.FindNext(found, entry) == DosError::kNone) {
    const std::string target = destination + entry.name;
    WriteFormat(dos, Message::kCopyFileFormat, {target});
    if (!CopyFile(dos, target, std::string(source_directory) + entry.name)) {
      return false;
    }
  }
  return true;
}

ResultCode CarryOutCopy(Interpreter& run, const CopySection& copy) {
  DosServices& dos = run.dos();
  InstallVariables& variables = run.variables();
  char destination[kExpansionSize];
  const TargetChoice target{copy.drive,          copy.directory,          copy.path,
                            copy.drive_messages, copy.directory_messages, copy.not_found_messages,
                            variables.sdrv,      variables.sdir,          false};
  if (const ResultCode r = ChooseTarget(run, target, destination); r != ResultCode::Continue) {
    return r;
  }
  bool yes = false;
  if (const ResultCode r = Confirm(dos, variables, copy.confirm_messages, yes);
      r != ResultCode::Continue) {
    return r;
  }
  if (!yes) {
    return ResultCode::Aborted;
  }
  Write(dos, "\n");
  Write(dos, Message::kCopyStarted);
  for (int16_t i = 0; i < copy.file_count; ++i) {
    char pattern[kExpansionSize];
    Expand(variables, copy.files[i], pattern, sizeof pattern);  // errors show what was expanded
    if (run.options().verbose) {
      WriteFormat(dos, Message::kCopyPatternFormat, {pattern});
    }
    if (!CopyPattern(dos, destination, pattern)) {
      return ResultCode::CopyFailed;
    }
  }
  Write(dos, Format("%s\n", {Text(Message::kCopyFinished)}));
  return ResultCode::Continue;
}

}  // namespace pellix::installer
