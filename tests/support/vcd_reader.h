// A strict reader of Value Change Dumps (IEEE 1364 four-state VCD, with the string variables
// GTKWave reads and writes), for the tests of the bench's waveform. It refuses what a viewer
// would have to guess at: an unknown keyword, a variable used before it was declared, a value
// wider than its variable or with digits other than 0, 1, x and z, a time that goes backwards,
// text after the last $end of a section. Every change comes out with the full dotted name of its
// variable (`pellix.ata.dev0.BSY`).
#pragma once

#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace pellix::test_support {

struct VcdVariable {
  std::string type;  // wire, event, string, ...
  unsigned bits = 0;
  std::string name;  // with its scopes, dot-separated
};

struct VcdChange {
  uint64_t time = 0;
  std::string name;
  std::string value;  // "0", "1", "x", "z", the binary digits of a vector, a string's text, or
                      // "event" for a triggered event
  bool operator<(const VcdChange& o) const {
    return time != o.time ? time < o.time : (name != o.name ? name < o.name : value < o.value);
  }
  bool operator==(const VcdChange& o) const = default;
};

struct VcdDump {
  std::string timescale;
  std::map<std::string, VcdVariable> byCode;
  std::map<std::string, std::string> codeOf;  // full name to identifier code
  std::vector<VcdChange> changes;             // in the file's order
  uint64_t lastTime = 0;                      // the last time stamp

  // The changes of one variable, in order.
  std::vector<VcdChange> of(const std::string& name) const {
    std::vector<VcdChange> out;
    for (const VcdChange& c : changes) {
      if (c.name == name) {
        out.push_back(c);
      }
    }
    return out;
  }
  // The first time at or after `from` when the variable takes `value` (its change to it).
  std::optional<uint64_t> when(const std::string& name, const std::string& value,
                               uint64_t from = 0) const {
    for (const VcdChange& c : changes) {
      if (c.time >= from && c.name == name && c.value == value) {
        return c.time;
      }
    }
    return std::nullopt;
  }
  // The variable's value at `time` (after every change at it); empty before its first value.
  std::string valueAt(const std::string& name, uint64_t time) const {
    std::string value;
    for (const VcdChange& c : changes) {
      if (c.time > time) {
        break;
      }
      if (c.name == name) {
        value = c.value;
      }
    }
    return value;
  }
};

