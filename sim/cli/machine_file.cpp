/*
 * Turns the TOML text of a simulated machine into a Plan, and a Plan back into such text. Reading
 * parses the whole text, wraps each table in a Reader that checks types and ranges, and ends with
 * finish(), which refuses keys that were not asked for. The Readers of one load share one error
 * string, and the first mistake stays in it. Writing uses the same key names and name arrays, so a
 * key added on one side needs its match on the other. MachineTextUnwritable belongs before
 * MachineFileText: it finds option strings and image paths that TOML cannot hold.
 */
#include "sim/cli/machine_file.h"

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string_view>

#include <toml++/toml.h>

#include "sim/bench/builds.h"
#include "sim/hw/atapi_tape.h"

namespace pellix::cli {
namespace {

// An enum value held as an int, with its word in the file. The int lets arrays for different enums
// share this type and the templates that search them, from word to value when reading and from
// value to word when writing.
struct Named {
  int value;
  const char* name;
};

// A value without an entry gives "?", a word that no array holds, so choose() would refuse it when
// the text is read back. An enumerator that can be written therefore needs an entry in its array.
template <typename Enum, size_t N>
const char* NameOf(const Named (&names)[N], Enum value) {
  for (const Named& n : names) {
    if (n.value == static_cast<int>(value)) {
      return n.name;
    }
  }
  return "?";
}

// These words are the file format: renaming one makes existing files that use it fail to load. The
// order of the entries is the order in which an error message lists the choices.
constexpr Named kResetVectors[] = {{static_cast<int>(sim::ResetVector::PcAt), "pc"},
                                   {static_cast<int>(sim::ResetVector::Pc98), "pc98"},
                                   {static_cast<int>(sim::ResetVector::None), "none"}};
constexpr Named kEmptyPositions[] = {
    {static_cast<int>(sim::EmptyPosition::Floating), "floating"},
    {static_cast<int>(sim::EmptyPosition::PulledDown), "pulled-down"}};
constexpr Named kPlacements[] = {{static_cast<int>(sim::PagePlacement::Contiguous), "contiguous"},
                                 {static_cast<int>(sim::PagePlacement::Scattered), "scattered"}};
constexpr Named kDeviceKinds[] = {{static_cast<int>(DeviceKind::None), "none"},
                                  {static_cast<int>(DeviceKind::ImageDisk), "disk"},
                                  {static_cast<int>(DeviceKind::MemoryDisk), "mem"},
                                  {static_cast<int>(DeviceKind::Cdrom), "cdrom"},
                                  {static_cast<int>(DeviceKind::Tape), "tape"}};
// Besides the reader and the writer, FaultKindNamed, FaultName and FaultKindWords use this array,
// so a kind added here becomes known to them too. Its own keys still have to be added to both
// ReadFault and DeviceTable.
constexpr Named kFaultKinds[] = {
    {static_cast<int>(FaultKind::BadBlocks), "bad-blocks"},
    {static_cast<int>(FaultKind::AbortCommand), "abort-command"},
    {static_cast<int>(FaultKind::AbortPacket), "abort-packet"},
    {static_cast<int>(FaultKind::StayBusy), "stay-busy"},
    {static_cast<int>(FaultKind::WriteNeverDrq), "write-never-drq"},
    {static_cast<int>(FaultKind::DrqStuck), "drq-stuck"},
    {static_cast<int>(FaultKind::NoMedium), "no-medium"},
    {static_cast<int>(FaultKind::MediumChanged), "medium-changed"},
    {static_cast<int>(FaultKind::IdentifyDelay), "identify-delay"},
    {static_cast<int>(FaultKind::IdentifyNeverDrq), "identify-never-drq"},
    {static_cast<int>(FaultKind::NoInterrupt), "no-interrupt"},
    {static_cast<int>(FaultKind::PacketNeverDrq), "packet-never-drq"},
    {static_cast<int>(FaultKind::BusyShowsStatus), "busy-shows-status"},
    {static_cast<int>(FaultKind::CommandError), "command-error"},
    {static_cast<int>(FaultKind::PacketSense), "packet-sense"},
    {static_cast<int>(FaultKind::StatusReasonDelay), "status-reason-delay"}};

// The identification a packet device of the kind has when the file gives none.
sim::AtapiConfig AtapiDefaults(DeviceKind kind) {
  // Reading and writing both start from this, so a packet device without a configuration of its
  // own is written with the values it would get when read.
  return kind == DeviceKind::Tape ? sim::AtapiTapeConfig::defaults() : sim::AtapiConfig{};
}

// The key of an array's element: "location[1]".
std::string Element(const char* key, size_t index) {
  return std::string(key) + "[" + std::to_string(index) + "]";
}

// Reads one table of the file: each key once, of its type and range; a key the table does not
// know is an error. The first mistake is kept.
class Reader {
 public:
  // The table and the error string are held by reference and must outlive the Reader. `path` is
  // the dotted prefix that messages put before a key, and is empty for the top table.
  Reader(const toml::table& table, std::string path, std::string* error)
      : table_(table), path_(std::move(path)), error_(error) {}

  // The error string is shared, so this turns false as soon as any Reader of the same load has
  // failed, not only this one.
  bool ok() const { return error_->empty(); }
  // Looks without marking the key as taken: if nothing reads the key afterwards, finish() still
  // refuses it.
  bool has(const char* key) const { return table_.contains(key); }

  // A missing or refused key leaves `out` as it was, so the caller's default stands. `max` must
  // fit T, because the final cast does not check.
  template <typename T>
  void integer(const char* key, T& out, uint64_t max, uint64_t min = 0) {
    const toml::node* node = take(key);
    if (node == nullptr) {
      return;
    }
    // value_exact converts nothing: 5.0, true or "5" is refused where 5 is expected.
    std::optional<int64_t> v = node->value_exact<int64_t>();
    if (!v) {
      fail(key, "an integer from " + std::to_string(min) + " to " + std::to_string(max));
      return;
    }
    if (!inRange(key, *v, min, max)) {
      return;
    }
    out = static_cast<T>(*v);
  }
  // An integer `v` of the key from `min` to `max`; one outside is out of range.
  bool inRange(const std::string& key, int64_t v, uint64_t min, uint64_t max) {
    // The sign is tested before the casts, in which -1 would become 18446744073709551615 and pass
    // the comparison with `min`.
    if (v < 0 || static_cast<uint64_t>(v) < min || static_cast<uint64_t>(v) > max) {
      failWith(key, OutOfRange(std::to_string(v), RangeText(min, max)));
      return false;
    }
    return true;
  }
  // Keeps a missing key apart from a value of 0. A key that is there but refused still sets `out`,
  // to 0; the error string is then set and the load returns false.
  template <typename T>
  void optionalInteger(const char* key, std::optional<T>& out, uint64_t max, uint64_t min = 0) {
    if (table_.contains(key)) {
      T value{};
      integer(key, value, max, min);
      out = value;
    }
  }
  void boolean(const char* key, bool& out) {
    const toml::node* node = take(key);
    if (node == nullptr) {
      return;
    }
    std::optional<bool> v = node->value_exact<bool>();
    if (!v) {
      fail(key, "true or false");
      return;
    }
    out = *v;
  }
  // False means either that the key is missing, which is no mistake, or that it is no string. A
  // caller that must tell these apart asks ok() afterwards.
  bool text(const char* key, std::string& out) {
    const toml::node* node = take(key);
    if (node == nullptr) {
      return false;
    }
    std::optional<std::string> v = node->value_exact<std::string>();
    if (!v) {
      fail(key, "a string");
      return false;
    }
    out = *v;
    return true;
  }
  // An identification string the device puts into a field of `width` characters: a longer one
  // would show cut on the device.
  void field(const char* key, std::string& out, size_t width) {
    // The string goes into a local first, so one that is too long leaves `out` untouched.
    std::string v;
    if (text(key, v)) {
      if (v.size() > width) {
        fail(key, "a string of at most " + std::to_string(width) + " characters (its field's " +
                      "width), not " + std::to_string(v.size()));
        return;
      }
      out = std::move(v);
    }
  }
  template <typename Enum, size_t N>
  void named(const char* key, Enum& out, const Named (&names)[N]) {
    std::string word;
    if (!text(key, word)) {
      return;
    }
    choose(key, word, out, names);
  }
  // As named(), for a key the table's other keys depend on: a table with keys but not this one
  // is refused (its other keys would all read as unknown).
  template <typename Enum, size_t N>
  void namedFirst(const char* key, Enum& out, const Named (&names)[N]) {
    // An empty table may leave the key out, and `out` then keeps its default. The ok() test
    // separates a missing key from one of the wrong type, which text() has already reported.
    std::string word;
    if (text(key, word)) {
      choose(key, word, out, names);
    } else if (!table_.empty() && ok()) {
      failWith(key, "missing; the table's other keys depend on it (one of " + Choices(names) + ")");
    }
  }

