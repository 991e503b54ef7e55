/*
 * Settles a section's drive and directory in rounds. Each round gets the drive, then the
 * directory, by prompt (mode 0) or by expanding the fixed text, stores both in the caller's
 * variables, and expands the path template. The variables are then set again from the finished
 * path, which is what the existence test looks at. A refused path starts another round or ends the
 * choice.
 */
#include "installer/target.h"

#include <cstring>

#include "installer/console_text.h"
#include "installer/dos/sjis.h"
#include "installer/prompts.h"

namespace pellix::installer {

namespace {

inline constexpr size_t kFixedDriveSize = 10;  // a fixed drive text, expanded

}  // namespace

// The target is const, but its reference members still let the variables be written; they keep the
// latest round's values even when the result is Aborted.
ResultCode ChooseTarget(Interpreter& run, const TargetChoice& target, char* resolved) {
  DosServices& dos = run.dos();
  InstallVariables& variables = run.variables();
  // On a second round the answers of the first are proposed.
  std::string drive_proposal = target.drive.text != nullptr ? target.drive.text : "";
  std::string directory_proposal = target.directory.text != nullptr ? target.directory.text : "";
  for (;;) {
    if (target.drive.mode == 0) {
      Write(dos, "\n");
      if (const ResultCode r = DrivePrompt(dos, variables, target.drive_messages,
                                           drive_proposal.c_str(), target.drive_variable);
          r != ResultCode::Continue) {
        return r;
      }
    } else {
      // Room for nine bytes and the NUL; a longer expansion comes back from Expand as SyntaxError.
      char fixed[kFixedDriveSize];
      if (const ResultCode r = Expand(variables, drive_proposal.c_str(), fixed, sizeof fixed);
          r != ResultCode::Continue) {
        return r;
      }
      // A fixed drive must name one.
      if (!IsAsciiLetter(ByteOf(fixed[0]))) {
        return ResultCode::SyntaxError;
      }
      target.drive_variable = static_cast<int16_t>(fixed[0] - 'A');
    }
    if (target.directory.mode == 0) {
      Write(dos, "\n");
      if (const ResultCode r =
              DirectoryPrompt(dos, variables, directory_proposal.c_str(), target.drive_variable,
                              target.directory_variable, target.directory_messages, resolved);
          r != ResultCode::Continue) {
        return r;
      }
    } else {
      char expanded[kExpansionSize];
      const ResultCode r = Expand(variables, directory_proposal.c_str(), expanded, sizeof expanded);
      if (r != ResultCode::Continue) {
        return r;
      }
      target.directory_variable = expanded;
    }
    // The template's errors are not reported: the text expanded so far is the path.
    Expand(variables, target.path.text != nullptr ? target.path.text : "", resolved,
           kExpansionSize);
    // The template decides in the end: "C:\TOOLS" sets the drive to 2 and the directory to
    // "\TOOLS", whatever was answered before.
    target.drive_variable = static_cast<int16_t>(ByteOf(resolved[0]) - 'A');
    target.directory_variable = std::strlen(resolved) > 2 ? resolved + 2 : "";
    if (target.show_resolved_path && run.options().verbose) {
      WriteFormat(dos, Message::kResolvedPathFormat, {resolved});
    }
    // With path mode 0 the directory is not looked up at all, so a missing one is accepted.
    if (target.path.mode == 0 || DirectoryExists(dos, resolved)) {
      return ResultCode::Continue;
    }
    bool again = false;
    if (const ResultCode r = Confirm(dos, variables, target.not_found_messages, again);
        r != ResultCode::Continue) {
      return r;
    }
    if (!again) {
      return ResultCode::Aborted;
    }
    // Only prompted parts take over the last result, drive 2 being proposed as "C"; a fixed part
    // keeps its unexpanded text and is expanded afresh.
    if (target.drive.mode == 0) {
      drive_proposal.assign(1, static_cast<char>('A' + target.drive_variable));
    }
    if (target.directory.mode == 0) {
      directory_proposal = target.directory_variable;
    }
  }
}

}  // namespace pellix::installer
