/*
 * Host buffers are given simulated physical pages out of one fixed range. Placing a buffer takes
 * one page for each host page it touches, joins neighbouring pages into pieces, maps the pieces
 * into the memory space and records the buffer last; releasing it undoes these steps. The page
 * flags, the count in use and the search cursor are shared by all placements. Lookups read the
 * recorded buffers and change nothing. The host memory stays the caller's and has to outlive its
 * placement.
 */
#include "sim/port/physical_pages.h"

namespace pellix::sim {

uint8_t* AlignedBlock(std::unique_ptr<uint8_t[]>* block, size_t length, size_t alignment,
                      size_t offset) {
  *block = std::make_unique<uint8_t[]>(length + offset + alignment);
  return AlignedAt(block->get(), alignment, offset);
}

// Rounds up to the boundary, then adds the offset: block 0x1008 with alignment 0x1000 and offset
// 0x10 gives 0x2010. Rounding skips at most alignment - 1 bytes, which is why AlignedBlock
// allocates alignment + offset bytes beyond the length.
uint8_t* AlignedAt(uint8_t* block, size_t alignment, size_t offset) {
  auto at = reinterpret_cast<uintptr_t>(block);
  at = (at + alignment - 1) / alignment * alignment + offset;
  return reinterpret_cast<uint8_t*>(at);
}

PhysicalPages::PhysicalPages(MemorySpace& memory, uint32_t base, uint32_t length)
    : memory_(memory), basePage_(base / kPageSize), used_(length / kPageSize, false) {}

// Takes the remaining buffers out of the memory space, which must therefore outlive this object.
// The page flags need no update, as they go with it.
PhysicalPages::~PhysicalPages() {
  buffers_.forEach([this](const Buffers::Range& buffer) {
    for (const Piece& piece : buffer.value) {
      memory_.unmap(piece.physical);
    }
  });
}

bool PhysicalPages::available(size_t page) const {
  // A page that something else of the machine occupies (its RAM, a device) is never handed out:
  // the engine would reach that instead of the buffer.
  const uint32_t first = (basePage_ + static_cast<uint32_t>(page)) * kPageSize;
  // The flag is needed besides the two lookups: a small buffer in the middle of a page leaves the
  // page's first and last byte unmapped, yet the page is taken.
  return !used_[page] && !memory_.mapped(first) && !memory_.mapped(first + kPageSize - 1);
}

bool PhysicalPages::allocate(size_t count, PagePlacement placement, std::vector<uint32_t>* pages) {
  const size_t total = used_.size();
  // This also turns away an empty range, so the divisions by total below never divide by zero.
  if (count == 0 || count > total - inUse_) {
    return false;
  }
  pages->clear();
  if (placement == PagePlacement::Contiguous) {
    for (size_t tried = 0; tried < total; ++tried) {
      size_t start = (cursor_ + tried) % total;
      // A run may not wrap past the end of the range, since its pages would not be contiguous
      // there.
      if (start + count > total) {
        continue;
      }
      size_t n = 0;
      while (n < count && available(start + n)) {
        ++n;
      }
      if (n == count) {
        for (size_t i = 0; i < count; ++i) {
          pages->push_back(static_cast<uint32_t>(start + i));
        }
        break;
      }
      // Together with the loop's own increment this resumes just after the unavailable page; a
      // start in between would run into the same page.
      tried += n;  // the run is broken at start + n
    }
  } else {
    // Every page at least two pages after the one before it, so no two are adjacent.
    size_t next = cursor_ % total;
    for (size_t scanned = 0; pages->size() < count && scanned < 2 * total; ++scanned) {
      size_t p = next % total;
      bool adjacent = !pages->empty() && (p + 1 == pages->back() || p == pages->back() + 1);
      if (available(p) && !adjacent) {
        pages->push_back(static_cast<uint32_t>(p));
        next = p + 2;
      } else {
        next = p + 1;
      }
    }
  }
  if (pages->size() != count) {
    pages->clear();
    return false;
  }
  for (uint32_t p : *pages) {
    used_[p] = true;
  }
  inUse_ += count;
  // The next search begins after the last page taken, so pages released earlier are not reused
  // until the search comes round to them.
  cursor_ = (pages->back() + 1) % total;
  return true;
}

bool PhysicalPages::place(void* host, size_t length, PagePlacement placement) {
  auto start = reinterpret_cast<uintptr_t>(host);
  // The upper limit keeps the length of a piece within its 32-bit field.
  if (host == nullptr || length == 0 || length > 0xFFFFFFFFu) {
    return false;
  }
  if (buffers_.overlaps(start, length)) {
    return false;  // overlaps a placed buffer
  }
  uintptr_t firstPage = start / kPageSize;
  // Counted from the last byte, not the end: 0x400 bytes at 0x10000E00 touch pages 0x10000 and
  // 0x10001, so two pages are needed although the length is under one.
  uintptr_t lastPage = (start + length - 1) / kPageSize;
  std::vector<uint32_t> pages;
  if (!allocate(lastPage - firstPage + 1, placement, &pages)) {
    return false;
  }
  // One piece per physically contiguous run, each one region of the memory space, so that the
  // engine moves a segment along a run in one copy.
  std::vector<Piece> pieces;
  uintptr_t at = start;
  const uintptr_t end = start + length;
  for (uint32_t page : pages) {
    uintptr_t pageEnd = (at / kPageSize + 1) * kPageSize;
    auto pieceLength = static_cast<uint32_t>((pageEnd < end ? pageEnd : end) - at);
    uint32_t physical = (basePage_ + page) * kPageSize + static_cast<uint32_t>(at % kPageSize);
    // With that buffer and a range based at 0x01000000, pages 0 and 1 give 0x01000E00 and
    // 0x01001000, which meet and become one piece of 0x400 bytes; pages 0 and 2 give two pieces of
    // 0x200.
    if (!pieces.empty() && pieces.back().physical + pieces.back().length == physical) {
      pieces.back().length += pieceLength;
    } else {
      pieces.push_back(Piece{at, pieceLength, physical});
    }
    at += pieceLength;
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    if (!memory_.mapHost(piece.physical, reinterpret_cast<void*>(piece.host), piece.length)) {
      // The failed piece itself was not mapped, so just those before it are unmapped before the
      // pages are given back.
      for (size_t j = 0; j < i; ++j) {
        memory_.unmap(pieces[j].physical);
      }
      for (uint32_t p : pages) {
        used_[p] = false;
      }
      inUse_ -= pages.size();
      return false;
    }
  }
  buffers_.insert(start, length, std::move(pieces));
  return true;
}

void PhysicalPages::freePages(const std::vector<Piece>& pieces) {
  for (const Piece& piece : pieces) {
    memory_.unmap(piece.physical);
    // The piece may begin and end inside a page, so the pages are counted from its first and last
    // byte; pieces split at page boundaries only, so two pieces of a buffer do not share a page.
    const uint32_t first = piece.physical / kPageSize;
    const uint32_t last = (piece.physical + piece.length - 1) / kPageSize;
    for (uint32_t page = first; page <= last; ++page) {
      used_[page - basePage_] = false;
      --inUse_;
    }
  }
}

bool PhysicalPages::release(const void* host) {
  auto start = reinterpret_cast<uintptr_t>(host);
  // Looks for a buffer that starts exactly here; an address further inside one is not accepted,
  // unlike in translate.
  const Buffers::Range* buffer = buffers_.at(start);
  if (buffer == nullptr) {
    return false;
  }
  freePages(buffer->value);
  buffers_.erase(start);
  return true;
}

bool PhysicalPages::placed(const void* host) const {
  return buffers_.at(reinterpret_cast<uintptr_t>(host)) != nullptr;
}

bool PhysicalPages::translate(const void* host, uint32_t* physical, uint32_t* runLength) const {
  auto address = reinterpret_cast<uintptr_t>(host);
  const Buffers::Range* buffer = buffers_.find(address);
  if (buffer == nullptr) {
    return false;
  }
  const std::vector<Piece>& pieces = buffer->value;
  size_t i = 0;
  // The loop needs no bound: the pieces cover the whole buffer in host order, and the lookup has
  // shown that the address lies in it.
  while (address >= pieces[i].host + pieces[i].length) {
    ++i;
  }
  auto offset = static_cast<uint32_t>(address - pieces[i].host);
  uint32_t run = pieces[i].length - offset;
  for (size_t j = i + 1;
       j < pieces.size() && pieces[j].physical == pieces[j - 1].physical + pieces[j - 1].length;
       ++j) {
    run += pieces[j].length;
  }
  *physical = pieces[i].physical + offset;
  *runLength = run;
  return true;
}

bool PhysicalPages::bufferOf(const void* host, const uint8_t** start, size_t* length) const {
  const Buffers::Range* buffer = buffers_.find(reinterpret_cast<uintptr_t>(host));
  if (buffer == nullptr) {
    return false;
  }
  *start = reinterpret_cast<const uint8_t*>(buffer->base);
  *length = buffer->length;
  return true;
}

}  // namespace pellix::sim
