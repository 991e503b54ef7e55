#include "sim/port/physical_pages.h"

namespace pellix::sim {

PhysicalPages::PhysicalPages(MemorySpace& memory, uint32_t base, uint32_t length)
    : memory_(memory), basePage_(base / kPageSize), used_(length / kPageSize, false) {}

PhysicalPages::~PhysicalPages() {
  for (const auto& [host, buffer] : buffers_) {
    for (const Piece& piece : buffer.pieces) {
      memory_.unmap(piece.physical);
    }
  }
}

const std::pair<const uintptr_t, PhysicalPages::Buffer>* PhysicalPages::find(uintptr_t host) const {
  auto it = buffers_.upper_bound(host);
  if (it == buffers_.begin()) {
    return nullptr;
  }
  --it;
  if (host - it->first >= it->second.length) {
    return nullptr;
  }
  return &*it;
}

bool PhysicalPages::allocate(size_t count, PagePlacement placement, std::vector<uint32_t>* pages) {
  const size_t total = used_.size();
  if (count == 0 || count > total - inUse_) {
    return false;
  }
  pages->clear();
  if (placement == PagePlacement::Contiguous) {
    for (size_t tried = 0; tried < total; ++tried) {
      size_t start = (cursor_ + tried) % total;
      if (start + count > total) {
        continue;
      }
      size_t n = 0;
      while (n < count && !used_[start + n]) {
        ++n;
      }
      if (n == count) {
        for (size_t i = 0; i < count; ++i) {
          pages->push_back(static_cast<uint32_t>(start + i));
        }
        break;
      }
      tried += n;  // the run is broken at start + n
    }
  } else {
    // Every page at least two pages after the one before it, so no two are adjacent.
    size_t next = cursor_ % total;
    for (size_t scanned = 0; pages->size() < count && scanned < 2 * total; ++scanned) {
      size_t p = next % total;
      bool adjacent = !pages->empty() && (p + 1 == pages->back() || p == pages->back() + 1);
      if (!used_[p] && !adjacent) {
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
  cursor_ = (pages->back() + 1) % total;
  return true;
}

bool PhysicalPages::place(void* host, size_t length, PagePlacement placement) {
  auto start = reinterpret_cast<uintptr_t>(host);
  if (host == nullptr || length == 0 || length > 0xFFFFFFFFu) {
    return false;
  }
  // No overlap with a placed buffer.
  auto next = buffers_.lower_bound(start);
  if (next != buffers_.end() && next->first < start + length) {
    return false;
  }
  if (find(start) != nullptr) {
    return false;
  }
  uintptr_t firstPage = start / kPageSize;
  uintptr_t lastPage = (start + length - 1) / kPageSize;
  std::vector<uint32_t> pages;
  if (!allocate(lastPage - firstPage + 1, placement, &pages)) {
    return false;
  }
  Buffer buffer{length, {}};
  uintptr_t at = start;
  const uintptr_t end = start + length;
  for (uint32_t page : pages) {
    uintptr_t pageEnd = (at / kPageSize + 1) * kPageSize;
    auto pieceLength = static_cast<uint32_t>((pageEnd < end ? pageEnd : end) - at);
    uint32_t physical = (basePage_ + page) * kPageSize + static_cast<uint32_t>(at % kPageSize);
    memory_.mapHost(physical, reinterpret_cast<void*>(at), pieceLength);
    buffer.pieces.push_back(Piece{at, pieceLength, physical});
    at += pieceLength;
  }
  buffers_.emplace(start, std::move(buffer));
  return true;
}

void PhysicalPages::freePages(const Buffer& buffer) {
  for (const Piece& piece : buffer.pieces) {
    memory_.unmap(piece.physical);
    used_[piece.physical / kPageSize - basePage_] = false;
    --inUse_;
  }
}

bool PhysicalPages::release(const void* host) {
  auto it = buffers_.find(reinterpret_cast<uintptr_t>(host));
  if (it == buffers_.end()) {
    return false;
  }
  freePages(it->second);
  buffers_.erase(it);
  return true;
}

bool PhysicalPages::placed(const void* host) const {
  return buffers_.count(reinterpret_cast<uintptr_t>(host)) != 0;
}

bool PhysicalPages::translate(const void* host, uint32_t* physical, uint32_t* runLength) const {
  auto address = reinterpret_cast<uintptr_t>(host);
  const auto* entry = find(address);
  if (entry == nullptr) {
    return false;
  }
  const std::vector<Piece>& pieces = entry->second.pieces;
  size_t i = 0;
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
  const auto* entry = find(reinterpret_cast<uintptr_t>(host));
  if (entry == nullptr) {
    return false;
  }
  *start = reinterpret_cast<const uint8_t*>(entry->first);
  *length = entry->second.length;
  return true;
}

}  // namespace pellix::sim
