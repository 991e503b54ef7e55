/*
 * Writes a registry tree as lines of KEY and VALUE text and reads such text back into a tree.
 * Writing is a recursive walk from the root in which each key's own line and values come before
 * the keys below it. Reading takes one line at a time: a cursor consumes the line from the front,
 * and the parsed names, marks and data are then applied to the tree. The two directions share the
 * name marks, the escapes and the byte order of values, so a change to one needs the same change
 * in the other. Reading depends on line order, because a path that leads through a link needs the
 * link's target to stand in the tree already.
 */
#include "sim/nt/registry_text.h"

#include <cstdio>
#include <memory>

#include "platform/registry_types.h"
#include "sim/nt/wide_text.h"

namespace pellix::sim {
namespace {

// Bytes of the types written as a 0x number (0 for the others).
size_t NumberBytes(uint32_t type) {
  return type == REG_QWORD ? 8 : (type == REG_DWORD || type == REG_DWORD_BIG_ENDIAN) ? 4 : 0;
}

// Links followed on the way to one key before the reader gives up (a loop of links).
constexpr int kMaxLinkHops = 16;

// What ends a name written as it is: on a KEY line the marks after the path, on a VALUE line
// the type after it.
constexpr std::string_view kKeyMarks[] = {" (", " -> "};
// bareName ends a value's name at the first of these, so PlainName sends a name that contains one
// to the quoted form.
constexpr std::string_view kTypeMarks[] = {" REG_", " type "};

// Covers the blank through the tilde. Bytes of UTF-8 beyond ASCII fail the test, so a name holding
// them is quoted and each byte escaped: an e with an acute accent comes out as "\xC3\xA9".
bool Printable(unsigned c) {
  return c >= 0x20 && c < 0x7F;
}

// substr shortens the count to what is there, so a text shorter than `start` compares unequal and
// does not throw.
bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// Decides whether a name goes out without quotes. Barring '(' and '>' altogether also keeps out
// both key marks, while the type marks are searched for as a whole: "Scsi Port 0" stays bare, "A
// REG_B" gets quotes. The empty name needs quotes too, as bareName refuses a name of no
// characters.
bool PlainName(std::string_view name) {
  if (name.empty() || name.front() == ' ' || name.back() == ' ') {
    return false;
  }
  for (char c : name) {
    if (!Printable(static_cast<unsigned char>(c)) || c == '"' || c == '\\' || c == '(' ||
        c == '>') {
      return false;
    }
  }
  for (std::string_view mark : kTypeMarks) {
    if (name.find(mark) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// One unit of a quoted string: itself when printable, else its escape (\xHH for a byte,
// \uXXXX for a UTF-16 unit).
void AppendUnit(std::string* out, unsigned unit, bool wide) {
  // The backslash and the quote are printable, so they must get their escapes before the Printable
  // test below would copy them as they are.
  switch (unit) {
    case '\\':
      out->append("\\\\");
      return;
    case '"':
      out->append("\\\"");
      return;
    case '\n':
      out->append("\\n");
      return;
    case '\r':
      out->append("\\r");
      return;
    case '\t':
      out->append("\\t");
      return;
    default:
      break;
  }
  if (Printable(unit)) {
    out->push_back(static_cast<char>(unit));
    return;
  }
  char escape[8];
  std::snprintf(escape, sizeof escape, wide ? "\\u%04X" : "\\x%02X", unit);
  out->append(escape);
}

// The overloads let AppendQuoted take bytes, UTF-16 units or ready values. A char goes through
// unsigned char because, where char is signed, the byte 0xE9 would otherwise widen to 0xFFFFFFE9.
unsigned UnitValue(char c) {
  return static_cast<unsigned char>(c);
}
unsigned UnitValue(char16_t c) {
  return c;
}
unsigned UnitValue(unsigned c) {
  return c;
}

// The count is passed apart from the container so that a caller can leave off a closing NUL, as
// RegistryDataText does.
template <typename Units>
void AppendQuoted(std::string* out, const Units& units, size_t count, bool wide) {
  out->push_back('"');
  for (size_t i = 0; i < count; ++i) {
    AppendUnit(out, UnitValue(units[i]), wide);
  }
  out->push_back('"');
}

// The quoted form of a name is written in bytes, whatever string width the tree uses, to suit
// quotedBytes, which reads the names of a path.
void AppendName(std::string* out, std::string_view name) {
  if (PlainName(name)) {
    out->append(name);
  } else {
    AppendQuoted(out, name, name.size(), false);
  }
}

// Text of the input as a message quotes it: in quotes, escaped, so the message stays one line.
std::string Excerpt(std::string_view text) {
  std::string out;
  AppendQuoted(&out, text, text.size(), false);
  return out;
}

// A full path held as raw text (a link's target): each name written as AppendName writes it.
void AppendPath(std::string* out, std::string_view lead, std::string_view path) {
  if (!StartsWith(path, lead)) {
    out->append(path);
    return;
  }
  out->append(lead);
  path.remove_prefix(lead.size());
  bool first = true;
  for (std::string_view name : RegistryTree::split(path)) {
    if (!first) {
      out->push_back('\\');
    }
    first = false;
    AppendName(out, name);
  }
}

// A full path as the text writes it (a message then stays one line, whatever the names hold).
std::string PathText(std::string_view lead, std::string_view path) {
  std::string out;
  AppendPath(&out, lead, path);
  return out;
}

// The units of string data: UTF-16 units when wide (none when the bytes are odd), else bytes.
bool Units(const std::vector<uint8_t>& data, bool wide, std::vector<unsigned>* units) {
  units->clear();
  if (!wide) {
    units->assign(data.begin(), data.end());
    return true;
  }
  if (data.size() % 2 != 0) {
    return false;
  }
  for (size_t i = 0; i < data.size(); i += 2) {
    // The low byte comes first: the bytes 41 00 give the unit 0x0041.
    units->push_back(data[i] | (data[i + 1] << 8));
  }
  return true;
}

// Settings that stay the same through the whole recursion of ListKey: the text before the root's
// name, whether string data is UTF-16, and whether volatile keys are left out.
struct ListingStyle {
  std::string_view lead;
  bool wide;
  bool persistentOnly;
};

// `path` is already in written form, with names quoted where needed, so it is copied as it is and
// must not be escaped again. Each level adds one backslash and one written name.
void ListKey(const RegistryKey& key, const std::string& path, const ListingStyle& style,
             std::string* out) {
  out->append("KEY ").append(path);
  // The marks follow in the fixed order volatile, class, link. keyLine tries them once each in
  // that order, so another order here could not be read back.
  if (key.isVolatile()) {
    out->append(" (volatile)");
  }
  if (!key.className().empty()) {
    out->append(" (class ");
    // Class names are UTF-16 even in a tree with byte strings, hence the fixed `true`; keyLine
    // reads them with quotedUnits.
    AppendQuoted(out, key.className(), key.className().size(), true);
    out->append(")");
  }
  if (!key.linkTarget().empty()) {
    out->append(" -> ");
    AppendPath(out, style.lead, key.linkTarget());
  }
  out->push_back('\n');
  for (const RegistryValue& v : key.values()) {
    out->append("VALUE ").append(path).append("\\");
    AppendName(out, v.name);
    out->append(" ").append(RegistryTypeName(v.type));
    std::string data = RegistryDataText(v.type, v.data, style.wide);
    // Data without text leaves the line ending at its type, which valueLine takes as a value of no
    // bytes.
    if (!data.empty()) {
      out->append(" ").append(data);
    }
    out->push_back('\n');
  }
  for (const auto& sub : key.subkeys()) {
    // Skipping a volatile key drops everything below it as well. The reader holds to the matching
    // rule that a key below a volatile key is volatile too.
    if (style.persistentOnly && sub->isVolatile()) {
      continue;
    }
    std::string below = path + "\\";
    AppendName(&below, sub->name());
    ListKey(*sub, below, style, out);
  }
}

// ---- Reading ----

enum class PathEnd { KeyMarks, TypeMarks, LineEnd };

// A cursor over one line. The parsing methods consume what they recognise from the front of rest_
// and return false after storing a message in error_. The line and the lead are held as views, so
// both must outlive the reader; the tree is used just for its root's name.
class LineReader {
 public:
  LineReader(std::string_view line, std::string_view lead, const RegistryTree& tree)
      : rest_(line), lead_(lead), tree_(tree) {}

  const std::string& error() const { return error_; }
  std::string_view rest() const { return rest_; }
  bool done() const { return rest_.empty(); }
  // Leaves the line untouched when the text does not match, so callers can try one alternative
  // after another.
  bool take(std::string_view text) {
    if (!StartsWith(rest_, text)) {
      return false;
    }
    rest_.remove_prefix(text.size());
    return true;
  }
  // Returns false so that a parser can end with `return fail(...)`. A later call replaces the
  // message, which is why callers look at error().empty() before adding a general one of their
  // own.
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // A path from the root: its names, the root's first.
  bool path(PathEnd end, std::vector<std::string>* names) {
    names->clear();
    std::string root = std::string(lead_) + tree_.root().name();
    // A backslash straight after the lead is caught here, so the message speaks of the wrong root
    // and not of an empty name.
    if (!take(lead_) || StartsWith(rest_, "\\")) {
      return fail("the path does not start with " + root);
    }
    while (true) {
      std::string name;
      // Inside quotes a backslash begins an escape, so a quoted name can hold one without
      // splitting the path. With the lead "\", the text \REGISTRY\MACHINE (volatile) gives the
      // names REGISTRY and MACHINE and leaves " (volatile)" for keyLine.
      if (!rest_.empty() && rest_.front() == '"') {
        if (!quotedBytes(&name, true)) {
          return false;
        }
      } else if (!bareName(end, &name)) {
        return false;
      }
      names->push_back(std::move(name));
      if (!take("\\")) {
        break;
      }
    }
    // The first name is checked here once, which lets resolve start its walk at the second.
    if (!RegistryNamesEqual(names->front(), tree_.root().name())) {
      return fail("the path does not start with " + root);
    }
    return true;
  }

  // A quoted string of bytes (names, Windows 9x strings). `name`: \uXXXX becomes UTF-8.
  bool quotedBytes(std::string* out, bool name) {
    return quoted([&](unsigned unit, bool, bool unicode) {
      if (unicode && !name) {
        return fail("\\u in a string of bytes: write its bytes as \\xHH");
      }
      if (unicode) {
        out->append(ToUtf8(std::u16string(1, static_cast<char16_t>(unit))));
      } else {
        out->push_back(static_cast<char>(unit));
      }
      return true;
    });
  }

  // A quoted string of UTF-16 units (Windows NT strings and class names); raw bytes inside the
  // quotes are read as UTF-8.
  bool quotedUnits(std::u16string* out) {
    // Collects raw bytes until an escape or the end, because one UTF-8 character can span several
    // of them and has to be converted as a whole.
    std::string pending;
    bool ok = quoted([&](unsigned unit, bool escaped, bool) {
      if (!escaped) {
        pending.push_back(static_cast<char>(unit));
        return true;
      }
      // The waiting bytes go out before the escaped unit to keep the order of the text. The unit
      // itself is stored as it is: \xE9 means U+00E9 here, not a byte of UTF-8.
      out->append(ToUtf16(pending));
      pending.clear();
      out->push_back(static_cast<char16_t>(unit));
      return true;
    });
    out->append(ToUtf16(pending));
    return ok;
  }

  // A number after "0x", at most `max`.
  bool hexNumber(uint64_t max, uint64_t* value) {
    if (!take("0x")) {
      return fail("a number must be written 0x followed by hexadecimal digits");
    }
    size_t digits = 0;
    uint64_t v = 0;
    while (digits < rest_.size() && HexDigit(rest_[digits]) >= 0) {
      // Tested before the shift, so v cannot overflow. With max 0xFFFFFFFF the limit is
      // 0x0FFFFFFF: a ninth digit after 0x10000000 is refused, while leading zeros do no harm. The
      // test is exact only for a max whose lowest four bits are all set, as both callers' values
      // are.
      if (v > (max >> 4)) {
        return fail("the number is too large for its type");
      }
      v = v << 4 | static_cast<unsigned>(HexDigit(rest_[digits]));
      ++digits;
    }
    if (digits == 0) {
      return fail("a number must be written 0x followed by hexadecimal digits");
    }
    rest_.remove_prefix(digits);
    *value = v;
    return true;
  }

  // Hexadecimal bytes separated by blanks, up to the end of the line.
  bool bytes(std::vector<uint8_t>* out) {
    while (!rest_.empty()) {
      // A pair must stand alone: "0A1" fails because its third character is not a blank. Several
      // blanks between pairs are accepted, and so are blanks after the last one.
      if (rest_.size() < 2 || HexDigit(rest_[0]) < 0 || HexDigit(rest_[1]) < 0 ||
          (rest_.size() > 2 && rest_[2] != ' ')) {
        return fail("data bytes must be pairs of hexadecimal digits separated by blanks, not " +
                    Excerpt(rest_.substr(0, rest_.find(' '))));
      }
      out->push_back(static_cast<uint8_t>(HexDigit(rest_[0]) << 4 | HexDigit(rest_[1])));
      rest_.remove_prefix(2);
      while (take(" ")) {
      }
    }
    return true;
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
      return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
    }
    return -1;
  }

 private:
  // Reads a name up to a backslash, a mark that `end` asks for, or the end of the line. A blank
  // alone does not end it: "Scsi Port 0 REG_DWORD" read with TypeMarks gives "Scsi Port 0".
  bool bareName(PathEnd end, std::string* name) {
    size_t at = 0;
    while (at < rest_.size() && rest_[at] != '\\') {
      std::string_view here = rest_.substr(at);
      bool ends = false;
      if (end == PathEnd::KeyMarks) {
        for (std::string_view mark : kKeyMarks) {
          ends = ends || StartsWith(here, mark);
        }
      } else if (end == PathEnd::TypeMarks) {
        for (std::string_view mark : kTypeMarks) {
          ends = ends || StartsWith(here, mark);
        }
      }
      // The marks are tested before the quote, so the quote that opens a class name after " (class
      // " is not taken for part of the key's name.
      if (ends) {
        break;
      }
      if (rest_[at] == '"') {
        return fail("a name with a quote in it is written in quotes as a whole");
      }
      ++at;
    }
    // Reached for two backslashes in a row, a backslash at the end of the line, or a mark right
    // after one. An empty value name has to be written as "" instead, which goes through
    // quotedBytes.
    if (at == 0) {
      return fail("the path holds an empty name");
    }
    name->assign(rest_.substr(0, at));
    rest_.remove_prefix(at);
    return true;
  }

  // Walks a quoted string, handing each unit to `unit(value, escaped, unicode)`.
  template <typename Sink>
  bool quoted(Sink unit) {
    if (!take("\"")) {
      return fail("a quoted string was expected");
    }
    while (true) {
      if (rest_.empty()) {
        return fail("a quote is not closed");
      }
      char c = rest_.front();
      rest_.remove_prefix(1);
      if (c == '"') {
        return true;
      }
      if (c != '\\') {
        // Raw bytes are handed over as not escaped; quotedUnits relies on this to tell UTF-8 text
        // from units given by value.
        if (!unit(static_cast<unsigned char>(c), false, false)) {
          return false;
        }
        continue;
      }
      if (rest_.empty()) {
        return fail("a quote is not closed");
      }
      char e = rest_.front();
      rest_.remove_prefix(1);
      unsigned value = 0;
      bool unicode = false;
      switch (e) {
        case '\\':
        case '"':
          value = static_cast<unsigned char>(e);
          break;
        case 'n':
          value = '\n';
          break;
        case 'r':
          value = '\r';
          break;
        case 't':
          value = '\t';
          break;
        case 'x':
        case 'u': {
          // The digit count is fixed, so the escape needs no terminator: \x410 is the unit 0x41
          // followed by the character 0.
          size_t digits = e == 'x' ? 2 : 4;
          if (rest_.size() < digits) {
            return fail(std::string("\\") + e + " needs " + std::to_string(digits) +
                        " hexadecimal digits");
          }
          for (size_t i = 0; i < digits; ++i) {
            int d = HexDigit(rest_[i]);
            if (d < 0) {
              return fail(std::string("\\") + e + " needs " + std::to_string(digits) +
                          " hexadecimal digits");
            }
            value = value << 4 | static_cast<unsigned>(d);
          }
          rest_.remove_prefix(digits);
          unicode = e == 'u';
          break;
        }
        default:
          // A byte outside printable ASCII is named by its value: the message stays one line.
          if (static_cast<unsigned char>(e) < 0x20 || static_cast<unsigned char>(e) > 0x7E) {
            char named[8];
            std::snprintf(named, sizeof named, "0x%02X", static_cast<unsigned char>(e));
            return fail(std::string("unknown escape: a backslash before the byte ") + named +
                        " in a quoted string");
          }
          return fail(std::string("unknown escape \\") + e + " in a quoted string");
      }
      if (!unit(value, true, unicode)) {
        return false;
      }
    }
  }

  std::string_view rest_;
  std::string_view lead_;
  const RegistryTree& tree_;
  std::string error_;
};

// Accepts either "type " with a decimal number or a name that RegistryTypeName gives, and consumes
// it only once it is known to be valid.
bool TypeByName(LineReader& in, uint32_t* type) {
  if (in.take("type ")) {
    uint64_t v = 0;
    size_t digits = 0;
    std::string_view rest = in.rest();
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
      v = v * 10 + static_cast<unsigned>(rest[digits] - '0');
      // Checking after each digit keeps v within 32 bits before the next multiplication, so the
      // 64-bit sum cannot wrap however many digits follow.
      if (v > 0xFFFFFFFFu) {
        return in.fail("the type number is too large");
      }
      ++digits;
    }
    if (digits == 0) {
      return in.fail("\"type\" is followed by the type's number");
    }
    in.take(rest.substr(0, digits));
    *type = static_cast<uint32_t>(v);
    return true;
  }
  std::string_view rest = in.rest();
  std::string_view word = rest.substr(0, rest.find(' '));
  // Tries the types from 0 upward until RegistryTypeName falls back to its "type N" form. This
  // finds a named type only if no unnamed number lies below it.
  for (uint32_t t = 0;; ++t) {
    std::string name = RegistryTypeName(t);
    if (StartsWith(name, "type ")) {
      break;
    }
    if (word == name) {
      in.take(word);
      *type = t;
      return true;
    }
  }
  return in.fail("unknown value type " + Excerpt(word));
}

// The data of a VALUE line after its type.
bool ReadData(LineReader& in, uint32_t type, bool wide, std::vector<uint8_t>* data) {
  // Low byte first, the order in which Units reads it back.
  auto appendUnit = [&](unsigned unit) {
    data->push_back(static_cast<uint8_t>(unit));
    if (wide) {
      data->push_back(static_cast<uint8_t>(unit >> 8));
    }
  };
  // Adds the string's NUL itself, since RegistryDataText leaves it out of the quotes.
  auto quotedString = [&]() {
    if (wide) {
      std::u16string units;
      if (!in.quotedUnits(&units)) {
        return false;
      }
      for (char16_t u : units) {
        appendUnit(u);
      }
    } else {
      std::string bytes;
      if (!in.quotedBytes(&bytes, false)) {
        return false;
      }
      data->insert(data->end(), bytes.begin(), bytes.end());
    }
    appendUnit(0);
    return true;
  };
  const size_t numberBytes = NumberBytes(type);
  const bool stringType = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
  // The escape hatch for data that does not fit its type, such as a REG_SZ without its NUL or a
  // REG_DWORD of three bytes.
  if ((stringType || numberBytes != 0) && in.take("bytes")) {
    // "bytes" alone means empty data. The last alternative supplies a message only when the blank
    // is missing; if in.bytes failed, its own message is kept.
    return in.done() || (in.take(" ") && in.bytes(data)) ||
           (in.error().empty() && in.fail("\"bytes\" is followed by a blank and the bytes"));
  }
  const bool text = !in.done() && in.rest().front() == '"';
  if (stringType && !text) {
    return in.fail("a " + RegistryTypeName(type) +
                   " is written as a quoted string, or as \"bytes\" and its bytes");
  }
  if (type != REG_MULTI_SZ && text) {
    return quotedString() && (in.done() || in.fail("unexpected text after the string"));
  }
  if (type == REG_MULTI_SZ) {
    while (true) {
      size_t before = data->size();
      if (!quotedString()) {
        return false;
      }
      // Growth by a single NUL, two bytes when wide and one otherwise, means the string was empty.
      if (data->size() == before + (wide ? 2 : 1)) {
        return in.fail("a string of a REG_MULTI_SZ cannot be empty (it would end the list)");
      }
      if (in.done()) {
        break;
      }
      if (!in.take(" ")) {
        return in.fail("the strings of a REG_MULTI_SZ are separated by blanks");
      }
      while (in.take(" ")) {
      }
    }
    // The list's own NUL after the last string's. Wide, "A" "B" becomes 41 00 00 00 42 00 00 00 00
    // 00.
    appendUnit(0);
    return true;
  }
  if (numberBytes != 0) {
    if (!StartsWith(in.rest(), "0x")) {
      return in.fail("a " + RegistryTypeName(type) +
                     " is written as a 0x number, or as \"bytes\" and its bytes");
    }
    uint64_t value = 0;
    if (!in.hexNumber(numberBytes == 8 ? ~uint64_t{0} : 0xFFFFFFFFu, &value)) {
      return false;
    }
    if (!in.done()) {
      return in.fail("unexpected text after the number");
    }
    for (size_t i = 0; i < numberBytes; ++i) {
      // Value 0x12345678 is stored as 78 56 34 12 for REG_DWORD and as 12 34 56 78 for
      // REG_DWORD_BIG_ENDIAN. RegistryDataText uses the same shifts to read it.
      size_t shift = type == REG_DWORD_BIG_ENDIAN ? (numberBytes - 1 - i) * 8 : i * 8;
      data->push_back(static_cast<uint8_t>(value >> shift));
    }
    return true;
  }
  return in.bytes(data);
}

// Applies lines to one tree. Nothing but the tree carries over from line to line, and the lead is
// a view that must outlive the reader.
class TextReader {
 public:
  TextReader(std::string_view lead, RegistryTree* tree) : lead_(lead), tree_(*tree) {}

  bool line(std::string_view text, std::string* error) {
    LineReader in(text, lead_, tree_);
    bool ok = in.take("KEY ")     ? keyLine(in)
              : in.take("VALUE ") ? valueLine(in)
                                  : in.fail("a line starts with KEY or VALUE");
    if (!ok) {
      *error = in.error();
    }
    return ok;
  }

 private:
  // The line is parsed to its end before the tree is touched, so a malformed one changes nothing.
  // A conflict found after resolve can still leave behind the parent keys it made.
  bool keyLine(LineReader& in) {
    std::vector<std::string> names;
    if (!in.path(PathEnd::KeyMarks, &names)) {
      return false;
    }
    bool isVolatile = false;
    bool hasClass = false;
    std::u16string className;
    std::string target;
    if (in.take(" (volatile)")) {
      isVolatile = true;
    }
    if (in.take(" (class ")) {
      hasClass = true;
      if (!in.quotedUnits(&className) || !in.take(")")) {
        // A bad class string has already set its message; a missing ')' has not.
        return in.error().empty() ? in.fail("the class name is followed by ')'") : false;
      }
    }
    if (in.take(" -> ")) {
      std::vector<std::string> to;
      if (!in.path(PathEnd::LineEnd, &to)) {
        return false;
      }
      // The target is stored as raw text with its escapes decoded. path() drops the lead from the
      // names, so it is put back here.
      target = std::string(lead_) + to.front();
      for (size_t i = 1; i < to.size(); ++i) {
        target += "\\" + to[i];
      }
    }
    if (!in.done()) {
      return in.fail("unexpected text after the key: " + Excerpt(in.rest()));
    }
    // The root exists from the start, so its line can do no more than set its class.
    if (names.size() == 1) {
      if (isVolatile || !target.empty()) {
        return in.fail("the root is neither volatile nor a link");
      }
      if (hasClass) {
        tree_.root().setClassName(className);
      }
      return true;
    }
    std::shared_ptr<RegistryKey> parent;
    // The last name is left out, so links are followed above the key but not at it: a KEY line for
    // a link addresses the link itself.
    if (!resolve(in, names, names.size() - 1, &parent)) {
      return false;
    }
    const std::string& name = names.back();
    if (!KeyName(in, name)) {
      return false;
    }
    std::shared_ptr<RegistryKey> key = parent->subkey(name);
    if (key) {
      // A key can already stand here because resolve made it for a line further up, and it is then
      // volatile only if its parent was. The line of a volatile key must therefore come before the
      // lines of anything below it.
      if (key->isVolatile() != isVolatile) {
        return in.fail(std::string("the key is ") + (isVolatile ? "volatile" : "not volatile") +
                       " here but already stands in the registry as " +
                       (key->isVolatile() ? "volatile" : "not volatile"));
      }
      if (key->linkTarget() != target) {
        return in.fail(key->linkTarget().empty()
                           ? "the key already stands in the registry as a key, not a link"
                           : "the key already stands in the registry as a link to " +
                                 PathText(lead_, key->linkTarget()));
      }
    } else {
      if (parent->isVolatile() && !isVolatile) {
        return in.fail("a key below a volatile key is volatile too");
      }
      key = parent->addSubkey(name, isVolatile);
      key->setLinkTarget(target);
    }
    // The class is touched only when the line names one, so a repeated line without it keeps the
    // class already set.
    if (hasClass) {
      key->setClassName(className);
    }
    return true;
  }

  // The last name of the path is the value's and those before it are the key's. Type and data are
  // read before resolve runs, so a line with bad data makes no keys.
  bool valueLine(LineReader& in) {
    std::vector<std::string> names;
    if (!in.path(PathEnd::TypeMarks, &names)) {
      return false;
    }
    if (names.size() < 2) {
      return in.fail("a value's path is its key's path and its name");
    }
    uint32_t type = 0;
    if (!in.take(" ") || !TypeByName(in, &type)) {
      return in.error().empty() ? in.fail("the path is followed by the value's type") : false;
    }
    std::vector<uint8_t> data;
    if (!in.done() && (!in.take(" ") || !ReadData(in, type, tree_.wideStrings(), &data))) {
      return in.error().empty() ? in.fail("the type is followed by a blank and the data") : false;
    }
    std::shared_ptr<RegistryKey> key;
    // Unlike in keyLine, a link at the key itself is followed too, so the value lands in the
    // link's target. With two names the count is 1 and the key is the root.
    if (!resolve(in, names, names.size() - 1, &key)) {
      return false;
    }
    key->setValue(names.back(), type, std::move(data));
    return true;
  }

  // Quotes let through what bareName cannot produce, an empty name or one with a backslash. Value
  // names may be either and are not checked here.
  static bool KeyName(LineReader& in, const std::string& name) {
    if (name.empty()) {
      return in.fail("a key's name cannot be empty");
    }
    if (name.find('\\') != std::string::npos) {
      return in.fail("a key's name cannot hold a backslash");
    }
    return true;
  }

  // The key of the first `count` names, made where missing (volatile below a volatile key),
  // links followed.
  bool resolve(LineReader& in, const std::vector<std::string>& names, size_t count,
               std::shared_ptr<RegistryKey>* out) {
    std::shared_ptr<RegistryKey> key = tree_.find("");
    // Counted over the whole path, not per link, so the 17th link followed ends a loop.
    int hops = 0;
    for (size_t i = 1; i < count; ++i) {
      if (!KeyName(in, names[i])) {
        return false;
      }
      std::shared_ptr<RegistryKey> next = key->subkey(names[i]);
      if (!next) {
        next = key->addSubkey(names[i], key->isVolatile());
      }
      while (!next->linkTarget().empty()) {
        // Kept as a copy because `next` is replaced on the following line and the message still
        // needs the target.
        std::string via = next->linkTarget();
        next = ++hops > kMaxLinkHops ? nullptr : tree_.find(via);
        if (!next) {
          return in.fail("the path leads through the link to " + PathText(lead_, via) +
                         ", which does not stand in the registry");
        }
      }
      key = next;
    }
    *out = key;
    return true;
  }

  std::string_view lead_;
  RegistryTree& tree_;
};

}  // namespace

std::string RegistryDataText(uint32_t type, const std::vector<uint8_t>& data, bool wide) {
  std::vector<unsigned> units;
  const bool whole = Units(data, wide, &units);
  std::string out;
  // Only a string ending in NUL is quoted, and that NUL is left out. Wide, 41 00 42 00 00 00
  // becomes "AB"; a lone NUL becomes "". Any NUL further in appears as an escape.
  if ((type == REG_SZ || type == REG_EXPAND_SZ) && whole && !units.empty() && units.back() == 0) {
    AppendQuoted(&out, units, units.size() - 1, wide);
    return out;
  }
  if (type == REG_MULTI_SZ && whole && units.size() >= 3 && units.back() == 0 &&
      units[units.size() - 2] == 0 && units[0] != 0) {
    // Non-empty strings, each with its NUL, then the list's own NUL.
    bool strings = true;
    // Looks for two NULs in a row before the closing pair. Such a list holds an empty string,
    // which ReadData refuses, so it is written as bytes instead.
    for (size_t i = 1; i + 1 < units.size(); ++i) {
      strings = strings && !(units[i] == 0 && units[i - 1] == 0);
    }
    if (strings) {
      size_t start = 0;
      // The bound leaves out the list's own NUL. For the units A 0 B 0 0 the loop quotes the range
      // 0 to 1, moves start to 2, then quotes 2 to 3.
      for (size_t i = 0; i + 1 < units.size(); ++i) {
        if (units[i] == 0) {
          if (!out.empty()) {
            out.push_back(' ');
          }
          AppendQuoted(&out,
                       std::vector<unsigned>(units.begin() + static_cast<ptrdiff_t>(start),
                                             units.begin() + static_cast<ptrdiff_t>(i)),
                       i - start, wide);
          start = i + 1;
        }
      }
      return out;
    }
  }
  const size_t numberBytes = NumberBytes(type);
  if (numberBytes != 0 && data.size() == numberBytes) {
    uint64_t v = 0;
    for (size_t i = 0; i < numberBytes; ++i) {
      size_t shift = type == REG_DWORD_BIG_ENDIAN ? (numberBytes - 1 - i) * 8 : i * 8;
      v |= uint64_t{data[i]} << shift;
    }
    char number[24];
    // The width is fixed by the type, so a REG_DWORD of 1 is 0x00000001 and a REG_QWORD has
    // sixteen digits.
    std::snprintf(number, sizeof number, numberBytes == 8 ? "0x%016llX" : "0x%08llX",
                  static_cast<unsigned long long>(v));
    return number;
  }
  // The word tells the reader that hexadecimal pairs stand where a string or number is expected.
  // Other types need no such word, as pairs are their usual form.
  if (numberBytes != 0 || type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    return data.empty() ? "bytes" : "bytes " + RegistryBytes(data);
  }
  return RegistryBytes(data);
}

// The root's line is written even with persistentOnly, which is tested only on subkeys.
std::string RegistryText(const RegistryTree& tree, std::string_view lead, bool persistentOnly) {
  std::string out;
  std::string root(lead);
  AppendName(&root, tree.root().name());
  ListKey(tree.root(), root, {lead, tree.wideStrings(), persistentOnly}, &out);
  return out;
}

// Stops at the first bad line and fills `error` with its number, counted from 1, and the message.
// What earlier lines put into the tree stays there, so a caller who needs all or nothing must read
// into a fresh tree.
bool ReadRegistryText(std::string_view text, std::string_view lead, RegistryTree* tree,
                      RegistryTextError* error) {
  TextReader reader(lead, tree);
  size_t number = 0;
  while (!text.empty()) {
    // Counted before blank lines and comments are skipped, so the number matches the line in the
    // text.
    ++number;
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a final newline the rest of the text is the last line, and removing all of it ends
    // the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    // A comment needs its '#' in the first column; after a leading blank the line is refused as
    // neither KEY nor VALUE.
    if (line.empty() || line.front() == '#') {
      continue;
    }
    std::string message;
    if (!reader.line(line, &message)) {
      *error = {number, std::move(message)};
      return false;
    }
  }
  return true;
}

}  // namespace pellix::sim
