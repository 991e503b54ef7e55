// A Value Change Dump (IEEE 1364, the four-state VCD) written as it goes: the variables are
// declared first, in scopes; begin() writes the header and every variable's first value; after
// that each change goes out at once under its time stamp, and only when the value really
// changes. Nothing is kept but the last value of each variable, so a dump of any length costs
// the same memory. Wires of 1 to 32 bits, events, and string variables (the common extension
// that GTKWave reads and writes) are offered.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace pellix::sim {

class VcdWriter {
  enum class Kind : uint8_t { Wire, Event, Text };
  enum class State : uint8_t { Value, Unknown, Undriven };

 public:
  using Var = uint32_t;  // a declared variable

  explicit VcdWriter(std::FILE* out) : out_(out) {}
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // ---- Declarations, before begin() ----
  void scope(const char* name);
  void upscope();
  // A wire of `bits` (1 to 32) bits, unknown (x) until set.
  Var wire(const char* name, unsigned bits);
  Var event(const char* name);
  // A string variable, holding `initial` until set.
  Var text(const char* name, std::string_view initial);
  // Closes the scopes, writes the header (`timescale` as "1ns", a comment) and the first values
  // at time `start`.
  void begin(const char* timescale, const char* comment, uint64_t start);

  // ---- Changes, after begin(). Times never go backwards. ----
  // The time stamp of the changes that follow; written only with the first of them.
  void at(uint64_t time);
  uint64_t time() const { return time_; }
  // Values written so far: tells a caller whether a step of its own changed anything.
  uint64_t changes() const { return changes_; }
  void set(Var var, uint32_t value);
  void setUnknown(Var var) { setState(var, State::Unknown); }    // x
  void setUndriven(Var var) { setState(var, State::Undriven); }  // z
  void trigger(Var var);                                         // an event
  void setText(Var var, std::string_view value);
  // Writes the time stamp now even when nothing changed at it (the end of a dump).
  void stamp();
  // Flushes the stream; false when it has failed (the disk full, say).
  bool flush();

 private:
  struct Variable {
    Kind kind;
    uint8_t bits;
    State state;
    uint32_t value;
    std::string code;  // the identifier code of the file
    std::string text;  // a string variable's value
  };
  std::string codeFor(size_t index) const;
  void setState(Var var, State state);
  void writeValue(const Variable& v);
  void declare(Kind kind, unsigned bits, const char* name);

  std::FILE* out_;
  std::vector<Variable> vars_;
  std::string declarations_;
  int depth_ = 0;
  bool begun_ = false;
  uint64_t time_ = 0;
  uint64_t written_ = 0;  // the last time stamp written
  bool wroteAny_ = false;
  uint64_t changes_ = 0;
};

}  // namespace pellix::sim
