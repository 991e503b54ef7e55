// The console dialogue of an installation: the drive prompt, the directory prompt with its line
// editor, the yes/no prompt and the menu; and the two directory routines that copying and the
// start-up file editor use (the existence test and making a directory path).
//
// Every prompt reads keys until its answer is complete. When the key input ends first, the
// prompt gives Aborted: a run never waits for a key that cannot come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "installer/dos/dos_services.h"
#include "installer/records.h"
#include "installer/result.h"
#include "installer/variables.h"

namespace pellix::installer {

inline constexpr size_t kAnswerSize = 256;         // the directory prompt's answer and NUL
inline constexpr size_t kDriveProposalSize = 80;   // the drive prompt's expanded proposal
inline constexpr uint8_t kKeyBackspace = 8;        // BS
inline constexpr uint8_t kKeyLineFeed = 10;        // LF
inline constexpr uint8_t kKeyCarriageReturn = 13;  // CR, the Enter key
inline constexpr uint8_t kKeyDelete = 0x7F;        // DEL, a control character

// Shows the drive messages and asks for a drive letter; the proposal (a text with references)
// stands as the answer until a letter is typed. `drive` gets the index (0 for A).
ResultCode DrivePrompt(DosServices& dos, const InstallVariables& variables,
                       const MessageList& messages, const char* proposal, int16_t& drive);

// Proposes the letter of `drive` and the proposal text raised to upper case, and asks until the
// answer is a drive letter, ":" and the rest. The answer (in `answer`, kAnswerSize bytes) sets
// `drive` from its letter and `directory` from its third character on.
ResultCode DirectoryPrompt(DosServices& dos, const InstallVariables& variables,
                           const char* proposal, int16_t& drive, std::string& directory,
                           const MessageList& messages, char* answer);

// Edits the text in `buffer` (kAnswerSize bytes) until Enter: printable bytes are added,
// backspace removes the last character (both bytes of a double-byte one). A final "\" after more
// than a root is dropped.
ResultCode EditLine(DosServices& dos, char* buffer);

// " [Y/N] >" with the default shown; `answer` gets 'Y' or 'N' at Enter.
ResultCode YesNoPrompt(DosServices& dos, char default_answer, char& answer);

// Shows `messages` and asks yes/no with "Y" proposed; `yes` tells whether the answer was "Y".
ResultCode Confirm(DosServices& dos, const InstallVariables& variables, const MessageList& messages,
                   bool& yes);

// Shows the menu and waits for a choice that leads somewhere; `label` gets its label. A menu of
// which no choice can be picked is refused with SyntaxError instead of waiting for ever.
ResultCode ShowMenu(DosServices& dos, const InstallVariables& variables, const MenuSection& menu,
                    const char*& label);

// Whether `path` names a directory: a drive alone always does; otherwise the drive's current
// directory is changed to it and back.
bool DirectoryExists(DosServices& dos, std::string_view path);

// Makes every missing level of a full directory path ("C:\A\B"). False when a level cannot be
// made and is not already a directory; the levels made before stay.
bool MakeDirectoryPath(DosServices& dos, std::string_view path);

}  // namespace pellix::installer
