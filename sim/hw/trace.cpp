/*
 * Keeps the trace entries in recording order and answers queries by scanning them from the start.
 * Accesses arrive through access() in the header, events through event(), and both are stamped
 * with the virtual clock. The queries return copies, which stay valid after clear().
 */
#include "sim/hw/trace.h"

#include <cstdio>

namespace pellix::sim {

// Does not test enabled_ itself: access() calls it only while recording is on.
void Trace::record(TraceKind kind, uint32_t address, uint8_t width, uint32_t value, bool block) {
  entries_.push_back(TraceEntry{clock_.now(), kind, address, width, value, block, {}});
}

void Trace::event(std::string text) {
  if (!enabled_) {
    return;
  }
  TraceEntry e;
  e.time = clock_.now();
  e.kind = TraceKind::Event;
  e.text = std::move(text);
  entries_.push_back(std::move(e));
}

std::vector<TraceEntry> Trace::at(TraceKind kind, uint32_t address) const {
  std::vector<TraceEntry> out;
  for (const auto& e : entries_) {
    if (e.kind == kind && e.address == address) {
      out.push_back(e);
    }
  }
  return out;
}

std::vector<uint32_t> Trace::valuesAt(TraceKind kind, uint32_t address) const {
  std::vector<uint32_t> out;
  for (const auto& e : entries_) {
    // A block entry holds a unit count in value, so it is left out here, while at() returns it.
    if (e.kind == kind && e.address == address && !e.block) {
      out.push_back(e.value);
    }
  }
  return out;
}

std::vector<uint32_t> Trace::writesTo(uint32_t address) const {
  return valuesAt(TraceKind::IoWrite, address);
}

std::vector<uint32_t> Trace::readsFrom(uint32_t address) const {
  return valuesAt(TraceKind::IoRead, address);
}

std::vector<std::string> Trace::events() const {
  std::vector<std::string> out;
  for (const auto& e : entries_) {
    if (e.kind == TraceKind::Event) {
      out.push_back(e.text);
    }
  }
  return out;
}

std::string Trace::format(const TraceEntry& e) {
  // Indexed by the numeric value of TraceKind, so the names must keep the order of the enum and a
  // new kind needs its own entry.
  static const char* const kNames[] = {"in ",  "out", "rd ",  "wr ", "dma<",
                                       "dma>", "ev ", "cfg<", "cfg>"};
  char line[160];
  if (e.kind == TraceKind::Event) {
    std::snprintf(line, sizeof line, "%10llu us  %s ", static_cast<unsigned long long>(e.time),
                  kNames[static_cast<int>(e.kind)]);
    // The text is appended outside the fixed buffer, so a long event is not cut off.
    return line + e.text;
  }
  if (e.block) {
    std::snprintf(line, sizeof line, "%10llu us  %s %08X  %u x %u bytes",
                  static_cast<unsigned long long>(e.time), kNames[static_cast<int>(e.kind)],
                  e.address, e.value, e.width);
  } else {
    // The value is zero-padded to two hex digits per byte: 0x1F at width 2 prints as /16 and 001F.
    std::snprintf(line, sizeof line, "%10llu us  %s %08X  /%u  %0*X",
                  static_cast<unsigned long long>(e.time), kNames[static_cast<int>(e.kind)],
                  e.address, e.width * 8, e.width * 2, e.value);
  }
  return line;
}

std::string Trace::format() const {
  std::string out;
  for (const auto& e : entries_) {
    out += format(e);
    out += '\n';
  }
  return out;
}

}  // namespace pellix::sim