class VcdReader {
 public:
  // The dump in `text`, or absent with `error` naming the line.
  static std::optional<VcdDump> Read(const std::string& text, std::string* error) {
    VcdReader r(text);
    if (!r.header() || !r.body()) {
      *error = "line " + std::to_string(r.line_) + ": " + r.error_;
      return std::nullopt;
    }
    return std::move(r.dump_);
  }
  static std::optional<VcdDump> ReadFile(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      *error = "cannot open " + path;
      return std::nullopt;
    }
    std::stringstream s;
    s << in.rdbuf();
    return Read(s.str(), error);
  }

 private:
  explicit VcdReader(const std::string& text) : text_(text) {}

  bool fail(const std::string& what) {
    if (error_.empty()) {
      error_ = what;
    }
    return false;
  }
  // The next white-space separated word; empty at the end.
  std::string word() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) {
      line_ += text_[at_] == '\n' ? 1 : 0;
      ++at_;
    }
    size_t begin = at_;
    while (at_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[at_]))) {
      ++at_;
    }
    return text_.substr(begin, at_ - begin);
  }
  // The words up to $end.
  bool section(std::vector<std::string>* words) {
    for (std::string w = word(); w != "$end"; w = word()) {
      if (w.empty()) {
        return fail("a section is not closed with $end");
      }
      words->push_back(w);
    }
    return true;
  }

  bool header() {
    std::vector<std::string> scopes;
    for (;;) {
      std::string w = word();
      std::vector<std::string> words;
      if (w == "$date" || w == "$version" || w == "$comment") {
        if (!section(&words)) {
          return false;
        }
      } else if (w == "$timescale") {
        if (!section(&words) || words.empty()) {
          return fail("$timescale without a unit");
        }
        for (const std::string& part : words) {
          dump_.timescale += part;
        }
      } else if (w == "$scope") {
        if (!section(&words) || words.size() != 2) {
          return fail("$scope needs a kind and a name");
        }
        scopes.push_back(words[1]);
      } else if (w == "$upscope") {
        if (!section(&words) || !words.empty() || scopes.empty()) {
          return fail("$upscope without an open scope");
        }
        scopes.pop_back();
      } else if (w == "$var") {
        if (!section(&words) || (words.size() != 4 && words.size() != 5)) {
          return fail("$var needs a type, a size, an identifier code and a name");
        }
        VcdVariable v;
        v.type = words[0];
        static const char* const kTypes[] = {"wire", "reg", "integer", "event", "string", "real"};
        bool known = false;
        for (const char* t : kTypes) {
          known = known || v.type == t;
        }
        if (!known) {
          return fail("unknown variable type " + v.type);
        }
        v.bits = static_cast<unsigned>(std::stoul(words[1]));
        std::string full;
        for (const std::string& s : scopes) {
          full += s + ".";
        }
        v.name = full + words[3];
        if (dump_.byCode.count(words[2]) != 0 || dump_.codeOf.count(v.name) != 0) {
          return fail("variable declared twice: " + v.name);
        }
        dump_.codeOf[v.name] = words[2];
        dump_.byCode[words[2]] = v;
      } else if (w == "$enddefinitions") {
        if (!section(&words) || !words.empty()) {
          return fail("text inside $enddefinitions");
        }
        if (!scopes.empty()) {
          return fail("a scope is still open at $enddefinitions");
        }
        return !dump_.timescale.empty() || fail("no $timescale");
      } else {
        return fail("unexpected " + (w.empty() ? std::string("end of file") : w) +
                    " in the header");
      }
    }
  }

  bool change(const std::string& code, const std::string& value, bool vector) {
    auto it = dump_.byCode.find(code);
    if (it == dump_.byCode.end()) {
      return fail("undeclared identifier code " + code);
    }
    const VcdVariable& v = it->second;
    std::string shown = value;
    if (v.type == "string") {
      if (!vector) {
        return fail("a scalar value for the string " + v.name);
      }
    } else if (v.type == "event") {
      if (value != "1" || vector) {
        return fail("an event takes 1, not " + value);
      }
      shown = "event";
    } else {
      if (value.empty() || value.size() > v.bits || (!vector && v.bits != 1)) {
        return fail("value " + value + " does not fit " + v.name);
      }
      for (char c : value) {
        if (c != '0' && c != '1' && c != 'x' && c != 'z') {
          return fail("digit " + std::string(1, c) + " in the value of " + v.name);
        }
      }
      // A shorter vector is extended to the left: with x or z when it starts with one, else 0.
      char fill = value[0] == 'x' || value[0] == 'z' ? value[0] : '0';
      shown = std::string(v.bits - value.size(), fill) + value;
    }
    dump_.changes.push_back(VcdChange{time_, v.name, shown});
    return true;
  }

  bool body() {
    bool stamped = false;
    for (std::string w = word(); !w.empty(); w = word()) {
      if (w == "$dumpvars" || w == "$dumpall" || w == "$dumpon" || w == "$dumpoff" || w == "$end") {
        continue;  // the values inside follow the usual forms
      }
      if (w == "$comment") {
        std::vector<std::string> words;
        if (!section(&words)) {
          return false;
        }
        continue;
      }
      if (w[0] == '#') {
        uint64_t t = 0;
        try {
          t = std::stoull(w.substr(1));
        } catch (...) {
          return fail("bad time stamp " + w);
        }
        if (stamped && t <= time_) {
          return fail("time " + w + " does not go forward");
        }
        time_ = t;
        stamped = true;
        dump_.lastTime = t;
        continue;
      }
      if (!stamped) {
        return fail("a value before the first time stamp");
      }
      char kind = w[0];
      if (kind == 'b' || kind == 'B' || kind == 's' || kind == 'S') {
        std::string code = word();
        if (code.empty() || !change(code, w.substr(1), true)) {
          return fail("a vector value without its identifier code");
        }
      } else if (kind == '0' || kind == '1' || kind == 'x' || kind == 'X' || kind == 'z' ||
                 kind == 'Z') {
        std::string value(1, static_cast<char>(std::tolower(static_cast<unsigned char>(kind))));
        if (w.size() < 2 || !change(w.substr(1), value, false)) {
          return fail("a scalar value without its identifier code");
        }
      } else {
        return fail("unexpected " + w);
      }
    }
    return true;
  }

  const std::string& text_;
  size_t at_ = 0;
  unsigned line_ = 1;
  std::string error_;
  uint64_t time_ = 0;
  VcdDump dump_;
};

}  // namespace pellix::test_support
