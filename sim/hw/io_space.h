// The processor's I/O port space (16-bit ISA ports and PCI I/O ranges alike, 32-bit addresses
// here). A model claims a range of ports; an access goes to the model that claims the port, or
// floats on an empty bus (reads all ones, writes are dropped). Buffer accesses (the rep-string
// forms the port driver uses for data-register blocks) reach the model in one call per block.
#pragma once

#include <cstddef>
#include <cstdint>
#include "sim/hw/address_ranges.h"
#include "sim/hw/trace.h"

namespace pellix::sim {

class IoTarget {
 public:
  virtual ~IoTarget() = default;
  // `offset` is relative to the start of the claimed range; `width` is 1, 2 or 4 bytes.
  virtual uint32_t ioRead(uint32_t offset, unsigned width) = 0;
  virtual void ioWrite(uint32_t offset, unsigned width, uint32_t value) = 0;
  // `count` units of `width` bytes through one port, little-endian units in host memory.
  // The defaults fall back to single accesses; data ports override them to move whole blocks.
  virtual void ioReadBlock(uint32_t offset, unsigned width, void* dst, size_t count);
  virtual void ioWriteBlock(uint32_t offset, unsigned width, const void* src, size_t count);
};

class IoSpace {
 public:
  explicit IoSpace(Trace* trace = nullptr) : trace_(trace) {}

  // Claims [base, base + length) for `target`; false when it overlaps a claimed range.
  bool map(uint32_t base, uint32_t length, IoTarget* target);
  bool unmap(uint32_t base);
  bool mapped(uint32_t port) const { return ranges_.find(port) != nullptr; }

  uint32_t read(uint32_t port, unsigned width);
  void write(uint32_t port, unsigned width, uint32_t value);
  void readBlock(uint32_t port, unsigned width, void* dst, size_t count);
  void writeBlock(uint32_t port, unsigned width, const void* src, size_t count);

  uint8_t read8(uint32_t port) { return static_cast<uint8_t>(read(port, 1)); }
  uint16_t read16(uint32_t port) { return static_cast<uint16_t>(read(port, 2)); }
  uint32_t read32(uint32_t port) { return read(port, 4); }
  void write8(uint32_t port, uint8_t value) { write(port, 1, value); }
  void write16(uint32_t port, uint16_t value) { write(port, 2, value); }
  void write32(uint32_t port, uint32_t value) { write(port, 4, value); }

  void setTrace(Trace* trace) { trace_ = trace; }
  uint64_t accessCount() const { return accesses_; }

 private:
  AddressRanges<uint32_t, IoTarget*> ranges_;
  Trace* trace_;
  uint64_t accesses_ = 0;
};

// All ones of the given width: what an undriven bus reads.
constexpr uint32_t FloatingValue(unsigned width) {
  return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

}  // namespace pellix::sim
