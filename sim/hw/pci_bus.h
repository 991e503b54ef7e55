// The PCI bus of the simulated machine: functions at (bus, device, function) with 256-byte
// configuration spaces, accessed by configuration mechanism reads and writes. The Pellix card
// function in CardBus mode and the host's CardBus bridges (and any other device a test places)
// live here. An empty slot reads all ones (vendor 0xFFFF), as on real hardware.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>

#include "sim/hw/trace.h"

namespace pellix::sim {

class PciFunction {
 public:
  virtual ~PciFunction() = default;
  // Byte-granular access to the 256-byte configuration space.
  virtual uint8_t configRead8(uint8_t offset) = 0;
  virtual void configWrite8(uint8_t offset, uint8_t value) = 0;
};

struct PciLocation {
  uint32_t bus = 0;
  uint32_t device = 0;    // 0..31
  uint32_t function = 0;  // 0..7
  bool operator<(const PciLocation& o) const {
    return std::tie(bus, device, function) < std::tie(o.bus, o.device, o.function);
  }
  bool operator==(const PciLocation& o) const = default;
};

class PciBus {
 public:
  explicit PciBus(Trace* trace = nullptr) : trace_(trace) {}
  void setTrace(Trace* trace) { trace_ = trace; }
  // The configuration-mechanism address of a location: bus << 16 | device << 11 | function << 8.
  static uint32_t configAddress(PciLocation at, uint32_t offset) {
    return at.bus << 16 | (at.device & 0x1F) << 11 | (at.function & 0x07) << 8 | (offset & 0xFF);
  }

  // The bus does not own the function unless given a unique_ptr.
  void place(PciLocation at, PciFunction* function);
  void place(PciLocation at, std::unique_ptr<PciFunction> function);
  void remove(PciLocation at);
  PciFunction* at(PciLocation where) const;

  // Copies `length` bytes of configuration space starting at `offset` (reads past 0xFF and
  // empty slots give 0xFF bytes). Returns the number of bytes that a function supplied.
  size_t read(PciLocation where, uint32_t offset, void* buffer, size_t length) const;
  size_t write(PciLocation where, uint32_t offset, const void* buffer, size_t length);

  // Searches functions in (bus, device, function) order for vendor/device identifiers; `index`
  // selects the n-th match, as the PCI BIOS find-device call does.
  bool find(uint16_t vendor, uint16_t device, unsigned index, PciLocation* found) const;

 private:
  void traceAccess(TraceKind kind, PciLocation where, uint32_t offset, const void* data,
                   size_t length) const;

  std::map<PciLocation, PciFunction*> functions_;
  std::map<PciLocation, std::unique_ptr<PciFunction>> owned_;
  Trace* trace_;
};

}  // namespace pellix::sim
