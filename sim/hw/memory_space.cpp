#include "sim/hw/memory_space.h"

#include <algorithm>
#include <cstring>

#include "sim/hw/io_space.h"

namespace pellix::sim {

void MemoryTarget::memReadBlock(uint32_t offset, unsigned width, void* dst, size_t count) {
  auto* out = static_cast<uint8_t*>(dst);
  for (size_t i = 0; i < count; ++i) {
    uint32_t v = memRead(offset + static_cast<uint32_t>(i * width), width);
    std::memcpy(out + i * width, &v, width);
  }
}

void MemoryTarget::memWriteBlock(uint32_t offset, unsigned width, const void* src, size_t count) {
  const auto* in = static_cast<const uint8_t*>(src);
  for (size_t i = 0; i < count; ++i) {
    uint32_t v = 0;
    std::memcpy(&v, in + i * width, width);
    memWrite(offset + static_cast<uint32_t>(i * width), width, v);
  }
}

bool MemorySpace::overlaps(uint32_t base, uint32_t length) const {
  uint64_t end = uint64_t{base} + length;
  for (const auto& [b, r] : regions_) {
    if (base < uint64_t{b} + r.length && b < end) {
      return true;
    }
  }
  return false;
}

uint8_t* MemorySpace::mapRam(uint32_t base, uint32_t length) {
  if (length == 0 || overlaps(base, length)) {
    return nullptr;
  }
  owned_.push_back(std::make_unique<uint8_t[]>(length));
  uint8_t* p = owned_.back().get();
  std::memset(p, 0, length);
  regions_.emplace(base, Region{length, p, nullptr});
  return p;
}

bool MemorySpace::mapHost(uint32_t base, void* host, uint32_t length) {
  if (length == 0 || host == nullptr || overlaps(base, length)) {
    return false;
  }
  regions_.emplace(base, Region{length, static_cast<uint8_t*>(host), nullptr});
  return true;
}

bool MemorySpace::mapDevice(uint32_t base, uint32_t length, MemoryTarget* target) {
  if (length == 0 || target == nullptr || overlaps(base, length)) {
    return false;
  }
  regions_.emplace(base, Region{length, nullptr, target});
  return true;
}

bool MemorySpace::unmap(uint32_t base) {
  return regions_.erase(base) != 0;
}

const MemorySpace::Entry* MemorySpace::find(uint32_t address) const {
  auto it = regions_.upper_bound(address);
  if (it == regions_.begin()) {
    return nullptr;
  }
  --it;
  if (address - it->first >= it->second.length) {
    return nullptr;
  }
  return &*it;
}

uint8_t* MemorySpace::hostPointer(uint32_t address, uint32_t length) {
  const Entry* e = find(address);
  if (!e || !e->second.host || uint64_t{address - e->first} + length > e->second.length) {
    return nullptr;
  }
  return e->second.host + (address - e->first);
}

uint32_t MemorySpace::read(uint32_t address, unsigned width) {
  uint32_t v = FloatingValue(width);
  if (const Entry* e = find(address)) {
    uint32_t off = address - e->first;
    if (e->second.target) {
      v = e->second.target->memRead(off, width) & FloatingValue(width);
    } else if (off + width <= e->second.length) {
      v = 0;
      std::memcpy(&v, e->second.host + off, width);
    }
  }
  if (trace_) {
    trace_->access(TraceKind::MemRead, address, static_cast<uint8_t>(width), v);
  }
  return v;
}

void MemorySpace::write(uint32_t address, unsigned width, uint32_t value) {
  value &= FloatingValue(width);
  if (trace_) {
    trace_->access(TraceKind::MemWrite, address, static_cast<uint8_t>(width), value);
  }
  if (const Entry* e = find(address)) {
    uint32_t off = address - e->first;
    if (e->second.target) {
      e->second.target->memWrite(off, width, value);
    } else if (off + width <= e->second.length) {
      std::memcpy(e->second.host + off, &value, width);
    }
  }
}

void MemorySpace::readBlock(uint32_t address, unsigned width, void* dst, size_t count) {
  if (trace_) {
    trace_->access(TraceKind::MemRead, address, static_cast<uint8_t>(width),
                   static_cast<uint32_t>(count), true);
  }
  const Entry* e = find(address);
  size_t bytes = count * width;
  if (e && e->second.target) {
    e->second.target->memReadBlock(address - e->first, width, dst, count);
  } else if (e && uint64_t{address - e->first} + bytes <= e->second.length) {
    std::memcpy(dst, e->second.host + (address - e->first), bytes);
  } else {
    copyOut(address, dst, bytes);  // crosses regions or floats: byte-exact fallback
  }
}

void MemorySpace::writeBlock(uint32_t address, unsigned width, const void* src, size_t count) {
  if (trace_) {
    trace_->access(TraceKind::MemWrite, address, static_cast<uint8_t>(width),
                   static_cast<uint32_t>(count), true);
  }
  const Entry* e = find(address);
  size_t bytes = count * width;
  if (e && e->second.target) {
    e->second.target->memWriteBlock(address - e->first, width, src, count);
  } else if (e && uint64_t{address - e->first} + bytes <= e->second.length) {
    std::memcpy(e->second.host + (address - e->first), src, bytes);
  } else {
    copyIn(address, src, bytes);
  }
}

bool MemorySpace::dmaToMemory(uint32_t address, const void* src, size_t bytes) {
  if (trace_) {
    trace_->access(TraceKind::DmaWrite, address, 1, static_cast<uint32_t>(bytes), true);
  }
  return copyIn(address, src, bytes);
}

bool MemorySpace::copyIn(uint32_t address, const void* src, size_t bytes) {
  const auto* in = static_cast<const uint8_t*>(src);
  return walk(address, bytes, [&](const Entry* e, uint32_t off, size_t n, size_t done) {
    if (e == nullptr) {
      return;  // nothing answers: the bytes are lost
    }
    if (e->second.host) {
      std::memcpy(e->second.host + off, in + done, n);
    } else {
      e->second.target->memWriteBlock(off, 1, in + done, n);
    }
  });
}

bool MemorySpace::dmaFromMemory(uint32_t address, void* dst, size_t bytes) {
  if (trace_) {
    trace_->access(TraceKind::DmaRead, address, 1, static_cast<uint32_t>(bytes), true);
  }
  return copyOut(address, dst, bytes);
}

uint8_t* MemorySpace::dmaSpan(uint32_t address, size_t bytes, bool toMemory) {
  const Entry* e = find(address);
  if (!e || !e->second.host || uint64_t{address - e->first} + bytes > e->second.length) {
    return nullptr;
  }
  if (trace_) {
    trace_->access(toMemory ? TraceKind::DmaWrite : TraceKind::DmaRead, address, 1,
                   static_cast<uint32_t>(bytes), true);
  }
  return e->second.host + (address - e->first);
}

bool MemorySpace::copyOut(uint32_t address, void* dst, size_t bytes) {
  auto* out = static_cast<uint8_t*>(dst);
  return walk(address, bytes, [&](const Entry* e, uint32_t off, size_t n, size_t done) {
    if (e == nullptr) {
      std::memset(out + done, 0xFF, n);  // an undriven bus reads all ones
    } else if (e->second.host) {
      std::memcpy(out + done, e->second.host + off, n);
    } else {
      e->second.target->memReadBlock(off, 1, out + done, n);
    }
  });
}

template <class Piece>
bool MemorySpace::walk(uint32_t address, size_t bytes, Piece&& piece) const {
  bool complete = true;
  size_t done = 0;
  while (done < bytes) {
    size_t left = bytes - done;
    const Entry* e = find(address);
    size_t n;
    uint32_t off = 0;
    if (e == nullptr) {
      // A hole up to the next region (or the end of the transfer).
      auto next = regions_.upper_bound(address);
      n = next == regions_.end() ? left : std::min<uint64_t>(left, next->first - address);
      complete = false;
    } else {
      off = address - e->first;
      n = std::min<size_t>(left, e->second.length - off);
    }
    piece(e, off, n, done);
    done += n;
    address += static_cast<uint32_t>(n);
  }
  return complete;
}

}  // namespace pellix::sim
