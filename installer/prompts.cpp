/*
 * Asks the installer's console questions key by key and holds two directory routines. The prompts
 * write their text, then loop on key reads until Enter accepts an answer; a read without a key
 * ends them with Aborted. Letter prompts and the menu read through ReadKeyPress, which swallows
 * second bytes, while EditLine reads single bytes because it has to store both halves of a
 * character. DirectoryPrompt repeats EditLine on the same buffer until the text starts with a
 * drive, and Confirm builds on YesNoPrompt.
 */
#include "installer/prompts.h"

#include <cstring>
#include <optional>
#include <utility>

#include "installer/console_text.h"
#include "installer/dos/sjis.h"

namespace pellix::installer {

namespace {

// One key press. The second byte of a double-byte character is read with its first byte, so
// that it is never taken for a letter of its own.
std::optional<uint8_t> ReadKeyPress(DosServices& dos) {
  const std::optional<uint8_t> key = dos.ReadKey();
  // When input ends between the two bytes, the whole press counts as no key, so the caller aborts
  // instead of acting on half a character.
  if (key && IsLeadByte(*key) && !dos.ReadKey()) {
    return std::nullopt;
  }
  return key;
}

bool IsEnter(uint8_t key) {
  return key == kKeyCarriageReturn || key == kKeyLineFeed;
}

uint8_t RaiseKey(uint8_t key) {
  return ByteOf(AsciiUpper(static_cast<char>(key)));
}

void EchoKey(DosServices& dos, uint8_t key) {
  WriteFormat(dos, Message::kEchoKeyFormat, {FormatArg::Char(static_cast<char>(key))});
}

// Whether byte `at` of `text` is the second byte of a double-byte character, scanning from the
// start.
bool IsSecondByte(const char* text, size_t at) {
  // A byte's value cannot tell, since a second byte may be 0x5C, the backslash code. For the bytes
  // 0x83 0x5C and `at` 1, the scan jumps from 0 to 2 and the answer is true; for `at` 2 it lands
  // exactly there and the answer is false.
  size_t i = 0;
  while (i < at) {
    i += IsLeadByte(ByteOf(text[i])) && text[i + 1] != '\0' ? 2 : 1;
  }
  return i != at;
}

}  // namespace

ResultCode DrivePrompt(DosServices& dos, const InstallVariables& variables,
                       const MessageList& messages, const char* proposal, int16_t& drive) {
  ShowMessageList(dos, variables, messages);
  WriteFormat(dos, Message::kDrivePromptFormat,
              {FormatArg::Char(static_cast<char>('A' + variables.drive_count - 1))});
  char expanded[kDriveProposalSize];
  Expand(variables, proposal != nullptr ? proposal : "", expanded, sizeof expanded);
  // A proposal that is no drive letter proposes nothing: Enter then waits for a letter.
  uint8_t answer = ByteOf(expanded[0]);
  if (IsAsciiLetter(answer)) {
    EchoKey(dos, answer);
  } else {
    // Zero marks that there is no answer yet, which keeps Enter from ending the loop.
    answer = 0;
  }
  for (;;) {
    const std::optional<uint8_t> key = ReadKeyPress(dos);
    if (!key) {
      return ResultCode::Aborted;
    }
    if (IsAsciiLetter(*key)) {
      answer = RaiseKey(*key);
      EchoKey(dos, answer);
    } else if (IsEnter(*key) && answer != 0) {
      Write(dos, "\n");
      // The proposal was stored as written, so it is raised here: 'c' becomes 'C' and gives drive
      // 2.
      drive = static_cast<int16_t>(RaiseKey(answer) - 'A');
      return ResultCode::Continue;
    }
  }
}

ResultCode EditLine(DosServices& dos, char* buffer) {
  // `length` follows the text and each change writes a new NUL, so `buffer` stays a valid string
  // even when the input ends early.
  size_t length = std::strlen(buffer);
  Write(dos, std::string_view(buffer, length));
  bool second_byte_due = false;   // the last byte added is the first of a double-byte character
  bool second_byte_lost = false;  // a first byte found no room: its second byte goes too
  for (;;) {
    const std::optional<uint8_t> key = dos.ReadKey();
    if (!key) {
      return ResultCode::Aborted;
    }
    const uint8_t b = *key;
    if (b == kKeyCarriageReturn) {
      break;
    }
    // Reading a flag also clears it, so it speaks for the next byte alone. A valid second byte
    // must not be tested as a first byte below, because the value ranges overlap.
    const bool second = std::exchange(second_byte_due, false) && IsTrailByte(b);
    if (std::exchange(second_byte_lost, false) && IsTrailByte(b)) {
      continue;
    }
    if (b == kKeyBackspace) {
      if (length == 0) {
        continue;
      }
      // A double-byte character takes two screen columns, so two are stepped back, blanked and
      // stepped back again.
      if (length >= 2 && IsSecondByte(buffer, length - 1)) {
        Write(dos, "\b\b  \b\b");
        length -= 2;
      } else {
        Write(dos, "\b \b");
        --length;
      }
      buffer[length] = '\0';
      continue;
    }
    if (!second && (b < 0x20 || b == kKeyDelete)) {
      continue;
    }
    // The answer holds at most 255 bytes; a double-byte character goes in whole or not at all.
    const bool lead = !second && IsLeadByte(b);
    // At 254 bytes a single byte still fits, but a first byte would need 256 and is refused
    // together with its second byte. An accepted first byte thus has room for its partner.
    if (length + (lead ? 2 : 1) > kAnswerSize - 1) {
      second_byte_lost = lead;
      continue;
    }
    buffer[length++] = static_cast<char>(b);
    buffer[length] = '\0';
    Write(dos, std::string_view(buffer + length - 1, 1));
    second_byte_due = lead;
  }
  // "C:\" keeps its backslash at length 3, while "C:\A\" becomes "C:\A". A final 0x5C that is half
  // of a character stays.
  if (length > 3 && buffer[length - 1] == '\\' && !IsSecondByte(buffer, length - 1)) {
    buffer[--length] = '\0';
  }
  buffer[length] = '\0';
  Write(dos, "\n");
  return ResultCode::Continue;
}

ResultCode DirectoryPrompt(DosServices& dos, const InstallVariables& variables,
                           const char* proposal, int16_t& drive, std::string& directory,
                           const MessageList& messages, char* answer) {
  const std::string proposed = Format("%c:%s", {FormatArg::Char(static_cast<char>('A' + drive)),
                                                UpperAscii(proposal != nullptr ? proposal : "")});
  size_t n = std::min(proposed.size(), kAnswerSize - 1);
  if (n > 0 && IsSecondByte(proposed.c_str(), n)) {
    --n;  // never cut a double-byte character in two
  }
  std::memcpy(answer, proposed.data(), n);
  answer[n] = '\0';
  // The answer must begin with a drive letter and ":".
  do {
    // A refused answer stays in `answer`, so the next round offers it for correction.
    ShowMessageList(dos, variables, messages);
    Write(dos, Message::kDirectoryPrompt);
    if (const ResultCode r = EditLine(dos, answer); r != ResultCode::Continue) {
      return r;
    }
  } while (answer[0] == '\0' || answer[1] != ':' || !IsAsciiLetter(ByteOf(answer[0])));
  Write(dos, "\n");
  const std::string raised = UpperAscii(answer);
  std::memcpy(answer, raised.c_str(), raised.size() + 1);
  drive = static_cast<int16_t>(answer[0] - 'A');
  directory.assign(answer + 2);
  return ResultCode::Continue;
}

ResultCode YesNoPrompt(DosServices& dos, char default_answer, char& answer) {
  WriteFormat(dos, Message::kYesNoPromptFormat, {FormatArg::Char(default_answer)});
  // Set before the loop so that Enter alone takes the default; Y and N replace it until Enter, and
  // other keys are ignored.
  answer = default_answer;
  for (;;) {
    const std::optional<uint8_t> key = ReadKeyPress(dos);
    if (!key) {
      return ResultCode::Aborted;
    }
    const uint8_t raised = RaiseKey(*key);
    if (raised == 'Y' || raised == 'N') {
      answer = static_cast<char>(raised);
      EchoKey(dos, raised);
    } else if (IsEnter(raised)) {
      Write(dos, "\n");
      return ResultCode::Continue;
    }
  }
}

ResultCode Confirm(DosServices& dos, const InstallVariables& variables, const MessageList& messages,
                   bool& yes) {
  ShowMessageList(dos, variables, messages);
  char answer = 'Y';
  const ResultCode r = YesNoPrompt(dos, 'Y', answer);
  // After Aborted this reflects the answer that stood last, 'Y' if nothing was typed, so check the
  // result code before `yes`.
  yes = answer == 'Y';
  return r;
}

namespace {

// A choice that a key can pick: it leads somewhere and its key can be typed (typed letters are
// raised, and Enter ends the choice).
bool CanBePicked(const Choice& choice) {
  // kNoKey (-1) fails the lower bound. Key 121, 'y', could not match, since the typed letter
  // arrives as 'Y', 89.
  return choice.label != nullptr && choice.key >= 0 && choice.key <= 0xFF &&
         !IsAsciiLower(static_cast<uint8_t>(choice.key)) &&
         !IsEnter(static_cast<uint8_t>(choice.key));
}

}  // namespace

ResultCode ShowMenu(DosServices& dos, const InstallVariables& variables, const MenuSection& menu,
                    const char*& label) {
  ShowMessageList(dos, variables, menu.messages);
  bool any = false;
  for (int16_t i = 0; i < menu.choice_count; ++i) {
    const Choice& choice = menu.choices[i];
    if (choice.text != nullptr && choice.text[0] != '\0') {
      MessageList line;
      line.Add(choice.text);
      ShowMessageList(dos, variables, line);
    }
    any = any || CanBePicked(choice);
  }
  if (!any) {
    return ResultCode::SyntaxError;  // no key could ever end this menu
  }
  if (menu.show_keys == 1) {
    std::string keys = "[";
    for (int16_t i = 0; i < menu.choice_count; ++i) {
      const int16_t key = menu.choices[i].key;
      if (key >= 0 && key <= 0xFF) {  // the default word and numbers beyond a byte show no key
        keys += AsciiUpper(static_cast<char>(key));
        keys += '/';
      }
    }
    // Turns the last '/' into the bracket: keys 1 and 2 build "[1/2/" and end as "[1/2]". The test
    // of `any` above ensures that a key was added; otherwise the opening bracket would be
    // overwritten.
    keys.back() = ']';
    WriteFormat(dos, Message::kMenuKeysFormat, {keys});
  } else {
    Write(dos, Message::kMenuPrompt);
  }
  const uint8_t default_key = static_cast<uint8_t>(menu.default_key);
  std::optional<uint8_t> pending;
  if (menu.default_key != 0 &&
      ((default_key >= 0x20 && default_key <= 0x7E) || IsHalfWidthKatakana(default_key))) {
    // Fed to the loop as if typed, so the default is echoed and selected by the same code and
    // still needs Enter. It bypasses ReadKeyPress, hence the test for a complete single-byte
    // character.
    pending = default_key;
  }
  const char* selected = nullptr;
  for (;;) {
    const std::optional<uint8_t> key =
        pending ? std::exchange(pending, std::nullopt) : ReadKeyPress(dos);
    if (!key) {
      return ResultCode::Aborted;
    }
    const uint8_t raised = RaiseKey(*key);
    if (!IsEnter(raised)) {
      for (int16_t i = 0; i < menu.choice_count; ++i) {
        const Choice& choice = menu.choices[i];
        // The loop runs on after a match, so of several choices with the same key the last one
        // counts. A key without a label leaves the earlier selection standing.
        if (choice.key == raised && choice.label != nullptr) {
          selected = choice.label;
          EchoKey(dos, raised);
        }
      }
    } else if (selected != nullptr) {
      Write(dos, "\n");
      label = selected;
      return ResultCode::Continue;
    }
  }
}

namespace {

constexpr size_t kDriveAndRoot = 3;  // "C:\"

}  // namespace

bool DirectoryExists(DosServices& dos, std::string_view path) {
  if (path.size() <= kDriveAndRoot) {
    return true;
  }
  const int drive = AsciiUpper(path[0]) - 'A';
  std::string saved;
  if (dos.GetCurrentDirectory(drive, saved) != DosError::kNone) {
    return false;  // no such drive
  }
  // Success of the change is the whole test; going back keeps the drive's current directory as it
  // was for later relative paths.
  const bool exists = dos.ChangeDirectory(path) == DosError::kNone;
  dos.ChangeDirectory(saved);
  return exists;
}

bool MakeDirectoryPath(DosServices& dos, std::string_view path) {
  if (path.size() <= kDriveAndRoot) {
    return true;
  }
  auto make_level = [&dos](std::string_view level) {
    const DosError e = dos.MakeDirectory(level);
    if (e == DosError::kNone) {
      return true;
    }
    if (e == DosError::kPathNotFound) {
      return false;  // a missing parent
    }
    uint16_t attributes = 0;
    return dos.GetAttributes(level, attributes) == DosError::kNone &&
           (attributes & kAttributeDirectory) != 0;
  };
  // For "C:\A\B" the backslash at index 4 makes "C:\A" first, parents before children; the full
  // path is made after the loop.
  for (size_t i = kDriveAndRoot; i < path.size(); ++i) {
    if (path[i] == '\\') {
      if (!make_level(path.substr(0, i))) {
        return false;
      }
    } else if (IsLeadByte(ByteOf(path[i])) && i + 1 < path.size()) {
      // Skips the second byte, whose value may equal the backslash and would cut the name in two.
      ++i;
    }
  }
  return make_level(path);
}

}  // namespace pellix::installer
