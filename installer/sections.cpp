/*
 * Parses the body of one section at a time into the record for its kind. The parse methods loop on
 * Next, which fetches a line, splits it into keyword and value and refuses keywords outside the
 * section's set. A statement whose text the record points to must go through Keep before the next
 * read, which would otherwise overwrite it. The loops have no success exit: they return whatever
 * stopped them, and kLabelReached is the normal end of a body, so callers must not wait for
 * Continue.
 */
#include "installer/sections.h"

#include <cstring>
#include <initializer_list>
#include <utility>

#include "installer/dos/sjis.h"
#include "installer/messages.h"
#include "installer/statement.h"

namespace pellix::installer {

namespace {

// Builds a set with one bit per keyword: an enumerator of value 3 sets the bit 8. Enumerator
// values must stay below 32 to fit the mask.
constexpr uint32_t Accept(std::initializer_list<Keyword> keywords) {
  uint32_t mask = 0;
  for (Keyword k : keywords) {
    mask |= 1u << static_cast<unsigned>(k);
  }
  return mask;
}

constexpr uint32_t kVersionKeywords = Accept({Keyword::kNum});
constexpr uint32_t kMessageKeywords = Accept({Keyword::kMsg});
constexpr uint32_t kMenuKeywords =
    Accept({Keyword::kMsg, Keyword::kPara, Keyword::kPrompt, Keyword::kDefault});
// ParseCommand takes whatever is not FILE as PARA, so a keyword added to this set needs a branch
// of its own there.
constexpr uint32_t kCommandKeywords = Accept({Keyword::kFile, Keyword::kPara});
constexpr uint32_t kSearchKeywords = Accept({Keyword::kFind});
constexpr uint32_t kJumpKeywords = Accept({Keyword::kLabel});
// ParseCopy reads a keyword that ReadTargetStatement does not handle as FILE; one added here
// without its own branch would be stored as a file name.
constexpr uint32_t kCopyKeywords =
    Accept({Keyword::kDrv, Keyword::kDir, Keyword::kPath, Keyword::kFile, Keyword::kDrvMsg,
            Keyword::kDirMsg, Keyword::kExeMsg, Keyword::kNdMsg});
constexpr uint32_t kModifyKeywords =
    Accept({Keyword::kDrv, Keyword::kDir, Keyword::kPath, Keyword::kFile, Keyword::kBack,
            Keyword::kWrite, Keyword::kSearch, Keyword::kDrvMsg, Keyword::kDirMsg, Keyword::kExeMsg,
            Keyword::kNdMsg, Keyword::kComp, Keyword::kSkip});

// A printable single-byte character (letter, digit, punctuation or blank).
constexpr bool IsPrintable(uint8_t b) {
  return b >= 0x20 && b <= 0x7E;
}

// Adds a quoted string to a message list; SyntaxError when the list is full.
ResultCode AddMessage(char* value, MessageList& list) {
  const char* text = nullptr;
  if (const ResultCode r = ReadQuotedString(value, text); r != ResultCode::Continue) {
    return r;
  }
  return list.Add(text) ? ResultCode::Continue : ResultCode::SyntaxError;
}

// Splits an expanded command line into at most 10 words at runs of white space.
void SplitWords(CommandSection& command) {
  int count = 0;
  char* p = command.command_line;
  // The first word is the start of the buffer, taken without a test, so an empty command line
  // gives one empty word.
  command.arguments[count++] = p;
  while (*p != '\0') {
    if (!IsWhiteSpace(ByteOf(*p))) {
      ++p;
      continue;
    }
    while (*p != '\0' && IsWhiteSpace(ByteOf(*p))) {
      *p++ = '\0';
    }
    // The white space after the tenth word is already cut to NULs here, so that word ends properly
    // and the rest of the line is left out.
    if (*p == '\0' || count == kMaxCommandWords) {
      break;
    }
    command.arguments[count++] = p;
  }
  // The array has one slot more than the word limit, so the closing null fits even after ten
  // words. "EDIT A B" gives three words and a null at index 3.
  command.arguments[count] = nullptr;
}

ResultCode ReadPathSpec(char* value, PathSpec& spec) {
  char* fields[2] = {};
  if (const ResultCode r = SplitQuotedFields(value, fields); r != ResultCode::Continue) {
    return r;
  }
  int16_t mode = 0;
  if (const ResultCode r = ReadBareWord(fields[0], kModeWords, mode); r != ResultCode::Continue) {
    return r;
  }
  const char* text = nullptr;
  if (const ResultCode r = ReadQuotedString(fields[1], text); r != ResultCode::Continue) {
    return r;
  }
  // Written only after both fields have been read, so a failing statement leaves the earlier or
  // default value whole.
  spec = {mode, text};
  return ResultCode::Continue;
}

// The statements COPY and MODIFY share: DRV, DIR and PATH, and the drive,
// directory, confirmation and not-found messages.
struct TargetStatements {
  // References into the record being parsed let one reader fill a COPY or a MODIFY record; the
  // record must stay in place while they are in use.
  PathSpec& drive;
  PathSpec& directory;
  PathSpec& path;
  MessageList& drive_messages;
  MessageList& directory_messages;
  MessageList& confirm_messages;
  MessageList& not_found_messages;
  // Set as soon as the statement is met, before its value is read, and needed for this section
  // only, so they live here and not in the record.
  bool has_drive = false;
  bool has_directory = false;
};

// Reads one of the shared statements; `handled` is false for any other keyword.
ResultCode ReadTargetStatement(const Statement& s, TargetStatements& t, bool& handled) {
  handled = true;
  switch (s.keyword) {
    case Keyword::kDrv:
      if (std::exchange(t.has_drive, true)) {
        return ResultCode::SyntaxError;  // once per section
      }
      return ReadPathSpec(s.value, t.drive);
    case Keyword::kDir:
      if (std::exchange(t.has_directory, true)) {
        return ResultCode::SyntaxError;
      }
      return ReadPathSpec(s.value, t.directory);
    case Keyword::kPath:
      return ReadPathSpec(s.value, t.path);  // the last one counts
    case Keyword::kDrvMsg:
      return AddMessage(s.value, t.drive_messages);
    case Keyword::kDirMsg:
      return AddMessage(s.value, t.directory_messages);
    case Keyword::kExeMsg:
      return AddMessage(s.value, t.confirm_messages);
    case Keyword::kNdMsg:
      return AddMessage(s.value, t.not_found_messages);
    default:
      handled = false;
      return ResultCode::Continue;
  }
}

}  // namespace

ResultCode SectionParser::Next(Statement& statement, uint32_t accepted) {
  char* line = nullptr;
  if (const ResultCode r = reader_.NextStatement(store_, line); r != ResultCode::Continue) {
    return r;
  }
  if (const ResultCode r = SplitStatement(line, statement); r != ResultCode::Continue) {
    return r;
  }
  // A keyword that is valid elsewhere but foreign to this section fails here, so the parse methods
  // see only keywords from their own set.
  if ((accepted & (1u << static_cast<unsigned>(statement.keyword))) == 0) {
    return ResultCode::SyntaxError;
  }
  return ResultCode::Continue;
}

ResultCode SectionParser::ParseVersion(uint16_t& number) {
  number = 0;
  for (;;) {
    Statement s;
    if (const ResultCode r = Next(s, kVersionKeywords); r != ResultCode::Continue) {
      return r;
    }
    // The number is copied out of the line, so the statement need not be kept. Each NUM is checked
    // as it comes: 103 passes and 104 stops the parse. The last one read stands, and a section
    // without any gives 0.
    number = ReadDecimal(s.value);
    if (number > kScriptVersion) {
      return ResultCode::VersionMismatch;
    }
  }
}

ResultCode SectionParser::ParseMessages(MessageList& list) {
  list.Clear();
  for (;;) {
    Statement s;
    ResultCode r = Next(s, kMessageKeywords);
    if (r == ResultCode::Continue) {
      r = AddMessage(s.value, list);
    }
    if (r == ResultCode::Continue) {
      // Keeping comes after the text has been read, and only on success, so a refused statement
      // takes no room in the store.
      r = Keep(s);
    }
    if (r != ResultCode::Continue) {
      return r;
    }
  }
}

// Fields are told apart by place and first byte: a quoted first field is the text, a later quoted
// one the label, and a digit, an apostrophe or a D starts the key. The fields "Go", 49 and "RUN"
// thus give a text, the key 49 ('1') and a label. Parts that are absent stay null or kNoKey.
ResultCode SectionParser::ReadChoice(char* value, Choice& choice) {
  char* fields[kMaxPlainFields] = {};
  int count = 0;
  if (const ResultCode r = SplitPlainFields(value, fields, count); r != ResultCode::Continue) {
    return r;
  }
  // ParseCommand resets only its count, so this slot may still hold a choice of an earlier
  // section.
  choice = {};
  bool has_key = false;
  for (int i = 0; i < count; ++i) {
    char* f = fields[i];
    const uint8_t first = ByteOf(f[0]);
    if (first == '"') {
      if (i == 0) {
        // The text: up to the next quote or the end of the field.
        if (char* quote = std::strchr(f + 1, '"')) {
          *quote = '\0';
        }
        choice.text = f + 1;
      } else if (choice.label == nullptr) {
        choice.label = ReadLabelReference(f);
      } else {
        return ResultCode::SyntaxError;
      }
    } else if (IsAsciiDigit(first) || IsAsciiLetter(first) || first == '\'') {
      // A flag is needed because kNoKey is both the starting value and what D stores, so the key
      // itself cannot show whether one was given.
      if (has_key) {
        return ResultCode::SyntaxError;
      }
      has_key = true;
      if (IsAsciiDigit(first)) {
        // A key is a character code; a number beyond 16 bits signed never matches a key or an
        // exit code, and never becomes the default branch.
        const uint16_t n = ReadDecimal(f);
        // 40000 becomes 32767. Without the limit 65535 would turn into -1, which is kNoKey.
        choice.key = static_cast<int16_t>(n > INT16_MAX ? INT16_MAX : n);
      } else if (first == '\'') {
        uint8_t byte = 0;
        if (const ResultCode r = ReadSingleCharacter(f, byte); r != ResultCode::Continue) {
          return r;
        }
        choice.key = byte;
      } else if (first == 'D' || first == 'd') {
        // Only the first letter is looked at, so a longer word beginning with D means the default
        // branch too.
        choice.key = kNoKey;
      } else {
        return ResultCode::SyntaxError;
      }
    } else {
      return ResultCode::SyntaxError;
    }
  }
  return ResultCode::Continue;
}

ResultCode SectionParser::ParseMenu(MenuSection& menu) {
  menu = {};
  for (;;) {
    Statement s;
    ResultCode r = Next(s, kMenuKeywords);
    if (r != ResultCode::Continue) {
      return r;
    }
    switch (s.keyword) {
      case Keyword::kMsg:
        r = AddMessage(s.value, menu.messages);
        if (r == ResultCode::Continue) {
          r = Keep(s);
        }
        break;
      case Keyword::kPara:
        if (menu.choice_count == kMaxChoices) {
          r = ResultCode::SyntaxError;
          break;
        }
        r = ReadChoice(s.value, menu.choices[menu.choice_count]);
        if (r == ResultCode::Continue) {
          // Counted only after the choice was read without error, so `choice_count` covers
          // complete entries alone.
          ++menu.choice_count;
          r = Keep(s);
        }
        break;
      case Keyword::kPrompt: {
        bool on = false;
        r = ReadOnOff(s.value, on);
        if (r == ResultCode::Continue) {
          // Stored as a plain number, as the default key is below; neither statement is kept, and
          // its place in the store serves the next line.
          menu.show_keys = on ? 1 : 0;
        }
        break;
      }
      case Keyword::kDefault: {
        uint8_t key = 0;
        r = ReadSingleCharacter(s.value, key);
        if (r == ResultCode::Continue) {
          // Control characters and the first byte of a double-byte character are refused. ShowMenu
          // tests for the same characters before it offers the default, and 0 stays free to mean
          // none.
          if (!IsPrintable(key) && !IsHalfWidthKatakana(key)) {
            r = ResultCode::SyntaxError;
          } else {
            menu.default_key = key;
          }
        }
        break;
      }
      default:
        r = ResultCode::SyntaxError;
        break;
    }
    if (r != ResultCode::Continue) {
      return r;
    }
  }
}

ResultCode SectionParser::ParseCommand(CommandSection& command) {
  // Emptying the first elements and the count is enough, because what lies behind them is not read
  // until it has been written again.
  command.command_line[0] = '\0';
  command.command_text[0] = '\0';
  command.arguments[0] = nullptr;
  command.choice_count = 0;
  bool has_file = false;
  for (;;) {
    Statement s;
    ResultCode r = Next(s, kCommandKeywords);
    if (r != ResultCode::Continue) {
      return r;
    }
    if (s.keyword == Keyword::kFile) {
      const char* text = nullptr;
      r = has_file ? ResultCode::SyntaxError : ReadQuotedString(s.value, text);
      if (r == ResultCode::Continue) {
        has_file = true;
        r = Expand(variables_, text, command.command_line, sizeof command.command_line);
        // The copy must come before SplitWords, which writes NULs into `command_line` and would
        // leave only the first word for the error report.
        std::memcpy(command.command_text, command.command_line, sizeof command.command_text);
        // The words point into this record's own buffer, so the FILE line need not be kept, but a
        // copied record would still point into the old one.
        SplitWords(command);
      }
    } else {
      if (command.choice_count == kMaxChoices) {
        return ResultCode::SyntaxError;
      }
      r = ReadChoice(s.value, command.choices[command.choice_count]);
      if (r == ResultCode::Continue) {
        ++command.choice_count;
        r = Keep(s);
      }
    }
    if (r != ResultCode::Continue) {
      return r;
    }
  }
}

ResultCode SectionParser::ParseSearch(SearchSection& search) {
  search = {};
  bool has_find = false;
  for (;;) {
    Statement s;
    ResultCode r = Next(s, kSearchKeywords);
    if (r != ResultCode::Continue) {
      return r;
    }
    // One FIND is allowed; a second fails before its value is read. A section without FIND ends
    // with empty names and a null label.
    if (has_find) {
      return ResultCode::SyntaxError;
    }
    has_find = true;
    char* fields[kMaxPlainFields] = {};
    int count = 0;
    const char* name = nullptr;
    const char* variable = nullptr;
    r = SplitPlainFields(s.value, fields, count);
    // The three fields are the file name, the variable name and the label; from here on each step
    // runs only if those before it succeeded.
    if (r == ResultCode::Continue && count != 3) {
      r = ResultCode::SyntaxError;
    }
    if (r == ResultCode::Continue) {
      r = ReadQuotedString(fields[0], name);
    }
    if (r == ResultCode::Continue) {
      r = ReadQuotedString(fields[1], variable);
    }
    if (r == ResultCode::Continue) {
      // The names are expanded into arrays of the record, but the label stays a pointer into the
      // line, which is why the statement is kept below.
      search.label = ReadLabelReference(fields[2]);
      r = Expand(variables_, name, search.file_name, sizeof search.file_name);
    }
    if (r == ResultCode::Continue) {
      r = Expand(variables_, variable, search.variable_name, sizeof search.variable_name);
    }
    if (r == ResultCode::Continue) {
      r = Keep(s);
    }
    if (r != ResultCode::Continue) {
      return r;
    }
  }
}

ResultCode SectionParser::ParseJump(JumpSection& jump) {
  jump = {};
  for (;;) {
    Statement s;
    ResultCode r = Next(s, kJumpKeywords);
    if (r != ResultCode::Continue) {
      return r;
    }
    // Of several LABEL statements the last one counts, though the lines of the earlier ones stay
    // in the store. Without any, the label is null.
    jump.label = ReadLabelReference(s.value);
    if (r = Keep(s); r != ResultCode::Continue) {
      return r;
    }
  }
}

ResultCode SectionParser::ParseCopy(CopySection& copy) {
  copy = {};
  TargetStatements target{copy.drive,
                          copy.directory,
                          copy.path,
                          copy.drive_messages,
                          copy.directory_messages,
                          copy.confirm_messages,
                          copy.not_found_messages};
  for (;;) {
    Statement s;
    ResultCode r = Next(s, kCopyKeywords);
    // Built-in messages are filled in only when a label ends the body; at the end of the script or
    // after an error the lists stay as read.
    if (r == kLabelReached) {
      ApplyDefaultMessages(copy);
    }
    if (r != ResultCode::Continue) {
      return r;
    }
    bool handled = false;
    r = ReadTargetStatement(s, target, handled);
    if (!handled) {
      // FILE, the only other statement of the section.
      const char* text = nullptr;
      // The limit is tested first, so file 101 is a syntax error and nothing is written past the
      // array.
      r = copy.file_count == kMaxCopyFiles ? ResultCode::SyntaxError
                                           : ReadQuotedString(s.value, text);
      if (r == ResultCode::Continue) {
        copy.files[copy.file_count++] = text;
      }
    }
    if (r == ResultCode::Continue) {
      r = Keep(s);
    }
    if (r != ResultCode::Continue) {
      return r;
    }
  }
}

ResultCode SectionParser::ParseModify(ModifySection& modify) {
  modify = {};
  TargetStatements target{modify.drive,
                          modify.directory,
                          modify.path,
                          modify.drive_messages,
                          modify.directory_messages,
                          modify.confirm_messages,
                          modify.not_found_messages};
  for (;;) {
    Statement s;
    ResultCode r = Next(s, kModifyKeywords);
    if (r == kLabelReached) {
      ApplyDefaultMessages(modify);
    }
    if (r != ResultCode::Continue) {
      return r;
    }
    // BACK, WRITE and SEARCH belong to the file of the last FILE statement; before the first
    // FILE there is none, and they are a syntax error.
    EditedFile* file = modify.file_count > 0 ? &modify.files[modify.file_count - 1] : nullptr;
    // Uses `file` as it stood before this statement was read. The pointer leads into a fixed array
    // of the record, so adding files does not move it.
    auto add_rule = [&](RuleKind kind, const char* search, const char* line) {
      if (file == nullptr || file->rule_count == kMaxEditRules) {
        return ResultCode::SyntaxError;
      }
      file->rules[file->rule_count++] = {kind, search, line, 0};
      return ResultCode::Continue;
    };
    bool handled = false;
    r = ReadTargetStatement(s, target, handled);
    // A shared statement is turned into kNone, so the switch leaves its result in `r` untouched
    // and goes on to Keep or the error return.
    switch (handled ? Keyword::kNone : s.keyword) {
      case Keyword::kNone:
        break;
      case Keyword::kFile: {
        const char* text = nullptr;
        r = modify.file_count == kMaxEditedFiles ? ResultCode::SyntaxError
                                                 : ReadQuotedString(s.value, text);
        if (r == ResultCode::Continue) {
          // Starts the entry with no backup name and no rules; BACK, WRITE and SEARCH statements
          // that follow fill this one until the next FILE.
          modify.files[modify.file_count++] = {text, nullptr, 0, {}};
        }
        break;
      }
      case Keyword::kBack: {
        const char* text = nullptr;
        // A backup name that is already set shows that this file has had its BACK, so no separate
        // flag is needed.
        r = (file == nullptr || file->backup != nullptr) ? ResultCode::SyntaxError
                                                         : ReadQuotedString(s.value, text);
        if (r == ResultCode::Continue) {
          file->backup = text;
        }
        break;
      }
      case Keyword::kWrite: {
        char* fields[2] = {};
        int16_t position = 0;
        const char* line = nullptr;
        r = SplitQuotedFields(s.value, fields);
        if (r == ResultCode::Continue) {
          r = ReadBareWord(fields[0], kPositionWords, position);
        }
        if (r == ResultCode::Continue) {
          r = ReadQuotedString(fields[1], line);
        }
        if (r == ResultCode::Continue) {
          // The cast is unchecked, so the values in kPositionWords must be those of RuleKind.
          // WRITE has no search text and passes null.
          r = add_rule(static_cast<RuleKind>(position), nullptr, line);
        }
        break;
      }
      case Keyword::kSearch: {
        char* fields[2] = {};
        const char* search = nullptr;
        const char* line = nullptr;
        r = SplitQuotedFields(s.value, fields);
        if (r == ResultCode::Continue) {
          r = ReadQuotedString(fields[0], search);
        }
        if (r == ResultCode::Continue) {
          r = ReadQuotedString(fields[1], line);
        }
        if (r == ResultCode::Continue) {
          // The rule stores both pointers, not copies, and rules stay in the order of their
          // statements.
          r = add_rule(RuleKind::kSearch, search, line);
        }
        break;
      }
      case Keyword::kComp:
        r = AddMessage(s.value, modify.complete_messages);
        break;
      case Keyword::kSkip:
        r = AddMessage(s.value, modify.skip_messages);
        break;
      default:
        r = ResultCode::SyntaxError;
        break;
    }
    // One Keep serves all cases, since each accepted MODIFY statement leaves a pointer into its
    // line in the record.
    if (r == ResultCode::Continue) {
      r = Keep(s);
    }
    if (r != ResultCode::Continue) {
      return r;
    }
  }
}

// Reads past the rest of a section without splitting or checking its statements, so even malformed
// lines pass. Nothing is kept, and each line overwrites the one before. The result is
// kLabelReached, EndOfScript or an error, not Continue; SkipToLabel, by contrast, turns a reached
// label into Continue.
ResultCode SectionParser::SkipEnd() {
  for (;;) {
    char* line = nullptr;
    if (const ResultCode r = reader_.NextStatement(store_, line); r != ResultCode::Continue) {
      return r;
    }
  }
}

namespace {

void DefaultIfEmpty(MessageList& list, Message text) {
  if (list.count == 0) {
    // The list stores the bare pointer, so the built-in text must be NUL-terminated and outlive
    // the record. Adding cannot fail, as the list is empty.
    list.Add(Text(text).data());
  }
}

}  // namespace

// Lists are judged one by one: a section that gives only its own drive message still gets the
// other three built-in texts. A second call changes nothing, because no list is empty any more.
void ApplyDefaultMessages(CopySection& copy) {
  DefaultIfEmpty(copy.drive_messages, Message::kCopyDriveMessage);
  DefaultIfEmpty(copy.directory_messages, Message::kCopyDirectoryMessage);
  DefaultIfEmpty(copy.confirm_messages, Message::kCopyConfirmMessage);
  DefaultIfEmpty(copy.not_found_messages, Message::kCopyNotFoundMessage);
}

// Works as for COPY, with the completion and skip messages added, which only MODIFY has.
void ApplyDefaultMessages(ModifySection& modify) {
  DefaultIfEmpty(modify.drive_messages, Message::kModifyDriveMessage);
  DefaultIfEmpty(modify.directory_messages, Message::kModifyDirectoryMessage);
  DefaultIfEmpty(modify.confirm_messages, Message::kModifyConfirmMessage);
  DefaultIfEmpty(modify.complete_messages, Message::kModifyCompleteMessage);
  DefaultIfEmpty(modify.skip_messages, Message::kModifySkipMessage);
  DefaultIfEmpty(modify.not_found_messages, Message::kModifyNotFoundMessage);
}

}  // namespace pellix::installer
