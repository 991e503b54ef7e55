// The machine's 32-bit physical address space. It holds RAM and ROM regions backed by host
// memory (owned by the map, or a host buffer placed at a chosen physical address, as the
// substitute port driver does for request buffers) and memory-mapped device regions (the card's
// register window). Processor accesses and bus-master (DMA) accesses both go through it; an
// address that nothing claims floats (reads all ones, writes are dropped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/hw/address_ranges.h"
#include "sim/hw/trace.h"

namespace pellix::sim {

class MemoryTarget {
 public:
  virtual ~MemoryTarget() = default;
  // `offset` from the start of the region; `width` 1, 2 or 4 bytes.
  virtual uint32_t memRead(uint32_t offset, unsigned width) = 0;
  virtual void memWrite(uint32_t offset, unsigned width, uint32_t value) = 0;
  // Block copies of `count` units of `width` bytes at consecutive addresses. The defaults use
  // single accesses; a model whose window moves data overrides them to copy whole blocks.
  virtual void memReadBlock(uint32_t offset, unsigned width, void* dst, size_t count);
  virtual void memWriteBlock(uint32_t offset, unsigned width, const void* src, size_t count);
};

class MemorySpace {
 public:
  explicit MemorySpace(Trace* trace = nullptr) : trace_(trace) {}

  // Zero-filled RAM owned by the map; returns its host address (null on overlap).
  uint8_t* mapRam(uint32_t base, uint32_t length);
  // Host memory that stays owned by the caller, seen at physical address `base`.
  bool mapHost(uint32_t base, void* host, uint32_t length);
  bool mapDevice(uint32_t base, uint32_t length, MemoryTarget* target);
  bool unmap(uint32_t base);
  bool mapped(uint32_t address) const { return regions_.find(address) != nullptr; }
  // Host address of [address, address + length) when it lies inside one host-backed region.
  uint8_t* hostPointer(uint32_t address, uint32_t length);

  // Processor accesses (traced as MemRead / MemWrite).
  uint32_t read(uint32_t address, unsigned width);
  void write(uint32_t address, unsigned width, uint32_t value);
  void readBlock(uint32_t address, unsigned width, void* dst, size_t count);
  void writeBlock(uint32_t address, unsigned width, const void* src, size_t count);

  // Bus-master accesses (traced as DmaWrite / DmaRead from the device's side). They may cross
  // regions; the result is false when some byte was not backed by RAM or a device.
  bool dmaToMemory(uint32_t address, const void* src, size_t bytes);
  bool dmaFromMemory(uint32_t address, void* dst, size_t bytes);
  // Host memory behind a bus-master access of [address, address + bytes) when one host-backed
  // region holds all of it, so that a device can move the data in one copy; the access is traced
  // as the DMA access it is (`toMemory`: the device writes memory). Null otherwise: the caller
  // then goes through dmaToMemory / dmaFromMemory.
  uint8_t* dmaSpan(uint32_t address, size_t bytes, bool toMemory);

  void setTrace(Trace* trace) { trace_ = trace; }

 private:
  struct Backing {
    uint8_t* host = nullptr;         // RAM, ROM or caller's host memory
    MemoryTarget* target = nullptr;  // memory-mapped device
  };
  using Regions = AddressRanges<uint32_t, Backing>;
  using Entry = Regions::Range;
  // Host memory of [address, address + bytes) when one host-backed region holds all of it.
  uint8_t* hostSpan(uint32_t address, size_t bytes) const;
  // Untraced copies across regions; false when some byte was not backed.
  bool copyIn(uint32_t address, const void* src, size_t bytes);
  bool copyOut(uint32_t address, void* dst, size_t bytes);
  // Splits [address, address + bytes) into pieces that each lie in one region or in one hole
  // (region null) and hands them to `piece(region, offset in region, length, bytes before)`;
  // false when there was a hole.
  template <class Piece>
  bool walk(uint32_t address, size_t bytes, Piece&& piece) const;

  Regions regions_;
  struct FreeRam {
    void operator()(uint8_t* p) const;
  };
  std::vector<std::unique_ptr<uint8_t, FreeRam>> owned_;
  Trace* trace_;
};

}  // namespace pellix::sim
