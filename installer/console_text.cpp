/*
 * Expands the installer's small printf-like formats in one pass from left to right, with typed
 * arguments in place of C varargs.
 */
#include "installer/console_text.h"

#include <string>

namespace pellix::installer {

std::string Format(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    const char conversion = format[++i];
    if (conversion == '%') {
      out += '%';
      continue;
    }
    if (next == args.end()) {
      continue;  // a missing argument writes nothing
    }
    // Taken before the conversion is looked at, so an unknown one uses up an argument too: "%x%s"
    // with "A" and "B" gives "%xB".
    const FormatArg& arg = *next++;
    switch (conversion) {
      case 's':
        out += arg.text;
        break;
      case 'c':
        out += arg.kind == FormatArg::kChar ? arg.character : '?';
        break;
      case 'd':
        out += std::to_string(arg.kind == FormatArg::kNumber ? arg.number : 0);
        break;
      default:
        out += '%';
        out += conversion;
        break;
    }
  }
  return out;
}

}  // namespace pellix::installer
