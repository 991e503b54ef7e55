// Physical pages for host memory. The port driver places request buffers, SrbExtensions and the
// uncached extension into the machine's physical address space page by page, so that a
// bus-master engine reaches them through MemorySpace and the driver learns their physical
// addresses. A host address keeps its offset inside its 4096-byte page, as a virtual address
// does; the pages themselves are contiguous or scattered (no two physically adjacent), as the
// test chooses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/hw/address_ranges.h"
#include "sim/hw/memory_space.h"

namespace pellix::sim {

inline constexpr uint32_t kPageSize = 4096;

// A block of host memory for a buffer the port driver makes itself: `length` bytes that start
// `offset` bytes past an `alignment` boundary, whatever address the host's allocator returns.
// Page-aligned (kPageSize) and placed with PhysicalPages, such a
// buffer's physical address and the pages it spans follow from `offset` and the order of
// placements alone, the same on every host.
uint8_t* AlignedBlock(std::unique_ptr<uint8_t[]>* block, size_t length, size_t alignment,
                      size_t offset);
// The address `offset` bytes past the first `alignment` boundary in `block`, which holds at least
// alignment + offset bytes before the buffer's end.
uint8_t* AlignedAt(uint8_t* block, size_t alignment, size_t offset);

enum class PagePlacement : uint8_t {
  Contiguous,  // consecutive physical pages
  Scattered,   // no two consecutive pages of the buffer are physically adjacent
};

class PhysicalPages {
 public:
  // Pages are taken from [base, base + length) of `memory`, skipping those that other regions
  // (RAM, devices) occupy.
  PhysicalPages(MemorySpace& memory, uint32_t base = 0x01000000, uint32_t length = 0x30000000);
  ~PhysicalPages();
  PhysicalPages(const PhysicalPages&) = delete;
  PhysicalPages& operator=(const PhysicalPages&) = delete;

  // Places host [host, host + length) into physical memory; false when it overlaps a placed
  // buffer, is empty, or no pages are left.
  bool place(void* host, size_t length, PagePlacement placement);
  // Takes a placed buffer (the one that starts at `host`) out of physical memory.
  bool release(const void* host);
  bool placed(const void* host) const;

  // Physical address of a host address inside a placed buffer, and the number of bytes from
  // there to the end of its physically contiguous run (bounded by the buffer's end).
  bool translate(const void* host, uint32_t* physical, uint32_t* runLength) const;
  // The placed buffer holding `host`: its start and length.
  bool bufferOf(const void* host, const uint8_t** start, size_t* length) const;

  size_t pagesInUse() const { return inUse_; }

 private:
  // A physically contiguous run of a placed buffer (one region of the memory space).
  struct Piece {
    uintptr_t host;  // first host byte of the piece
    uint32_t length;
    uint32_t physical;
  };
  // A placed buffer: its host range and its pieces.
  using Buffers = AddressRanges<uintptr_t, std::vector<Piece>>;
  bool available(size_t page) const;
  bool allocate(size_t count, PagePlacement placement, std::vector<uint32_t>* pages);
  void freePages(const std::vector<Piece>& pieces);

  MemorySpace& memory_;
  uint32_t basePage_;
  std::vector<bool> used_;  // per page of the range
  size_t cursor_ = 0;       // next-fit search start
  size_t inUse_ = 0;
  Buffers buffers_;
};

}  // namespace pellix::sim
