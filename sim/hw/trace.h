// The bench's trace: every register access (virtual time, space, address, width, value,
// direction) and whatever the port driver substitute adds (notifications, timers, log entries,
// interrupts). Recording is off until enabled; queries filter the recorded entries. Accesses are
// counted by kind whether or not they are recorded. An observer (the bench's waveform recorder)
// can be told of every access as it is traced, and of the moment each processor access is over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/hw/clock.h"

namespace pellix::sim {

enum class TraceKind : uint8_t {
  IoRead,
  IoWrite,
  MemRead,  // memory-mapped register or window access by the processor
  MemWrite,
  DmaRead,   // bus-master access to physical memory (device reads memory)
  DmaWrite,  // bus-master access to physical memory (device writes memory)
  Event,     // port-driver or model event described by `text`
  PciRead,  // configuration space read; address = bus << 16 | device << 11 | function << 8 | offset
  PciWrite,  // configuration space write, same address form
};

struct TraceEntry {
  Micros time = 0;
  TraceKind kind = TraceKind::Event;
  uint32_t address = 0;
  uint8_t width = 0;   // bytes: 1, 2 or 4; for block accesses the unit width
  uint32_t value = 0;  // the value of a single access; for blocks the unit count
  bool block = false;  // a buffer access of `value` units
  std::string text;    // events only
};

inline constexpr size_t kTraceKinds = static_cast<size_t>(TraceKind::PciWrite) + 1;

// How many accesses of each kind went by, recorded or not.
struct TraceCounts {
  uint64_t byKind[kTraceKinds] = {};
  uint64_t blocks[kTraceKinds] = {};  // of them block accesses
  uint64_t of(TraceKind kind) const { return byKind[static_cast<size_t>(kind)]; }
  uint64_t blocksOf(TraceKind kind) const { return blocks[static_cast<size_t>(kind)]; }
};

// Told of every access the trace sees, recorded or not: `accessed` as the access is traced (a
// write before it reaches its target, a read once it has), `settled` when a processor access and
// everything it set off are over. Bus-master accesses are only `accessed`: they happen inside the
// engine's clock events.
class AccessObserver {
 public:
  virtual void accessed(TraceKind kind, uint32_t address, uint8_t width, uint32_t value,
                        bool block) = 0;
  virtual void settled() = 0;

 protected:
  ~AccessObserver() = default;
};

class Trace {
 public:
  explicit Trace(const Clock& clock) : clock_(clock) {}

  void enable(bool on = true) { enabled_ = on; }
  bool enabled() const { return enabled_; }
  void clear() { entries_.clear(); }

  void access(TraceKind kind, uint32_t address, uint8_t width, uint32_t value, bool block = false) {
    ++counts_.byKind[static_cast<size_t>(kind)];
    counts_.blocks[static_cast<size_t>(kind)] += block ? 1 : 0;
    if (enabled_) {
      record(kind, address, width, value, block);
    }
    if (observer_ != nullptr) {
      observer_->accessed(kind, address, width, value, block);
    }
  }
  // The processor access traced last is over (the address spaces call it).
  void settled() {
    if (observer_ != nullptr) {
      observer_->settled();
    }
  }
  // One observer at a time; null removes it.
  void observe(AccessObserver* observer) { observer_ = observer; }
  void event(std::string text);
  const TraceCounts& counts() const { return counts_; }

  const std::vector<TraceEntry>& entries() const { return entries_; }
  // Entries of one kind at one address, in order.
  std::vector<TraceEntry> at(TraceKind kind, uint32_t address) const;
  // Values of the single (not block) accesses of one kind at one address, in order.
  std::vector<uint32_t> valuesAt(TraceKind kind, uint32_t address) const;
  // Values written to one I/O address, in order (single accesses only).
  std::vector<uint32_t> writesTo(uint32_t address) const;
  // Values read from one I/O address, in order (single accesses only).
  std::vector<uint32_t> readsFrom(uint32_t address) const;
  // Texts of the recorded events, in order.
  std::vector<std::string> events() const;
  // One line per entry, for failure messages and the bench's --trace output.
  std::string format() const;
  static std::string format(const TraceEntry& entry);

 private:
  void record(TraceKind kind, uint32_t address, uint8_t width, uint32_t value, bool block);

  const Clock& clock_;
  bool enabled_ = false;
  AccessObserver* observer_ = nullptr;
  std::vector<TraceEntry> entries_;
  TraceCounts counts_;
};

// Records a model's event in an optional trace; nothing is built while recording is off.
inline void TraceEvent(Trace* trace, const char* text) {
  if (trace && trace->enabled()) {
    trace->event(text);
  }
}

}  // namespace pellix::sim
