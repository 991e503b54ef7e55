// Writing the installer's texts to the DOS console. Formats come only from the message table;
// texts of the information file are arguments and are written as they are.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "installer/dos/dos_services.h"
#include "installer/messages.h"

namespace pellix::installer {

// One argument of a format: %s takes text, %c a byte, %d a number.
struct FormatArg {
  FormatArg(std::string_view s) : text(s) {}                 // NOLINT: implicit on purpose
  FormatArg(const std::string& s) : text(s) {}               // NOLINT
  FormatArg(const char* s) : text(s != nullptr ? s : "") {}  // NOLINT
  static FormatArg Char(char c) {
    FormatArg a("");
    a.kind = kChar;
    a.character = c;
    return a;
  }
  static FormatArg Number(long n) {
    FormatArg a("");
    a.kind = kNumber;
    a.number = n;
    return a;
  }

  enum Kind { kText, kChar, kNumber } kind = kText;
  std::string_view text;
  char character = 0;
  long number = 0;
};

// The format with its %s, %c and %d replaced by the arguments in order ("%%" is one "%").
std::string Format(std::string_view format, std::initializer_list<FormatArg> args);

inline void Write(DosServices& dos, std::string_view bytes) {
  dos.ConsoleWrite(bytes);
}
inline void Write(DosServices& dos, Message message) {
  dos.ConsoleWrite(Text(message));
}
inline void WriteFormat(DosServices& dos, Message format, std::initializer_list<FormatArg> args) {
  dos.ConsoleWrite(Format(Text(format), args));
}

}  // namespace pellix::installer
