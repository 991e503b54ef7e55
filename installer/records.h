// The records that sections of the information file are parsed into. Texts point into the
// statement store (or at built-in texts) and are NUL-terminated; null means none.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pellix::installer {

inline constexpr int kMaxMessages = 24;
inline constexpr int kMaxChoices = 10;
inline constexpr int kMaxCopyFiles = 100;
inline constexpr int kMaxEditedFiles = 5;
inline constexpr int kMaxEditRules = 10;
inline constexpr int kMaxCommandWords = 10;
inline constexpr size_t kCommandLineSize = 128;
inline constexpr size_t kFindNameSize = 128;
inline constexpr size_t kFindVariableSize = 10;

// The information-file version this installer reads; a file that needs more is refused.
inline constexpr uint16_t kScriptVersion = 103;

inline constexpr int16_t kNoKey = -1;  // a choice without a key, or the default branch

struct MessageList {
  int16_t count = 0;
  const char* texts[kMaxMessages] = {};

  // False when the list is full.
  bool Add(const char* text) {
    if (count == kMaxMessages) {
      return false;
    }
    texts[count++] = text;
    return true;
  }
  void Clear() { count = 0; }
};

struct PathSpec {
  int16_t mode = 0;  // 0 (FREE, CREATE) or 1 (LOCK, ABSOLUTE)
  const char* text = nullptr;
};

struct Choice {
  const char* text = nullptr;
  int16_t key = kNoKey;
  const char* label = nullptr;
};

struct MenuSection {
  int16_t show_keys = 0;
  int16_t default_key = 0;  // 0: none
  MessageList messages;
  int16_t choice_count = 0;
  Choice choices[kMaxChoices];
};

struct CommandSection {
  char command_line[kCommandLineSize] = {};  // expanded, then split into words in place
  const char* arguments[kMaxCommandWords + 1] = {};
  int16_t choice_count = 0;
  Choice choices[kMaxChoices];
  char command_text[kCommandLineSize] = {};  // the expanded line whole, for the error report
};

struct SearchSection {
  char file_name[kFindNameSize] = {};
  char variable_name[kFindVariableSize] = {};
  const char* label = nullptr;
};

struct JumpSection {
  const char* label = nullptr;
};

struct CopySection {
  MessageList drive_messages;
  MessageList directory_messages;
  MessageList confirm_messages;
  MessageList not_found_messages;
  PathSpec drive{0, nullptr};
  PathSpec directory{0, nullptr};
  PathSpec path{0, "[SDRV][SDIR]"};
  int16_t file_count = 0;
  const char* files[kMaxCopyFiles] = {};
};

enum class RuleKind : int16_t { kFree = -1, kHead = 1, kTail = 2, kSearch = 3 };

struct EditRule {
  RuleKind kind = RuleKind::kFree;
  const char* search = nullptr;  // kSearch only
  const char* line = nullptr;
  int16_t written = 0;
};

struct EditedFile {
  const char* name = nullptr;
  const char* backup = nullptr;
  int16_t rule_count = 0;
  EditRule rules[kMaxEditRules];
};

struct ModifySection {
  MessageList drive_messages;
  MessageList directory_messages;
  MessageList confirm_messages;
  MessageList complete_messages;
  MessageList skip_messages;
  MessageList not_found_messages;
  PathSpec drive{0, nullptr};
  PathSpec directory{1, nullptr};
  PathSpec path{1, "[MDRV][MDIR]"};
  int16_t file_count = 0;
  EditedFile files[kMaxEditedFiles];
};

}  // namespace pellix::installer
