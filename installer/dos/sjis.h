// Shift-JIS (code page 932) byte classes. The installer keeps text as CP932 bytes; these tests
// tell where a double-byte character starts so that its second byte is never taken for an ASCII
// separator such as "\" or "]".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pellix::installer {

// First byte of a double-byte character.
constexpr bool IsLeadByte(uint8_t b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Second byte of a double-byte character.
constexpr bool IsTrailByte(uint8_t b) {
  return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

// Half-width katakana, one byte each.
constexpr bool IsHalfWidthKatakana(uint8_t b) {
  return b >= 0xA1 && b <= 0xDF;
}

constexpr uint8_t ByteOf(char c) {
  return static_cast<uint8_t>(c);
}

constexpr bool IsAsciiUpper(uint8_t b) {
  return b >= 'A' && b <= 'Z';
}
constexpr bool IsAsciiLower(uint8_t b) {
  return b >= 'a' && b <= 'z';
}
constexpr bool IsAsciiDigit(uint8_t b) {
  return b >= '0' && b <= '9';
}
constexpr bool IsAsciiLetter(uint8_t b) {
  return IsAsciiUpper(b) || IsAsciiLower(b);
}
constexpr char AsciiUpper(char c) {
  return IsAsciiLower(ByteOf(c)) ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char AsciiLower(char c) {
  return IsAsciiUpper(ByteOf(c)) ? static_cast<char>(c - 'A' + 'a') : c;
}

// ASCII white space: blank, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool IsWhiteSpace(uint8_t b) {
  return b == ' ' || (b >= '\t' && b <= '\r');
}

// Position of the last `c` in `s` that is not the second byte of a double-byte character, or
// npos. `c` must be an ASCII byte.
inline size_t FindLastSingleByte(std::string_view s, char c) {
  size_t found = std::string_view::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == c) {
      found = i;
    } else if (IsLeadByte(ByteOf(s[i])) && i + 1 < s.size()) {
      ++i;
    }
  }
  return found;
}

// The text with its ASCII small letters raised; second bytes of double-byte characters are kept.
inline std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size(); ++i) {
    if (IsLeadByte(ByteOf(out[i]))) {
      ++i;
    } else {
      out[i] = AsciiUpper(out[i]);
    }
  }
  return out;
}

}  // namespace pellix::installer
