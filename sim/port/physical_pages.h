// Physical pages for host memory. The port driver places request buffers, SrbExtensions and the
// uncached extension into the machine's physical address space page by page, so that a
// bus-master engine reaches them through MemorySpace and the driver learns their physical
// addresses. A host address keeps its offset inside its 4096-byte page, as a virtual address
// does; the pages themselves are contiguous or scattered (no two physically adjacent), as the
// test chooses.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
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

// An allocator whose blocks start offset() bytes past a page boundary, wherever the host's heap
// puts them: a buffer held in one is placed by PhysicalPages at the same physical address, across
// the same pages, on every host, and the port driver can hand it to a driver as it is. The offset
// travels with the buffer (a moved or swapped vector keeps its own).
template <typename T>
class PagePlacedAllocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;

  PagePlacedAllocator() = default;
  explicit PagePlacedAllocator(size_t offset) : offset_(offset % kPageSize) {}
  template <typename U>
  PagePlacedAllocator(const PagePlacedAllocator<U>& other) : offset_(other.offset()) {}

  T* allocate(size_t n) {
    auto* block = static_cast<uint8_t*>(
        ::operator new (n * sizeof(T) + offset_, std::align_val_t{kPageSize}));
    return reinterpret_cast<T*>(block + offset_);
  }
  void deallocate(T* p, size_t) {
    ::operator delete (reinterpret_cast<uint8_t*>(p) - offset_, std::align_val_t{kPageSize});
  }

  size_t offset() const { return offset_; }
  template <typename U>
  bool operator==(const PagePlacedAllocator<U>& other) const {
    return offset_ == other.offset();
  }

 private:
  size_t offset_ = 0;
};

// Bytes in page-placed memory: a request's data buffer.
using PageBytes = std::vector<uint8_t, PagePlacedAllocator<uint8_t>>;

// A copy of `bytes` in page-placed memory starting `offset` bytes past a page boundary.
inline PageBytes ToPageBytes(const uint8_t* bytes, size_t length, size_t offset = 0) {
  PageBytes placed{PagePlacedAllocator<uint8_t>(offset)};
  placed.assign(bytes, bytes + length);
  return placed;
}
inline PageBytes ToPageBytes(const std::vector<uint8_t>& bytes, size_t offset = 0) {
  return ToPageBytes(bytes.data(), bytes.size(), offset);
}

// The bytes of a page-placed buffer compare with those of an ordinary vector.
inline bool operator==(const PageBytes& a, const std::vector<uint8_t>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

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