 private:
  template <size_t N>
  static std::string Choices(const Named (&names)[N]) {
    std::string choices;
    for (const Named& n : names) {
      choices += (choices.empty() ? "" : ", ") + std::string(n.name);
    }
    return choices;
  }
  template <typename Enum, size_t N>
  void choose(const char* key, const std::string& word, Enum& out, const Named (&names)[N]) {
    // The comparison is exact, so "PC98" is refused where "pc98" is accepted. An unknown word
    // leaves `out` unchanged and the message lists the accepted ones.
    for (const Named& n : names) {
      if (word == n.name) {
        out = static_cast<Enum>(n.value);
        return;
      }
    }
    fail(key, "one of " + Choices(names));
  }

 public:
  void location(const char* key, sim::PciLocation& out) {
    const toml::node* node = take(key);
    if (node == nullptr) {
      return;
    }
    // Two passes give two kinds of message. The first checks the shape, three integers; the second
    // checks each range. [0, 40, 0] passes the first and fails in the second as "location[1]",
    // because 40 is above 31.
    const toml::array* a = node->as_array();
    static constexpr int64_t kMax[] = {255, 31, 7};
    int64_t parts[3] = {};
    bool good = a != nullptr && a->size() == 3;
    // Testing `good` first keeps the loop from dereferencing `a` when the value is no array, and
    // stops it at the first element that is no integer.
    for (size_t i = 0; good && i < 3; ++i) {
      std::optional<int64_t> v = (*a)[i].value_exact<int64_t>();
      good = v.has_value();
      parts[i] = v.value_or(0);
    }
    if (!good) {
      fail(key, "[bus, device, function] (bus 0-255, device 0-31, function 0-7)");
      return;
    }
    for (size_t i = 0; i < 3; ++i) {
      if (!inRange(Element(key, i), parts[i], 0, static_cast<uint64_t>(kMax[i]))) {
        return;
      }
    }
    out = sim::PciLocation{static_cast<uint8_t>(parts[0]), static_cast<uint8_t>(parts[1]),
                           static_cast<uint8_t>(parts[2])};
  }
  // A table of IDENTIFY word numbers (decimal or 0x-hex keys, 0 to 255) and their values.
  void words(const char* key, sim::IdentifyWords& out) {
    const toml::node* node = take(key);
    if (node == nullptr) {
      return;
    }
    const toml::table* t = node->as_table();
    if (t == nullptr) {
      fail(key, "a table of word numbers and values ({ 47 = 0x8010 })");
      return;
    }
    // TOML keys are text, so the word number is parsed from the key itself. 47 and 0x2F are two
    // keys to TOML but one word here, and the one visited last stays. Entries are added to those
    // already in `out`; the map is not cleared.
    for (auto&& [name, value] : *t) {
      uint64_t index = 0;
      NumberRead read = ReadNumber(name.str(), sim::ata::kIdentifyWords - 1, &index);
      if (read == NumberRead::NotANumber) {
        fail(key, "word numbers from 0 to 255, not " + Quoted(name.str()));
        return;
      }
      if (read == NumberRead::OutOfRange) {
        failWith(key, "a word number " + OutOfRange(Quoted(name.str()),
                                                    RangeText(0, sim::ata::kIdentifyWords - 1)));
        return;
      }
      const std::string word = std::string(key) + "." + std::string(name.str());
      std::optional<int64_t> v = value.value_exact<int64_t>();
      if (!v) {
        fail(word, "an integer from 0 to 65535");
        return;
      }
      if (!inRange(word, *v, 0, 0xFFFF)) {
        return;
      }
      // Both casts keep the value: the index was limited by ReadNumber and the value by inRange.
      out[static_cast<uint8_t>(index)] = static_cast<uint16_t>(*v);
    }
  }
  // An array of `min` to `max` bytes (integers from 0 to 255).
  bool bytes(const char* key, std::vector<uint8_t>& out, size_t min, size_t max) {
    // True only when the key is there and right; `out` is then replaced as a whole. On a mistake
    // nothing of the array reaches it, because the bytes are gathered in `got`.
    const toml::node* node = take(key);
    if (node == nullptr) {
      return false;
    }
    const toml::array* a = node->as_array();
    std::vector<uint8_t> got;
    bool good = a != nullptr && a->size() >= min && a->size() <= max;
    std::vector<int64_t> values;
    for (size_t i = 0; good && i < a->size(); ++i) {
      std::optional<int64_t> v = (*a)[i].value_exact<int64_t>();
      good = v.has_value();
      values.push_back(v.value_or(0));
    }
    if (!good) {
      fail(key, "an array of " + std::to_string(min) + " to " + std::to_string(max) +
                    " bytes (0 to 255)");
      return false;
    }
    for (size_t i = 0; i < values.size(); ++i) {
      if (!inRange(Element(key, i), values[i], 0, 0xFF)) {
        return false;
      }
      got.push_back(static_cast<uint8_t>(values[i]));
    }
    out = std::move(got);
    return true;
  }
  // An array of exactly `count` integers from 0 to `max`; true when the key is there and right.
  bool numbers(const char* key, std::vector<uint64_t>& out, size_t count, uint64_t max,
               const std::string& expected) {
    // Works like bytes(), but the count is fixed and the caller supplies the wording of the shape
    // error, since only the caller knows what each element means.
    const toml::node* node = take(key);
    if (node == nullptr) {
      return false;
    }
    const toml::array* a = node->as_array();
    std::vector<uint64_t> got;
    bool good = a != nullptr && a->size() == count;
    std::vector<int64_t> values;
    for (size_t i = 0; good && i < count; ++i) {
      std::optional<int64_t> v = (*a)[i].value_exact<int64_t>();
      good = v.has_value();
      values.push_back(v.value_or(0));
    }
    if (!good) {
      fail(key, expected);
      return false;
    }
    for (size_t i = 0; i < count; ++i) {
      if (!inRange(Element(key, i), values[i], 0, max)) {
        return false;
      }
      got.push_back(static_cast<uint64_t>(values[i]));
    }
    out = std::move(got);
    return true;
  }
  // An array of strings.
  void strings(const char* key, std::vector<std::string>& out) {
    // An empty array is accepted and empties `out`, which differs from leaving the key out: then
    // `out` keeps what it held.
    const toml::node* node = take(key);
    if (node == nullptr) {
      return;
    }
    const toml::array* a = node->as_array();
    std::vector<std::string> got;
    bool good = a != nullptr;
    for (size_t i = 0; good && i < a->size(); ++i) {
      std::optional<std::string> v = (*a)[i].value_exact<std::string>();
      good = v.has_value();
      got.push_back(v.value_or(""));
    }
    if (!good) {
      fail(key, "an array of strings");
      return;
    }
    out = std::move(got);
  }
  // The pointer leads into the parsed document and is good only as long as that lives. Taking a
  // table checks none of its keys: the caller needs a Reader for it, and that Reader's finish().
  const toml::table* table(const char* key) {
    const toml::node* node = take(key);
    if (node == nullptr) {
      return nullptr;
    }
    if (!node->is_table()) {
      fail(key, "a table");
      return nullptr;
    }
    return node->as_table();
  }
  // Since anything but an array made of tables is refused, callers use as_table() on each element
  // without a null test.
  const toml::array* tables(const char* key) {
    const toml::node* node = take(key);
    if (node == nullptr) {
      return nullptr;
    }
    const toml::array* a = node->as_array();
    if (a == nullptr || !a->is_array_of_tables()) {
      fail(key, "an array of tables");
      return nullptr;
    }
    return a;
  }
  // Nested Readers are given this as their prefix, which yields names such as
  // "dev0.timing.reset_us".
  std::string path(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }
  void fail(const std::string& key, const std::string& expected) {
    failWith(key, "expected " + expected);
  }
  // The key's mistake as `text` says it.
  void failWith(const std::string& key, const std::string& text) {
    // Later mistakes are dropped because they often follow from the first one, which is the one
    // worth showing.
    if (error_->empty()) {
      *error_ = "key " + path(key) + ": " + text;
    }
  }
  // After all reads: a key nobody asked for is a mistake (a misspelt key would pass unseen).
  void finish() {
    for (auto&& [key, node] : table_) {
      // taken_ holds each name between line breaks, so only whole names match: "at" is not found
      // inside "at_us". ok() is needed here because the assignment below bypasses failWith() and
      // would overwrite an earlier mistake.
      if (taken_.find("\n" + std::string(key.str()) + "\n") == std::string::npos && ok()) {
        *error_ = "unknown key " + path(std::string(key.str()).c_str());
      }
    }
  }

