/*
 * Writes a Value Change Dump as text to a stdio stream. Declarations collect in a string until
 * begin() writes the header and the starting values, so signals must be declared before it.
 * Afterwards at() only notes the time, and the setters write a line when a value differs from the
 * one held, with a time stamp first if the time has moved. Values set before begin() are kept and
 * appear in the initial dump.
 */
#include "sim/bench/vcd_writer.h"

namespace pellix::sim {

namespace {

// Identifier codes: the printable characters ! to ~ without $, which opens a keyword.
constexpr char kCodeCharacters[] =
    "!\"#%&'()*+,-./"
    "0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
// 93 characters; the subtraction drops the string's terminating null.
constexpr unsigned kCodeRadix = sizeof kCodeCharacters - 1;
constexpr unsigned kMaxBits = 32;

}  // namespace

// Writes the index in base 93, lowest digit first: 0 gives !, 92 gives ~, and 93 gives !" as the
// first two-character code. The loop runs at least once so that index 0 gets a code.
std::string VcdWriter::codeFor(size_t index) const {
  std::string code;
  do {
    code += kCodeCharacters[index % kCodeRadix];
    index /= kCodeRadix;
  } while (index != 0);
  return code;
}

void VcdWriter::scope(const char* name) {
  declarations_ += "$scope module ";
  declarations_ += name;
  declarations_ += " $end\n";
  ++depth_;
}

void VcdWriter::upscope() {
  if (depth_ > 0) {
    declarations_ += "$upscope $end\n";
    --depth_;
  }
}

// The position in vars_ is both the handle returned to callers and the source of the code, so
// entries must never be reordered or removed. kTypes must follow the order of Kind.
void VcdWriter::declare(Kind kind, unsigned bits, const char* name) {
  Variable v{kind, static_cast<uint8_t>(bits), State::Unknown, 0, codeFor(vars_.size()), {}};
  static const char* const kTypes[] = {"wire", "event", "string"};
  declarations_ += "$var ";
  declarations_ += kTypes[static_cast<int>(kind)];
  declarations_ += ' ';
  declarations_ += std::to_string(bits);
  declarations_ += ' ';
  declarations_ += v.code;
  declarations_ += ' ';
  declarations_ += name;
  if (kind == Kind::Wire && bits > 1) {
    declarations_ += " [" + std::to_string(bits - 1) + ":0]";
  }
  declarations_ += " $end\n";
  vars_.push_back(std::move(v));
}

VcdWriter::Var VcdWriter::wire(const char* name, unsigned bits) {
  bits = bits < 1 ? 1 : (bits > kMaxBits ? kMaxBits : bits);
  declare(Kind::Wire, bits, name);
  return static_cast<Var>(vars_.size() - 1);
}

VcdWriter::Var VcdWriter::event(const char* name) {
  declare(Kind::Event, 1, name);
  return static_cast<Var>(vars_.size() - 1);
}

// Marked as a value at once, unlike a wire, which starts unknown and is dumped as x unless set
// earlier.
VcdWriter::Var VcdWriter::text(const char* name, std::string_view initial) {
  declare(Kind::Text, 1, name);
  vars_.back().state = State::Value;
  vars_.back().text = initial;
  return static_cast<Var>(vars_.size() - 1);
}

// Closes scopes left open, because the definitions must be balanced before they end. Events are
// left out of the dump, having no value to show.
void VcdWriter::begin(const char* timescale, const char* comment, uint64_t start) {
  while (depth_ > 0) {
    upscope();
  }
  std::fprintf(out_, "$version pellixsim $end\n$comment\n%s\n$end\n$timescale %s $end\n", comment,
               timescale);
  std::fputs(declarations_.c_str(), out_);
  declarations_.clear();
  declarations_.shrink_to_fit();
  std::fprintf(out_, "$enddefinitions $end\n#%llu\n$dumpvars\n",
               static_cast<unsigned long long>(start));
  for (const Variable& v : vars_) {
    if (v.kind != Kind::Event) {
      writeValue(v);
    }
  }
  std::fputs("$end\n", out_);
  begun_ = true;
  // The start time is already in the file, so a first change at that same time adds no second
  // stamp.
  time_ = start;
  written_ = start;
  wroteAny_ = true;
}

// Time never runs backwards: an earlier time is ignored and later changes keep the current one.
void VcdWriter::at(uint64_t time) {
  if (time > time_) {
    time_ = time;
  }
}

// Stamps are written only when a change follows, so times at which nothing changed leave no trace.
void VcdWriter::stamp() {
  if (written_ != time_ || !wroteAny_) {
    std::fprintf(out_, "#%llu\n", static_cast<unsigned long long>(time_));
    written_ = time_;
    wroteAny_ = true;
  }
}

void VcdWriter::writeValue(const Variable& v) {
  ++changes_;
  if (v.kind == Kind::Event) {
    std::fprintf(out_, "1%s\n", v.code.c_str());
    return;
  }
  if (v.kind == Kind::Text) {
    std::string shown = v.text.empty() ? std::string("-") : v.text;
    for (char& c : shown) {
      // Also catches bytes above 0x7F, whether char is signed (negative) or not (above ~).
      if (c <= ' ' || c > '~') {
        c = '_';  // a string value ends at white space
      }
    }
    std::fprintf(out_, "s%s %s\n", shown.c_str(), v.code.c_str());
    return;
  }
  char digits[kMaxBits + 1];
  // Highest bit first: the value 5 on a 4-bit wire is written as b0101.
  for (unsigned i = 0; i < v.bits; ++i) {
    unsigned bit = v.bits - 1 - i;
    digits[i] = v.state == State::Unknown    ? 'x'
                : v.state == State::Undriven ? 'z'
                                             : static_cast<char>('0' + (v.value >> bit & 1));
  }
  digits[v.bits] = '\0';
  if (v.bits == 1) {
    std::fprintf(out_, "%s%s\n", digits, v.code.c_str());
  } else {
    std::fprintf(out_, "b%s %s\n", digits, v.code.c_str());
  }
}

void VcdWriter::set(Var var, uint32_t value) {
  Variable& v = vars_[var];
  // Shifting a 32-bit one by 32 is undefined, so full-width wires skip the mask. On 8 bits, 0x1FF
  // becomes 0xFF.
  if (v.bits < kMaxBits) {
    value &= (uint32_t{1} << v.bits) - 1;
  }
  // The state is compared too, so a first 0 on an unknown wire is still written.
  if (v.state == State::Value && v.value == value) {
    return;
  }
  v.state = State::Value;
  v.value = value;
  if (begun_) {
    stamp();
    writeValue(v);
  }
}

void VcdWriter::setState(Var var, State state) {
  Variable& v = vars_[var];
  if (v.state == state) {
    return;
  }
  v.state = state;
  if (begun_) {
    stamp();
    writeValue(v);
  }
}

// Has no comparison, as each firing counts; before begin() it is dropped.
void VcdWriter::trigger(Var var) {
  if (begun_) {
    stamp();
    writeValue(vars_[var]);
  }
}

void VcdWriter::setText(Var var, std::string_view value) {
  Variable& v = vars_[var];
  if (v.text == value) {
    return;
  }
  v.text = value;
  if (begun_) {
    stamp();
    writeValue(v);
  }
}

bool VcdWriter::flush() {
  // The stream's error flag is sticky, so it also reports earlier failed writes, whose results are
  // not checked.
  return std::fflush(out_) == 0 && std::ferror(out_) == 0;
}

}  // namespace pellix::sim
