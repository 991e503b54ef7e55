// Statement lines of the information file: keywords, the value after "=" or ":", and the value
// forms. The readers work in place on the line in the statement store: they cut fields and
// strings by writing NULs, and the texts they give point into the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "installer/result.h"

namespace pellix::installer {

// Statement keywords with their codes, in lookup order.
enum class Keyword : uint8_t {
  kNone = 0,
  kNum = 1,
  kMsg = 2,
  kPara = 3,
  kDir = 4,
  kDrv = 5,
  kFile = 6,
  kSkip = 7,
  kBack = 8,
  kWrite = 9,
  kSearch = 10,
  kLabel = 11,
  kComp = 12,
  kExeMsg = 13,
  kDrvMsg = 14,
  kDirMsg = 15,
  kNdMsg = 16,
  kPath = 17,
  kFind = 18,
  kPrompt = 19,
  kDefault = 20,
};

// Labels and keywords compared without regard to case: ASCII capitals fold to small letters and
// full-width capitals (0x82 0x60 to 0x79) to full-width small letters; a double-byte character
// is compared as one.
bool LabelsEqual(const char* a, const char* b);

// The keyword at the start of `text`, if the byte after it is no ASCII letter or digit.
Keyword LookupKeyword(const char* text);

struct Statement {
  Keyword keyword = Keyword::kNone;
  char* value = nullptr;  // after the separator and its leading white space
  size_t length = 0;      // of the line cut at its line end: what keeping the statement costs
};

// Cuts the line at its line end and finds the keyword and the value. SyntaxError without a
// keyword or without "=" or ":".
ResultCode SplitStatement(char* line, Statement& statement);

// A value word with its number (mode words, HEAD and TAIL).
struct ValueWord {
  const char* word;
  int16_t value;
};
inline constexpr ValueWord kModeWords[] = {
    {"LOCK", 1}, {"FREE", 0}, {"ABSOLUTE", 1}, {"CREATE", 0}};
inline constexpr ValueWord kPositionWords[] = {{"HEAD", 1}, {"TAIL", 2}};

inline constexpr int kMaxPlainFields = 3;

// A double-quoted string: the bytes after the quote up to the next quote or the end.
ResultCode ReadQuotedString(char* value, const char*& text);
// The leading ASCII digits as a number; none counts as 0, too many digits give 65535.
uint16_t ReadDecimal(const char* value);
// Exactly two fields split at the commas outside double quotes, the quotes balanced.
ResultCode SplitQuotedFields(char* value, char* (&fields)[2]);
// One to three fields split at every comma; the last runs to the end of the line.
ResultCode SplitPlainFields(char* value, char* (&fields)[kMaxPlainFields], int& count);
// A word cut at its first white space, with only white space after it, looked up exactly.
ResultCode ReadBareWord(char* field, std::span<const ValueWord> words, int16_t& value);
// "[NAME]" in double quotes gives NAME; any other field is taken whole as the name.
const char* ReadLabelReference(char* field);
// 'c': the byte c.
ResultCode ReadSingleCharacter(const char* value, uint8_t& byte);
// The whole value ON or OFF, without regard to case.
ResultCode ReadOnOff(const char* value, bool& on);

}  // namespace pellix::installer