 private:
  const toml::node* take(const char* key) {
    // A key is recorded even when the table lacks it. What counts is that the code asked for it,
    // which makes it a known key of this table.
    taken_ += std::string("\n") + key + "\n";
    return table_.get(key);
  }
  const toml::table& table_;
  std::string path_;
  std::string* error_;
  std::string taken_;
};

void ReadTiming(Reader& r, sim::AtaTiming& t) {
  // One hour: 3,600 seconds of 1,000,000 microseconds.
  constexpr uint64_t kMaxMicros = 3'600'000'000;
  r.integer("power_on_us", t.powerOn, kMaxMicros);
  r.integer("reset_us", t.reset, kMaxMicros);
  r.integer("command_us", t.command, kMaxMicros);
  r.integer("data_ready_us", t.dataReady, kMaxMicros);
  r.integer("block_us", t.block, kMaxMicros);
  r.integer("identify_us", t.identify, kMaxMicros);
  r.integer("packet_us", t.packet, kMaxMicros);
}

// `addressed`: the device's commands address blocks (a block range can trigger its faults).
void ReadFault(Reader& r, FaultChoice& f, bool addressed) {
  // The kind comes first because it decides which of the keys below are asked for.
  r.named("kind", f.kind, kFaultKinds);
  bool atTime = false;
  bool atCommand = false;
  bool atBlocks = false;
  uint64_t when = 0;
  if (r.ok()) {
    // The trigger: from power-on unless the fault names a time, a command or blocks.
    std::optional<uint64_t> time;
    std::optional<uint64_t> command;
    std::vector<uint64_t> range;
    // The three triggers are read into optionals and flags, so presence decides and not the value:
    // at_us = 0 is a trigger at time 0, not the absence of a trigger.
    r.optionalInteger("at_us", time, 1ull << 53);
    r.optionalInteger("at_command", command, 1ull << 53);
    atBlocks = r.numbers("at_blocks", range, 2, 0xFFFFFFFF,
                         "[first, count], each at most 4294967295 (count from 1)");
    atTime = time.has_value();
    atCommand = command.has_value();
    when = atTime ? *time : command.value_or(0);
    // Commands are counted from 1, so 0 would name no command.
    if (atCommand && when == 0) {
      r.fail("at_command", "a command count from 1");
    }
    if (atBlocks) {
      // `when` has a meaning for each trigger: a time, a command count or, here, the first block.
      // at_blocks = [100, 8] gives when = 100 and blocks = 8.
      when = range[0];
      f.blocks = range[1];
      if (f.blocks == 0) {
        r.fail("at_blocks", "[first, count] (count from 1)");
      } else if (!addressed) {
        r.fail("at_blocks",
               "a trigger of a disk's or a CD-ROM's faults (a tape's blocks have no "
               "address)");
      }
    }
  }
  // The message names a key that is surely in the table: without at_blocks, two triggers can only
  // be at_us and at_command.
  if (int(atTime) + int(atCommand) + int(atBlocks) > 1) {
    r.fail(atBlocks ? "at_blocks" : "at_command", "one trigger: at_us, at_command or at_blocks");
  }
  // At most one flag is set unless an error has been recorded, so the order of these tests does
  // not decide a valid fault.
  f.trigger = atTime      ? FaultTrigger::AtTime
              : atCommand ? FaultTrigger::AtCommand
              : atBlocks  ? FaultTrigger::AtBlocks
                          : FaultTrigger::Always;
  f.when = when;
  // Only the keys of the chosen kind are asked for. finish() then refuses the others: delay_us in
  // a fault of kind "no-medium" is an unknown key.
  switch (f.kind) {
    case FaultKind::BadBlocks:
      r.integer("first", f.first, UINT32_MAX);
      r.integer("count", f.count, UINT32_MAX, 1);
      r.boolean("id_not_found", f.idNotFound);
      break;
    case FaultKind::AbortCommand:
    case FaultKind::AbortPacket:
      // Both kinds store into the same field; only the key differs, "command" for an ATA command
      // and "opcode" for a packet's.
      r.integer(f.kind == FaultKind::AbortCommand ? "command" : "opcode", f.code, 0xFF);
      break;
    case FaultKind::CommandError:
      r.integer("command", f.code, 0xFF);
      r.integer("error", f.error, 0xFF);
      break;

    case FaultKind::PacketSense:
      r.integer("opcode", f.code, 0xFF);
      r.integer("key", f.key, 0x0F);
      r.integer("asc", f.asc, 0xFF);
      r.integer("ascq", f.ascq, 0xFF);
      break;
    case FaultKind::IdentifyDelay:
    case FaultKind::StatusReasonDelay:
      r.integer("delay_us", f.delay, 3'600'000'000);
      break;
    default:
      break;
  }
  if (NamesAtaCommand(f.kind) && !r.has("command") && r.ok()) {
    // Without it the fault would wait for command 00h, which no driver sends.
    r.failWith("command", "missing: the ATA command the fault acts on (command = 0xC8, say)");
  }
  r.finish();
}

// The IDENTIFY strings, named alike in disk and packet-device configurations.
template <class Config>
void ReadIdentifyStrings(Reader& r, Config& c) {
  r.field("model", c.model, sim::ata::kIdModelChars);
  r.field("serial", c.serial, sim::ata::kIdSerialChars);
  r.field("firmware", c.firmware, sim::ata::kIdFirmwareChars);
}

// The transfer-mode words and cycle times, named alike in disk and packet-device configurations.
template <class Config>
void ReadModes(Reader& r, Config& c) {
  // PutModes writes these same keys, so the two have to change together. A key that only the
  // writer had would make a dumped file fail as holding an unknown key.
  r.boolean("dma", c.dma);
  r.integer("single_word_dma_modes", c.singleWordDmaModes, 0xFF);
  r.integer("multiword_dma_modes", c.multiwordDmaModes, 0xFF);
  r.integer("advanced_pio_modes", c.advancedPioModes, 0xFF);
  r.integer("pio_cycle_ns", c.pioCycleTime, 0xFFFF);
  r.integer("pio_cycle_iordy_ns", c.pioCycleTimeIordy, 0xFFFF);
  r.words("words", c.identifyWords);
}

void ReadDevice(Reader& r, DeviceChoice& d) {
  r.namedFirst("kind", d.kind, kDeviceKinds);
  // With a wrong or missing kind the rest would be read against the wrong set of keys, so reading
  // stops here.
  if (!r.ok()) {
    return;
  }
  // For kind "none" both are false and no further key is asked for, so any other key in such a
  // table is refused as unknown.
  bool disk = d.kind == DeviceKind::ImageDisk || d.kind == DeviceKind::MemoryDisk;
  bool packet = d.kind == DeviceKind::Cdrom || d.kind == DeviceKind::Tape;
  if (d.kind == DeviceKind::ImageDisk || d.kind == DeviceKind::Cdrom) {
    // A NUL ends a file name where the system opens it: the image would be another file.
    if (r.text("image", d.path) && d.path.find('\0') != std::string::npos) {
      r.failWith("image", "a file name cannot hold a NUL character (\\u0000)");
    }
  }
  // A disk image must be named, while a CD-ROM may leave `image` out. For a memory disk or a tape
  // the key was never asked for and is refused by finish().
  if (d.kind == DeviceKind::ImageDisk && d.path.empty() && r.ok()) {
    r.fail("image", "the image file of a disk");
  }
  if (d.kind == DeviceKind::MemoryDisk) {
    std::string size;
    if (r.text("size", size)) {
      uint64_t bytes = 0;
      // Too large a number is found by ReadSize. A number that reads well but is smaller than one
      // sector is caught by the comparison below and reported the same way.
      NumberRead read = ReadSize(size, kMaxMemoryDiskBytes, &bytes);
      if (read == NumberRead::NotANumber) {
        r.failWith("size",
                   Quoted(size) + " is not a size from " + kMemorySizeRange + " (such as \"8M\")");
      } else if (read == NumberRead::OutOfRange || bytes < sim::ata::kSectorBytes) {
        r.failWith("size", OutOfRange(Quoted(size), kMemorySizeRange));
      }
      d.bytes = bytes;
    } else if (r.ok()) {
      // Without a size the disk gets 8 << 20 = 8,388,608 bytes. The ok() test keeps this from
      // applying when `size` was there but was no string.
      d.bytes = 8u << 20;
    }
  }
  if (disk) {
    r.boolean("read_only", d.readOnly);
    r.boolean("removable", d.removable);
    r.boolean("chs_only", d.chsOnly);
    sim::AtaDiskConfig& c = d.disk;
    ReadIdentifyStrings(r, c);
    r.integer("word0", c.word0, 0xFFFF);
    r.integer("multiple_limit", c.multipleLimit, 0xFF);
    ReadModes(r, c);
    r.boolean("translates_16x63", c.translates16x63);
    r.boolean("reset_restores_translation", c.resetRestoresTranslation);
    // Optionals tell a key that is missing from one given as 0, which the configuration's plain
    // numbers cannot do.
    std::optional<uint16_t> cylinders, heads, sectors;
    std::optional<uint32_t> lbaSectors;
    r.optionalInteger("cylinders", cylinders, 0xFFFF);
    r.optionalInteger("heads", heads, 16);
    r.optionalInteger("sectors_per_track", sectors, 0xFF);
    // 0x0FFFFFFF, or 268,435,455, is the largest value that fits the 28 bits of an ATA LBA28
    // address.
    r.optionalInteger("lba_sectors", lbaSectors, 0x0FFFFFFF);
    // One of the three keys is enough to set this, and the next test then demands the other two. A
    // geometry is thus taken whole or not at all.
    d.geometryGiven = cylinders || heads || sectors;
    if (d.geometryGiven && !(cylinders && heads && sectors) && r.ok()) {
      r.fail("cylinders", "cylinders, heads and sectors_per_track together");
    }
    if (d.geometryGiven) {
      c.cylinders = cylinders.value_or(0);
      c.heads = heads.value_or(0);
      c.sectorsPerTrack = sectors.value_or(0);
    }
    d.lbaSectorsGiven = lbaSectors.has_value();
    c.lbaSectors = lbaSectors.value_or(0);
  }
  if (packet) {
    // Works on a copy that is stored back at the end even when the table gives none of these keys,
    // so a packet device read from a file always has its configuration set.
    sim::AtapiConfig c = d.atapi.value_or(AtapiDefaults(d.kind));
    ReadIdentifyStrings(r, c);
    r.field("vendor", c.vendor, sim::scsi::kInquiryVendorBytes);
    r.field("product", c.product, sim::scsi::kInquiryProductBytes);
    r.field("revision", c.revision, sim::scsi::kInquiryRevisionBytes);
    r.boolean("packet_drq_interrupt", c.packetDrqInterrupt);
    r.boolean("removable", c.removable);
    r.boolean("ready_after_reset", c.readyAfterReset);
    ReadModes(r, c);
    r.boolean("unit_attention_at_power_on", c.unitAttentionAtPowerOn);
    d.atapi = c;
  }
}

// The CardBus card's function: [card], and [card1.card] of a second card.
void ReadCardBusCard(Reader& r, sim::CardBusCardConfig& c) {
  r.location("location", c.location);
  r.integer("device_id", c.deviceId, 0xFFFF);
  r.integer("revision_id", c.revisionId, 0xFF);
  r.integer("subsystem_vendor_id", c.subsystemVendorId, 0xFFFF);
  r.integer("subsystem_id", c.subsystemId, 0xFFFF);
  r.integer("register_base", c.registerBase, 0xFFFF);
  r.integer("window_base", c.windowBase, 0xFFFFFFFF);
  r.boolean("window_mirror", c.configMirror);
  r.integer("interrupt_line", c.interruptLine, 0xFF);
  r.integer("command", c.command, 0xFFFF);
  r.integer("latency_timer", c.latencyTimer, 0xFF);
  r.integer("engine_bytes_per_us", c.engineBytesPerMicrosecond, 0xFFFFFFFF);
  // finish() is called here because both callers read nothing more from the table. ReadPc16Card
  // leaves it to its callers, since [pc16] also has a `socket` key, which [card1.pc16] does not
  // take.
  r.finish();
}

// The 16-bit card's blocks, window and interrupt: [pc16], and [card1.pc16] of a second card.
void ReadPc16Card(Reader& r, sim::Pc16CardConfig& c, std::optional<uint32_t>& window) {
  r.integer("command_base", c.commandBase, 0xFFFF);
  r.integer("control_base", c.controlBase, 0xFFFF);
  // The window stays an optional: when the key is missing, MachineFileText fills in the default
  // for the build.
  r.optionalInteger("window_base", window, 0xFFFFF000);
  r.integer("interrupt_line", c.interruptLine, 15, 1);
}

// [devN] of the top table, or of [card1].
void ReadDeviceTable(Reader& parent, const std::string& key, DeviceChoice& out,
                     std::string& problem) {
  // A missing table leaves `out` as the caller had it.
  const toml::table* t = parent.table(key.c_str());
  if (t == nullptr) {
    return;
  }
  // Reading starts from a fresh choice, not from `out`, so a table that is there replaces the
  // whole device and merges nothing from earlier settings.
  DeviceChoice d;
  Reader r(*t, parent.path(key.c_str()), &problem);
  ReadDevice(r, d);
  // For kind "none" the timing and fault tables are not asked for, so finish() refuses them.
  if (d.kind != DeviceKind::None && problem.empty()) {
    if (const toml::table* timing = r.table("timing")) {
      Reader tr(*timing, r.path("timing"), &problem);
      ReadTiming(tr, d.timing);
      tr.finish();
    }
    if (const toml::array* faults = r.tables("fault")) {
      for (size_t i = 0; i < faults->size() && problem.empty(); ++i) {
        Reader fr(*(*faults)[i].as_table(), r.path("fault") + "[" + std::to_string(i) + "]",
                  &problem);
        FaultChoice f;
        // Tape is the only kind for which at_blocks is refused.
        ReadFault(fr, f, d.kind != DeviceKind::Tape);
        d.faults.push_back(f);
      }
    }
  }
  r.finish();
  out = d;
}

}  // namespace

bool LoadMachineText(const std::string& text, const std::string& name, Plan& plan,
                     std::string* error) {
  // `plan` is filled as the tables are read. Settings whose keys the file leaves out come from the
  // caller, and after a false return the plan may hold part of the file, so it should not be run.
  // `name` is not opened here; it appears in messages and as the source of a registry text.
  error->clear();
  toml::table doc;
  try {
    doc = toml::parse(text, name);
  } catch (const toml::parse_error& e) {
    std::ostringstream where;
    where << e.source().begin.line << ":" << e.source().begin.column;
    *error = "machine file " + Quoted(name) + ", line " + where.str() + ": " +
             Escaped(std::string(e.description()));
    return false;
  }
  // Shared by all the Readers below; it stays empty until the first mistake. The early exits test
  // it, and so does the end of the function.
  std::string problem;
  Reader top(doc, "", &problem);
  std::string build;
  if (top.text("build", build)) {
    // BuildNamed gives null for an unknown name. The load then fails, so a successful load never
    // puts a null build into the plan.
    plan.build = sim::BuildNamed(build);
    if (plan.build == nullptr) {
      top.fail("build", "w9x_cardbus, nt_cardbus, w9x_pc16 or nt_pc16");
    }
  }
  std::string nt;
  if (top.text("nt_version", nt)) {
    if (nt == "4.0") {
      plan.ntVersion = sim::kWindowsNt4;
    } else if (nt == "5.0") {
      plan.ntVersion = sim::kWindows2000;
    } else {
      top.fail("nt_version", "\"4.0\" or \"5.0\"");
    }
  }
  std::string options;
  if (top.text("options", options)) {
    plan.options = options;
  }
  // The file counts in seconds and the plan in microseconds: limit_seconds = 30 becomes
  // 30,000,000. The plan's present limit goes in as the default.
  uint64_t limit = plan.requestLimit / 1'000'000;
  top.integer("limit_seconds", limit, 3600, 1);
  plan.requestLimit = limit * 1'000'000;
  std::optional<uint64_t> entryLimit;
  top.optionalInteger("entry_limit_seconds", entryLimit, 3600, 1);
  if (entryLimit) {
    plan.entryLimit = *entryLimit * 1'000'000;
  }

  MachineChoice& m = plan.machine;
  if (const toml::table* t = top.table("machine")) {
    Reader r(*t, "machine", &problem);
    // This has to be read before reset_vector_bytes, whose bytes are laid over the image of this
    // kind.
    r.named("reset_vector", m.resetVector, kResetVectors);
    std::vector<uint8_t> bytes;
    if (r.bytes("reset_vector_bytes", bytes, 1, sim::kResetVectorBytes)) {
      // The bytes given, then those of the reset vector's kind.
      m.resetVectorBytes = sim::ResetVectorImage(m.resetVector);
      // Only the leading bytes are replaced: with three bytes in the file, the image keeps its own
      // from the fourth on.
      std::copy(bytes.begin(), bytes.end(), m.resetVectorBytes->begin());
    }
    r.named("empty_position", m.emptyPosition, kEmptyPositions);
    r.optionalInteger("card_removed_at_us", m.cardRemovedAt, 1ull << 53);
    r.optionalInteger("card_inserted_at_us", m.cardInsertedAt, 1ull << 53);
    r.boolean("interrupt_reaches_host", m.interruptReachesHost);
    r.finish();
  }
  // Tables that only the builds of one bus mode read.
  auto modeTable = [](std::string& first, const char* key) {
    // Records only the first such table. A file with [bridge] and [card1.card] but no [card]
    // leaves "bridge" in cardBusTable.
    if (first.empty()) {
      first = key;
    }
  };
  if (const toml::table* t = top.table("card")) {
    modeTable(m.cardBusTable, "card");
    Reader r(*t, "card", &problem);
    ReadCardBusCard(r, m.card);
  }
  if (const toml::table* t = top.table("system")) {
    Reader r(*t, "system", &problem);
    r.boolean("enum_pci_key", m.enumPciKey);
    r.boolean("bridge_in_enum_pci", m.bridgeInEnumPci);
    r.strings("enum_pci", m.enumPci);
    r.boolean("pnp_start", m.pnpStart);
    std::string key;
    if (r.text("w9x_bridge_key", key)) {
      m.w9xBridgeKey = key;
    }
    // An empty driver key: the card's device node has no "Driver" value.
    if (r.text("w9x_driver_key", key)) {
      // Only this key treats an empty string as "no value"; an empty w9x_bridge_key is stored as
      // an empty string.
      m.w9xDriverKey = key.empty() ? std::nullopt : std::optional<std::string>(key);
    }
    r.boolean("w9x_window_allocated", m.w9xWindowAllocated);
    r.boolean("w9x_port_copy_loops", m.w9xPortCopyLoops);
    if (r.text("registry", m.registry)) {
      m.registrySource = name;
    }
    r.finish();
  }
  if (const toml::table* t = top.table("port")) {
    Reader r(*t, "port", &problem);
    r.named("placement", m.placement, kPlacements);
    // The limits are one less than 8 and 4096, so a misalignment is an offset within 8 or 4096
    // bytes.
    r.integer("srb_extension_misalign", m.srbExtensionMisalign, 7);
    r.integer("uncached_misalign", m.uncachedMisalign, 4095);
    r.integer("data_misalign", m.dataMisalign, 4095);
    r.boolean("uncached_extension", m.grantUncachedExtension);
    r.finish();
  }
  if (const toml::table* t = top.table("bridge")) {
    modeTable(m.cardBusTable, "bridge");
    Reader r(*t, "bridge", &problem);
    r.integer("vendor_id", m.bridge.vendorId, 0xFFFF);
    r.integer("device_id", m.bridge.deviceId, 0xFFFF);
    r.location("location", m.bridgeAt);
    r.finish();
  }
  if (const toml::array* a = top.tables("pci_function")) {
    // Giving the array replaces the plan's list; leaving it out keeps that list.
    m.pciFunctions.clear();
    for (size_t i = 0; i < a->size() && problem.empty(); ++i) {
      Reader r(*(*a)[i].as_table(), "pci_function[" + std::to_string(i) + "]", &problem);
      // An entry without vendor_id keeps 0xFFFF, the value PCI reserves for "no device present".
      uint16_t vendor = 0xFFFF, device = 0xFFFF;
      uint32_t classCode = 0;
      sim::PciLocation at{0, 0, 0};
      r.integer("vendor_id", vendor, 0xFFFF);
      r.integer("device_id", device, 0xFFFF);
      r.integer("class_code", classCode, 0xFFFFFF);
      r.location("location", at);
      r.finish();
      m.pciFunctions.push_back({at, sim::PlainPciConfig(vendor, device, classCode)});
    }
  }
  if (const toml::table* t = top.table("pc16")) {
    modeTable(m.pc16Table, "pc16");
    Reader r(*t, "pc16", &problem);
    ReadPc16Card(r, m.pc16, m.pc16Window);
    r.integer("socket", m.cardSocket, 1);
    r.finish();
  }
  // Stopping at a mistake may leave dev1 unasked, but finish() adds nothing once an error is set,
  // so dev1 is not reported as unknown.
  for (int position = 0; position < 2 && problem.empty(); ++position) {
    ReadDeviceTable(top, "dev" + std::to_string(position), plan.devices[position], problem);
  }
  if (const toml::table* t = top.table("card1")) {
    // The second card: the same tables as the first one's, below [card1].
    Reader r(*t, "card1", &problem);
    // Starts from defaults and takes nothing over from the first card. Even an empty [card1] table
    // gives the machine a second card, because secondCard is set below whatever the table holds.
    SecondCardChoice second;
    r.optionalInteger("removed_at_us", second.setup.card.removedAt, 1ull << 53);
    r.optionalInteger("inserted_at_us", second.setup.insertedAt, 1ull << 53);
    if (const toml::table* c = r.table("card")) {
      modeTable(m.cardBusTable, "card1.card");
      Reader cr(*c, r.path("card"), &problem);
      ReadCardBusCard(cr, second.setup.card.cardbus);
    }
    if (const toml::table* c = r.table("pc16")) {
      modeTable(m.pc16Table, "card1.pc16");
      Reader cr(*c, r.path("pc16"), &problem);
      ReadPc16Card(cr, second.setup.card.pc16, second.setup.pc16Window);
      cr.finish();
    }
    for (int position = 0; position < 2 && problem.empty(); ++position) {
      ReadDeviceTable(r, "dev" + std::to_string(position), second.devices[position], problem);
    }
    r.finish();
    m.secondCard = std::move(second);
  }
  // Must follow all the reads of the top table, or a valid table not yet asked for would be called
  // unknown.
  top.finish();
  if (!problem.empty()) {
    *error = "machine file " + Quoted(name) + ": " + problem;
    return false;
  }
  return true;
}

// The match is exact, and an unknown word gives nullopt for the caller to report.
std::optional<FaultKind> FaultKindNamed(std::string_view word) {
  for (const Named& n : kFaultKinds) {
    if (word == n.name) {
      return static_cast<FaultKind>(n.value);
    }
  }
  return std::nullopt;
}

const char* FaultName(FaultKind kind) {
  return NameOf(kFaultKinds, kind);
}

std::string FaultKindWords(const char* separator) {
  std::string words;
  for (const Named& n : kFaultKinds) {
    // The separator goes before each word but the first, so ", " gives "bad-blocks, abort-command"
    // and so on, with none at the end.
    words += (words.empty() ? "" : separator) + std::string(n.name);
  }
  return words;
}

bool LoadMachineFile(const std::string& path, Plan& plan, std::string* error) {
  // The text is parsed only after the open, size and read checks below have passed. A file that is
  // readable but empty does get through, since an empty text is a valid TOML document.
  WholeFile file = ReadWholeFile(path);
  if (file.openError != 0) {
    *error = "cannot open the machine file " + Quoted(path);
    return false;
  }
  if (file.tooLarge) {
    *error = "the machine file " + Quoted(path) + " is longer than " + kTextFileLimitText +
             ", more than any machine file";
    return false;
  }
  // A name that opens but cannot be read (a directory) is refused, not taken as an empty file.
  if (file.readError != 0) {
    *error = "cannot read the machine file " + Quoted(path);
    return false;
  }
  return LoadMachineText(file.text, path, plan, error);
}

namespace {

// A number written in hexadecimal, as register and identifier values are read.
toml::value<int64_t> Hex(uint64_t value) {
  // The flag changes only how the number is written; integer() reads 0x10 and 16 alike. TOML
  // integers are signed 64-bit, hence the cast.
  toml::value<int64_t> v(static_cast<int64_t>(value));
  v.flags(toml::value_flags::format_as_hexadecimal);
  return v;
}

toml::array Location(sim::PciLocation at) {
  // Reader::location reads by position, so this order must match its bus, device, function.
  return toml::array{int64_t{at.bus}, int64_t{at.device}, int64_t{at.function}};
}

template <class Config>
void PutModes(toml::table& t, const Config& c) {
  t.insert("dma", c.dma);
  t.insert("single_word_dma_modes", Hex(c.singleWordDmaModes));
  t.insert("multiword_dma_modes", Hex(c.multiwordDmaModes));
  t.insert("advanced_pio_modes", Hex(c.advancedPioModes));
  t.insert("pio_cycle_ns", int64_t{c.pioCycleTime});
  t.insert("pio_cycle_iordy_ns", int64_t{c.pioCycleTimeIordy});
  // The words become a nested table with decimal keys, for example 47 = 0x8010, which
  // Reader::words parses back. Without any words the key is left out.
  if (!c.identifyWords.empty()) {
    toml::table words;
    for (const auto& [index, value] : c.identifyWords) {
      words.insert(std::to_string(index), Hex(value));
    }
    t.insert("words", std::move(words));
  }
}

toml::array ByteArray(const uint8_t* bytes, size_t count) {
  toml::array a;
  for (size_t i = 0; i < count; ++i) {
    a.push_back(Hex(bytes[i]));
  }
  return a;
}

toml::table DeviceTable(const DeviceChoice& d) {
  toml::table t;
  t.insert("kind", NameOf(kDeviceKinds, d.kind));
  // Returns with `kind` alone because ReadDevice accepts no other key for "none"; writing the
  // timing too would make the text unreadable.
  if (d.kind == DeviceKind::None) {
    return t;
  }
  if (!d.path.empty()) {
    t.insert("image", d.path);
  }
  bool disk = d.kind == DeviceKind::ImageDisk || d.kind == DeviceKind::MemoryDisk;
  if (d.kind == DeviceKind::MemoryDisk) {
    // Written as a string holding the plain byte count, such as "8388608", because the reader
    // takes `size` as text for ReadSize.
    t.insert("size", std::to_string(d.bytes));
  }
  if (disk) {
    const sim::AtaDiskConfig& c = d.disk;
    t.insert("read_only", d.readOnly);
    t.insert("removable", d.removable);
    t.insert("chs_only", d.chsOnly);
    // Written only when it was given: the presence of these keys sets geometryGiven on reading, so
    // writing them always would turn a default geometry into a chosen one. lba_sectors below
    // follows the same rule.
    if (d.geometryGiven) {
      t.insert("cylinders", int64_t{c.cylinders});
      t.insert("heads", int64_t{c.heads});
      t.insert("sectors_per_track", int64_t{c.sectorsPerTrack});
    }
    if (d.lbaSectorsGiven) {
      t.insert("lba_sectors", int64_t{c.lbaSectors});
    }
    t.insert("model", c.model);
    t.insert("serial", c.serial);
    t.insert("firmware", c.firmware);
    t.insert("word0", Hex(c.word0));
    t.insert("multiple_limit", int64_t{c.multipleLimit});
    t.insert("translates_16x63", c.translates16x63);
    t.insert("reset_restores_translation", c.resetRestoresTranslation);
    PutModes(t, c);
  } else if (d.kind == DeviceKind::Cdrom || d.kind == DeviceKind::Tape) {
    sim::AtapiConfig c = d.atapi.value_or(AtapiDefaults(d.kind));
    t.insert("model", c.model);
    t.insert("serial", c.serial);
    t.insert("firmware", c.firmware);
    t.insert("vendor", c.vendor);
    t.insert("product", c.product);
    t.insert("revision", c.revision);
    t.insert("packet_drq_interrupt", c.packetDrqInterrupt);
    t.insert("removable", c.removable);
    t.insert("ready_after_reset", c.readyAfterReset);
    t.insert("unit_attention_at_power_on", c.unitAttentionAtPowerOn);
    PutModes(t, c);
  }
  const sim::AtaTiming& tm = d.timing;
  // All timing values are written, defaults included, so the text states them in full and does not
  // lean on the reader's defaults.
  t.insert("timing", toml::table{{"power_on_us", int64_t(tm.powerOn)},
                                 {"reset_us", int64_t(tm.reset)},
                                 {"command_us", int64_t(tm.command)},
                                 {"data_ready_us", int64_t(tm.dataReady)},
                                 {"block_us", int64_t(tm.block)},
                                 {"identify_us", int64_t(tm.identify)},
                                 {"packet_us", int64_t(tm.packet)}});
  if (!d.faults.empty()) {
    toml::array faults;
    for (const FaultChoice& f : d.faults) {
      toml::table ft;
      ft.insert("kind", NameOf(kFaultKinds, f.kind));
      // FaultTrigger::Always writes no key, and ReadFault takes the absence of all three trigger
      // keys as Always.
      if (f.trigger == FaultTrigger::AtTime) {
        ft.insert("at_us", int64_t(f.when));
      } else if (f.trigger == FaultTrigger::AtCommand) {
        ft.insert("at_command", int64_t(f.when));
      } else if (f.trigger == FaultTrigger::AtBlocks) {
        ft.insert("at_blocks", toml::array{int64_t(f.when), int64_t(f.blocks)});
      }
      // Mirrors the switch in ReadFault: a kind must write only keys that are asked for there, or
      // reading the text back fails on an unknown key.
      switch (f.kind) {
        case FaultKind::BadBlocks:
          ft.insert("first", int64_t(f.first));
          ft.insert("count", int64_t(f.count));
          ft.insert("id_not_found", f.idNotFound);
          break;
        case FaultKind::AbortCommand:
          ft.insert("command", Hex(f.code));
          break;
        case FaultKind::AbortPacket:
          ft.insert("opcode", Hex(f.code));
          break;
        case FaultKind::CommandError:
          ft.insert("command", Hex(f.code));
          ft.insert("error", Hex(f.error));
          break;
        case FaultKind::PacketSense:
          ft.insert("opcode", Hex(f.code));
          ft.insert("key", Hex(f.key));
          ft.insert("asc", Hex(f.asc));
          ft.insert("ascq", Hex(f.ascq));
          break;
        case FaultKind::IdentifyDelay:
        case FaultKind::StatusReasonDelay:
          ft.insert("delay_us", int64_t(f.delay));
          break;
        default:
          break;
      }
      faults.push_back(std::move(ft));
    }
    t.insert("fault", std::move(faults));
  }
  return t;
}

// The keys must be those ReadCardBusCard asks for; note that `window_mirror` stands for
// configMirror. Hexadecimal or decimal is only a matter of looks here, as both read alike.
toml::table CardBusCardTable(const sim::CardBusCardConfig& c) {
  return toml::table{{"location", Location(c.location)},
                     {"device_id", Hex(c.deviceId)},
                     {"revision_id", Hex(c.revisionId)},
                     {"subsystem_vendor_id", Hex(c.subsystemVendorId)},
                     {"subsystem_id", Hex(c.subsystemId)},
                     {"register_base", Hex(c.registerBase)},
                     {"window_base", Hex(c.windowBase)},
                     {"window_mirror", c.configMirror},
                     {"interrupt_line", int64_t{c.interruptLine}},
                     {"command", Hex(c.command)},
                     {"latency_timer", int64_t{c.latencyTimer}},
                     {"engine_bytes_per_us", int64_t{c.engineBytesPerMicrosecond}}};
}

// The window comes as an argument because the plan keeps it apart from the card as an optional,
// which the caller has resolved. `socket` is left to the caller too, since only the first card's
// table may hold it.
toml::table Pc16Table(const sim::Pc16CardConfig& c, uint32_t window) {
  return toml::table{{"command_base", Hex(c.commandBase)},
                     {"control_base", Hex(c.controlBase)},
                     {"window_base", Hex(window)},
                     {"interrupt_line", int64_t{c.interruptLine}}};
}

// Some string of `node` (a table, an array or a value) cannot be written as a multi-line
// string: it holds three single quotes in a row, or begins with a line break (which a reader
// drops when it follows the opening quotes).
bool HoldsUnwritableLiteral(const toml::node& node) {
  // Walks tables and arrays recursively and stops at the first such string. Only values are
  // examined, not the keys.
  if (const toml::table* t = node.as_table()) {
    for (auto&& [key, value] : *t) {
      if (HoldsUnwritableLiteral(value)) {
        return true;
      }
    }
    return false;
  }
  if (const toml::array* a = node.as_array()) {
    for (const toml::node& value : *a) {
      if (HoldsUnwritableLiteral(value)) {
        return true;
      }
    }
    return false;
  }
  const toml::value<std::string>* text = node.as_string();
  // Numbers and booleans end up here; they have no text to check.
  if (text == nullptr) {
    return false;
  }
  const std::string& t = text->get();
  // rfind with position 0 can match only at the start, so these two are "begins with" tests that
  // do not search the whole text.
  return t.find("'''") != std::string::npos || t.rfind("\n", 0) == 0 || t.rfind("\r\n", 0) == 0;
}

}  // namespace

namespace {

// Whether `text` is well-formed UTF-8: no stray or missing continuation byte, no overlong form,
// no surrogate, nothing past U+10FFFF.
bool IsUtf8(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // A length of 0 marks bytes that cannot start a character: 80-BF are continuation bytes, C0
    // and C1 could only begin overlong forms, and F5-FF lie past U+10FFFF.
    const size_t length = lead < 0x80                    ? 1
                          : lead >= 0xC2 && lead <= 0xDF ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 0;
    // The second test finds a sequence cut off by the end of the text and keeps the loop below
    // within bounds.
    if (length == 0 || at + length > text.size()) {
      return false;
    }
    // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and
    // 4. For E2 82 AC the code goes from 0x2 to 0x82 to 0x20AC.
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      code = code << 6 | (next & 0x3F);
    }
    // Indexed by length: the smallest code that needs that many bytes. E0 80 80 decodes to 0,
    // below 0x800, and is refused as overlong; ED A0 80 gives 0xD800, a surrogate; F4 90 80 80
    // gives 0x110000, past the end.
    constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kShortest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
      return false;
    }
    at += length;
  }
  return true;
}

}  // namespace

