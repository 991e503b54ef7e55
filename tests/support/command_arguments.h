// Trace query for tests of command sequences: the value that stood in a parameter register
// (Sector Count, Features, ...) each time a given command code was written.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/hw/trace.h"

namespace pellix::test_support {

// For each single write of `command` to `commandPort`, the last value written before it to
// `argumentPort` (0 when none was).
inline std::vector<uint32_t> CommandArguments(const sim::Trace& trace, uint32_t argumentPort,
                                              uint32_t commandPort, uint8_t command) {
  std::vector<uint32_t> out;
  uint32_t argument = 0;
  for (const sim::TraceEntry& e : trace.entries()) {
    if (e.kind != sim::TraceKind::IoWrite || e.block) {
      continue;
    }
    if (e.address == argumentPort) {
      argument = e.value;
    } else if (e.address == commandPort && e.value == command) {
      out.push_back(argument);
    }
  }
  return out;
}

}  // namespace pellix::test_support
