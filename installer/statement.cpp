/*
 * Takes one statement line apart and reads its value in one of several forms. SplitStatement does
 * the first cut and leaves a pointer to the value; the field splitters divide such a value
 * further, and the remaining readers turn a value or a single field into a text, number, byte or
 * flag. Because cuts are NULs written into the caller's buffer, a line that has been read no
 * longer holds its original text, even when the reader failed. Keywords, labels and ON or OFF go
 * through one folding comparison, while value words are matched exactly.
 */
#include "installer/statement.h"

#include <cstring>

#include "installer/dos/sjis.h"

namespace pellix::installer {

namespace {

// Indexed by keyword code, so the order must match the Keyword enum; slot 0 stands for kNone and
// is never compared.
constexpr const char* kKeywords[] = {
    nullptr,  "NUM",    "MSG",   "PARA",   "DIR",   "DRV",    "FILE",
    "SKIP",   "BACK",   "WRITE", "SEARCH", "LABEL", "COMP",   "EXEMSG",
    "DRVMSG", "DIRMSG", "NDMSG", "PATH",   "FIND",  "PROMPT", "DEFAULT",
};

constexpr uint8_t kFullWidthRow = 0x82;           // first byte of full-width Latin letters
constexpr uint8_t kFullWidthCapitalA = 0x60;      // second byte of full-width A
constexpr uint8_t kFullWidthCapitalZ = 0x79;      // second byte of full-width Z
constexpr uint8_t kFullWidthCaseDistance = 0x21;  // full-width a minus full-width A

// The next character of `s` folded for comparison: one or two bytes into `out`.
size_t FoldCharacter(const char* s, uint8_t out[2]) {
  const uint8_t b = ByteOf(s[0]);
  // A lead byte that ends the string has no partner and is treated as a single byte, which keeps
  // callers from stepping past the NUL.
  if (IsLeadByte(b) && s[1] != '\0') {
    out[0] = b;
    out[1] = ByteOf(s[1]);
    if (b == kFullWidthRow && out[1] >= kFullWidthCapitalA && out[1] <= kFullWidthCapitalZ) {
      // Full-width A, 0x82 0x60, becomes 0x82 0x81, the full-width a.
      out[1] = static_cast<uint8_t>(out[1] + kFullWidthCaseDistance);
    }
    return 2;
  }
  out[0] = ByteOf(AsciiLower(s[0]));
  return 1;
}

// Whether `text` begins with `word` under folding; `length` gets the bytes of `text` used.
bool FoldedPrefix(const char* text, const char* word, size_t& length) {
  size_t i = 0;
  size_t j = 0;
  while (word[j] != '\0') {
    uint8_t a[2] = {};
    uint8_t b[2] = {};
    if (text[i] == '\0') {
      return false;
    }
    const size_t na = FoldCharacter(text + i, a);
    const size_t nb = FoldCharacter(word + j, b);
    // Characters of different widths never match, so both indices advance alike and the length
    // returned equals that of the word.
    if (na != nb || a[0] != b[0] || (na == 2 && a[1] != b[1])) {
      return false;
    }
    i += na;
    j += nb;
  }
  length = i;
  return true;
}

char* SkipWhiteSpace(char* s) {
  while (*s != '\0' && IsWhiteSpace(ByteOf(*s))) {
    ++s;
  }
  return s;
}

}  // namespace

bool LabelsEqual(const char* a, const char* b) {
  size_t length = 0;
  // A prefix match that also ends where the text ends is equality; "ONE" begins with "ON" but is
  // refused here.
  return FoldedPrefix(a, b, length) && a[length] == '\0';
}

Keyword LookupKeyword(const char* text) {
  for (size_t code = 1; code < std::size(kKeywords); ++code) {
    size_t length = 0;
    if (FoldedPrefix(text, kKeywords[code], length)) {
      const uint8_t after = ByteOf(text[length]);
      // Lets a short keyword stand before a longer one in the table: for "DIRMSG=" the entry DIR
      // matches as a prefix, but the M after it sends the search on to DIRMSG.
      if (!IsAsciiLetter(after) && !IsAsciiDigit(after)) {
        return static_cast<Keyword>(code);
      }
    }
  }
  return Keyword::kNone;
}

ResultCode SplitStatement(char* line, Statement& statement) {
  statement = {};
  const size_t end = std::strcspn(line, "\r\n");
  line[end] = '\0';
  // Taken before the leading white space is skipped, so indentation counts towards the length.
  statement.length = end;
  char* text = SkipWhiteSpace(line);
  statement.keyword = LookupKeyword(text);
  if (statement.keyword == Keyword::kNone) {
    return ResultCode::SyntaxError;
  }
  // The search starts at the keyword, so the first "=" or ":" separates and later ones belong to
  // the value.
  char* separator = text + std::strcspn(text, "=:");
  if (*separator == '\0') {
    return ResultCode::SyntaxError;
  }
  statement.value = SkipWhiteSpace(separator + 1);
  return ResultCode::Continue;
}

ResultCode ReadQuotedString(char* value, const char*& text) {
  if (value[0] != '"') {
    return ResultCode::SyntaxError;
  }
  char* start = value + 1;
  char* quote = std::strchr(start, '"');
  if (quote != nullptr) {
    *quote = '\0';
  }
  text = start;
  return ResultCode::Continue;
}

uint16_t ReadDecimal(const char* value) {
  uint32_t n = 0;
  for (; IsAsciiDigit(ByteOf(*value)); ++value) {
    n = n * 10 + static_cast<uint32_t>(*value - '0');
    // Checked after each digit, so n never passes 655359 and the 32-bit arithmetic cannot
    // overflow.
    if (n > UINT16_MAX) {
      return UINT16_MAX;  // a number too large for 16 bits stays too large
    }
  }
  return static_cast<uint16_t>(n);
}

ResultCode SplitQuotedFields(char* value, char* (&fields)[2]) {
  int count = 0;
  bool quoted = false;
  char* start = value;
  for (char* p = value;; ++p) {
    if (*p == '"') {
      quoted = !quoted;
    } else if ((*p == ',' && !quoted) || *p == '\0') {
      // A third field is refused before it is stored, which keeps the index inside the array. For
      // "A,B",C in the line, the comma between the quotes is passed over and the fields are "A,B",
      // still with its quotes, and C.
      if (count == 2) {
        return ResultCode::SyntaxError;
      }
      // Must be read before the NUL is written, since afterwards a comma could not be told from
      // the end.
      const bool end = *p == '\0';
      *p = '\0';
      fields[count++] = SkipWhiteSpace(start);
      if (end) {
        break;
      }
      start = p + 1;
    }
  }
  return (count == 2 && !quoted) ? ResultCode::Continue : ResultCode::SyntaxError;
}

ResultCode SplitPlainFields(char* value, char* (&fields)[kMaxPlainFields], int& count) {
  count = 0;
  char* start = value;
  for (char* p = value;; ++p) {
    if (*p == ',' || *p == '\0') {
      if (count == kMaxPlainFields) {
        return ResultCode::SyntaxError;
      }
      const bool end = *p == '\0';
      *p = '\0';
      // Empty fields count: "1,,3" gives three fields with the middle one empty, and an empty
      // value gives one empty field.
      fields[count++] = SkipWhiteSpace(start);
      if (end) {
        return ResultCode::Continue;
      }
      start = p + 1;
    }
  }
}

ResultCode ReadBareWord(char* field, std::span<const ValueWord> words, int16_t& value) {
  char* end = field;
  while (*end != '\0' && !IsWhiteSpace(ByteOf(*end))) {
    ++end;
  }
  // Tested before the word is cut, because the cut would hide what follows: "LOCK  " passes, "LOCK
  // X" does not.
  if (*SkipWhiteSpace(end) != '\0') {
    return ResultCode::SyntaxError;
  }
  *end = '\0';
  for (const ValueWord& w : words) {
    if (std::strcmp(field, w.word) == 0) {
      value = w.value;
      return ResultCode::Continue;
    }
  }
  return ResultCode::SyntaxError;
}

const char* ReadLabelReference(char* field) {
  if (field[0] == '"' && field[1] == '[') {
    char* quote = std::strchr(field + 1, '"');
    // The quote is at field + 2 or later, so the byte before it is never the "[".
    if (quote != nullptr && quote[-1] == ']') {
      quote[-1] = '\0';
      return field + 2;
    }
  }
  return field;
}

ResultCode ReadSingleCharacter(const char* value, uint8_t& byte) {
  // The first test fails on an empty value, so the second byte is read only when there is one.
  if (value[0] != '\'' || value[1] == '\0') {
    return ResultCode::SyntaxError;
  }
  byte = ByteOf(value[1]);
  return ResultCode::Continue;
}

ResultCode ReadOnOff(const char* value, bool& on) {
  // Trailing white space is not trimmed, so "ON " is refused; on refusal the flag keeps its
  // earlier value.
  if (LabelsEqual(value, "ON")) {
    on = true;
    return ResultCode::Continue;
  }
  if (LabelsEqual(value, "OFF")) {
    on = false;
    return ResultCode::Continue;
  }
  return ResultCode::SyntaxError;
}

}  // namespace pellix::installer