std::string MachineTextUnwritable(const Plan& plan) {
  auto refusal = [](const std::string& what, const std::string& text) {
    return "--dump-machine: " + what + " " + Quoted(text) +
           " is not UTF-8 text, which a machine file cannot hold";
  };
  // An empty result means that nothing was found. Otherwise the result is the whole message, for
  // the first offending text only.
  if (plan.options && !IsUtf8(*plan.options)) {
    return refusal("the option string", *plan.options);
  }
  // `at` counts devices over both cards: at / 2 is the card and at % 2 the position, so 3 is card
  // 1, device 1. Without a second card the count stops at 2, so that card's devices are not asked
  // for.
  for (size_t at = 0; at < (plan.machine.secondCard ? 4u : 2u); ++at) {
    const DeviceChoice& device = plan.device(static_cast<uint8_t>(at / 2), at % 2);
    if (!IsUtf8(device.path)) {
      return refusal((at >= 2 ? "the image of card 1 device " : "the image of device ") +
                         std::to_string(at % 2),
                     device.path);
    }
  }
  return {};
}

std::string MachineFileText(const Plan& plan) {
  toml::table doc;
  // plan.build must not be null; it is used here and below without a test.
  doc.insert("build", plan.build->name);
  if (plan.build->hostNt) {
    // An NT build without a chosen version is written as "5.0", which reads back as Windows 2000.
    // For the other builds the key is left out.
    sim::NtVersion nt = plan.ntVersion.value_or(sim::kWindows2000);
    doc.insert("nt_version", nt.major >= 5 ? "5.0" : "4.0");
  }
  if (plan.options) {
    doc.insert("options", *plan.options);
  }
  doc.insert("limit_seconds", int64_t(plan.requestLimit / 1'000'000));
  // The entry limit appears only when it differs from the bench's default, unlike limit_seconds
  // above, which is written every time.
  if (plan.entryLimit != sim::Bench::kEntryLimit) {
    doc.insert("entry_limit_seconds", int64_t(plan.entryLimit / 1'000'000));
  }
  const MachineChoice& m = plan.machine;
  toml::table machine{{"reset_vector", NameOf(kResetVectors, m.resetVector)},
                      {"empty_position", NameOf(kEmptyPositions, m.emptyPosition)},
                      {"interrupt_reaches_host", m.interruptReachesHost}};
  if (m.resetVectorBytes) {
    // The full image is written, not just the bytes once given in a file. On reading it then
    // covers the image of the kind completely.
    machine.insert("reset_vector_bytes",
                   ByteArray(m.resetVectorBytes->data(), m.resetVectorBytes->size()));
  }
  if (m.cardRemovedAt) {
    machine.insert("card_removed_at_us", int64_t(*m.cardRemovedAt));
  }
  if (m.cardInsertedAt) {
    machine.insert("card_inserted_at_us", int64_t(*m.cardInsertedAt));
  }
  doc.insert("machine", std::move(machine));
  toml::array enumPci;
  for (const std::string& name : m.enumPci) {
    enumPci.push_back(name);
  }
  // A missing w9xDriverKey is written as "", which the reader turns back into a missing one.
  // w9xBridgeKey has no such convention and is therefore written only when set.
  toml::table system{{"enum_pci_key", m.enumPciKey},
                     {"bridge_in_enum_pci", m.bridgeInEnumPci},
                     {"enum_pci", std::move(enumPci)},
                     {"pnp_start", m.pnpStart},
                     {"w9x_driver_key", m.w9xDriverKey.value_or("")},
                     {"w9x_window_allocated", m.w9xWindowAllocated},
                     {"w9x_port_copy_loops", m.w9xPortCopyLoops}};
  if (m.w9xBridgeKey) {
    system.insert("w9x_bridge_key", *m.w9xBridgeKey);
  }
  if (!m.registry.empty()) {
    system.insert("registry", m.registry);
  }
  doc.insert("system", std::move(system));
  doc.insert("port", toml::table{{"placement", NameOf(kPlacements, m.placement)},
                                 {"srb_extension_misalign", int64_t{m.srbExtensionMisalign}},
                                 {"uncached_misalign", int64_t{m.uncachedMisalign}},
                                 {"data_misalign", int64_t{m.dataMisalign}},
                                 {"uncached_extension", m.grantUncachedExtension}});
  // Only the tables of the build's own bus mode are written; settings the plan holds for the other
  // mode do not appear in the text.
  if (plan.build->cardBus) {
    doc.insert("card", CardBusCardTable(m.card));
    doc.insert("bridge", toml::table{{"vendor_id", Hex(m.bridge.vendorId)},
                                     {"device_id", Hex(m.bridge.deviceId)},
                                     {"location", Location(m.bridgeAt)}});
  } else {
    toml::table pc16 =
        Pc16Table(m.pc16, m.pc16Window.value_or(sim::DefaultPc16Window(*plan.build)));
    pc16.insert("socket", int64_t{m.cardSocket});
    doc.insert("pc16", std::move(pc16));
  }
  if (!m.pciFunctions.empty()) {
    toml::array functions;
    for (const sim::PlacedPciFunction& f : m.pciFunctions) {
      functions.push_back(toml::table{{"vendor_id", Hex(f.config.vendorId)},
                                      {"device_id", Hex(f.config.deviceId)},
                                      {"class_code", Hex(f.config.classCode)},
                                      {"location", Location(f.at)}});
    }
    doc.insert("pci_function", std::move(functions));
  }
  doc.insert("dev0", DeviceTable(plan.devices[0]));
  doc.insert("dev1", DeviceTable(plan.devices[1]));
  if (m.secondCard) {
    const sim::SecondCardSetup& second = m.secondCard->setup;
    toml::table card1;
    if (second.card.removedAt) {
      card1.insert("removed_at_us", int64_t(*second.card.removedAt));
    }
    if (second.insertedAt) {
      card1.insert("inserted_at_us", int64_t(*second.insertedAt));
    }
    if (plan.build->cardBus) {
      card1.insert("card", CardBusCardTable(second.card.cardbus));
    } else {
      // The second card's default window is derived from the first card's, so the first one is
      // resolved here, either given or default, before it is passed on.
      uint32_t first = m.pc16Window.value_or(sim::DefaultPc16Window(*plan.build));
      card1.insert(
          "pc16",
          Pc16Table(second.card.pc16,
                    second.pc16Window.value_or(sim::DefaultSecondPc16Window(*plan.build, first))));
    }
    card1.insert("dev0", DeviceTable(m.secondCard->devices[0]));
    card1.insert("dev1", DeviceTable(m.secondCard->devices[1]));
    doc.insert("card1", std::move(card1));
  }
  // toml++ writes a string with line breaks (a registry text) as a multi-line literal
  // '''...''' string even when it holds ''' itself or begins with a line break (which the
  // reader then drops, from a multi-line basic string too), and that does not read back as it
  // was: such a document is written with one-line basic strings, escaped.
  toml::format_flags flags = toml::toml_formatter::default_flags;
  if (HoldsUnwritableLiteral(doc)) {
    // Both flags are cleared: without literal strings alone, a text that begins with a line break
    // could still become a multi-line basic string and lose that break.
    flags = flags & ~toml::format_flags::allow_literal_strings &
            ~toml::format_flags::allow_multi_line_strings;
  }
  std::ostringstream out;
  // The heading is a TOML comment, so it does not affect reading the text back.
  out << "# pellixsim machine file (pellixsim --machine FILE)\n"
      << toml::toml_formatter(doc, flags) << "\n";
  return out.str();
}

}  // namespace pellix::cli
