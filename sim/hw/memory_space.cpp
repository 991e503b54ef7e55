/*
 * Resolves physical addresses to regions backed either by host memory or by a device, and moves
 * data for the processor and for bus masters. Single accesses look up one region; blocks try a
 * device, then one contiguous host span, then a piecewise copy. DMA transfers use the same
 * piecewise copy, built on walk, which splits a range at region borders and holes. Those copy
 * helpers do not trace, so the public methods record each access once.
 */
#include "sim/hw/memory_space.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sim/hw/io_space.h"

namespace pellix::sim {

// Unlike a port block, the offset advances with each unit: with width 4 the target sees offset,
// offset + 4, offset + 8.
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

// The RAM comes from calloc, so it must be returned with free and not with delete.
void MemorySpace::FreeRam::operator()(uint8_t* p) const {
  std::free(p);
}

uint8_t* MemorySpace::mapRam(uint32_t base, uint32_t length) {
  // Checked before allocating, so a refused request costs no memory. Null can also mean that the
  // allocation itself failed.
  if (length == 0 || regions_.overlaps(base, length)) {
    return nullptr;
  }
  // calloc hands large blocks out as fresh pages: zero without touching them.
  auto* p = static_cast<uint8_t*>(std::calloc(length, 1));
  if (p == nullptr) {
    return nullptr;
  }
  // Ownership lasts as long as the MemorySpace. Unmapping drops only the region, so the host
  // pointer handed out here remains valid afterwards.
  owned_.emplace_back(p);
  regions_.insert(base, length, Backing{p, nullptr});
  return p;
}

// Refusing null keeps the rule that a region has either a host pointer or a target. The copy
// helpers treat a region without host memory as a device and call its target.
bool MemorySpace::mapHost(uint32_t base, void* host, uint32_t length) {
  return host != nullptr &&
         regions_.insert(base, length, Backing{static_cast<uint8_t*>(host), nullptr});
}

bool MemorySpace::mapDevice(uint32_t base, uint32_t length, MemoryTarget* target) {
  return target != nullptr && regions_.insert(base, length, Backing{nullptr, target});
}

bool MemorySpace::unmap(uint32_t base) {
  return regions_.erase(base);
}

// The sum is taken in 64 bits so that a large offset plus length cannot wrap and pass the test. In
// a region of 0x1000 bytes, offset 0xFF0 with 0x10 bytes fits exactly; 0x11 bytes gives null.
// Device regions also give null.
uint8_t* MemorySpace::hostSpan(uint32_t address, size_t bytes) const {
  const Entry* e = regions_.find(address);
  if (!e || !e->value.host || uint64_t{e->offset(address)} + bytes > e->length) {
    return nullptr;
  }
  return e->value.host + e->offset(address);
}

uint8_t* MemorySpace::hostPointer(uint32_t address, uint32_t length) {
  return hostSpan(address, length);
}

uint32_t MemorySpace::read(uint32_t address, unsigned width) {
  // This value stands when nothing is mapped, and also when the access runs past the end of a host
  // region: the whole value then floats, including bytes that lie inside.
  uint32_t v = FloatingValue(width);
  if (const Entry* e = regions_.find(address)) {
    uint32_t off = e->offset(address);
    if (e->value.target) {
      v = e->value.target->memRead(off, width) & FloatingValue(width);
    } else if (uint64_t{off} + width <= e->length) {
      v = 0;
      std::memcpy(&v, e->value.host + off, width);
    }
  }
  if (trace_) {
    trace_->access(TraceKind::MemRead, address, static_cast<uint8_t>(width), v);
    trace_->settled();
  }
  return v;
}

void MemorySpace::write(uint32_t address, unsigned width, uint32_t value) {
  value &= FloatingValue(width);
  if (trace_) {
    trace_->access(TraceKind::MemWrite, address, static_cast<uint8_t>(width), value);
  }
  if (const Entry* e = regions_.find(address)) {
    uint32_t off = e->offset(address);
    if (e->value.target) {
      // A write that would cross the end of a host region is dropped whole, not split.
      e->value.target->memWrite(off, width, value);
    } else if (uint64_t{off} + width <= e->length) {
      std::memcpy(e->value.host + off, &value, width);
    }
  }
  if (trace_) {
    trace_->settled();
  }
}

void MemorySpace::readBlock(uint32_t address, unsigned width, void* dst, size_t count) {
  if (trace_) {
    trace_->access(TraceKind::MemRead, address, static_cast<uint8_t>(width),
                   static_cast<uint32_t>(count), true);
  }
  const Entry* e = regions_.find(address);
  size_t bytes = count * width;
  // Devices are tested first so that they get the caller's `width`. Falling through to copyOut
  // would reach them too, but as single-byte units.
  if (e && e->value.target) {
    e->value.target->memReadBlock(e->offset(address), width, dst, count);
  } else if (uint8_t* host = hostSpan(address, bytes)) {
    std::memcpy(dst, host, bytes);
  } else {
    copyOut(address, dst, bytes);  // crosses regions or floats: byte-exact fallback
  }
  if (trace_) {
    trace_->settled();
  }
}

void MemorySpace::writeBlock(uint32_t address, unsigned width, const void* src, size_t count) {
  if (trace_) {
    trace_->access(TraceKind::MemWrite, address, static_cast<uint8_t>(width),
                   static_cast<uint32_t>(count), true);
  }
  const Entry* e = regions_.find(address);
  size_t bytes = count * width;
  if (e && e->value.target) {
    e->value.target->memWriteBlock(e->offset(address), width, src, count);
  } else if (uint8_t* host = hostSpan(address, bytes)) {
    std::memcpy(host, src, bytes);
  } else {
    copyIn(address, src, bytes);
  }
  if (trace_) {
    trace_->settled();
  }
}

// Traced as units of one byte, with the count in place of a value. On false, the bytes that did
// hit a region have still been stored; only those over holes are lost.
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
    if (e->value.host) {
      std::memcpy(e->value.host + off, in + done, n);
    } else {
      e->value.target->memWriteBlock(off, 1, in + done, n);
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
  uint8_t* host = hostSpan(address, bytes);
  // Traced only on success. After a null the caller goes on to dmaToMemory or dmaFromMemory, which
  // trace the access themselves, so tracing here as well would record it twice.
  if (host != nullptr && trace_) {
    trace_->access(toMemory ? TraceKind::DmaWrite : TraceKind::DmaRead, address, 1,
                   static_cast<uint32_t>(bytes), true);
  }
  return host;
}

// Fills the whole destination even when it returns false, since holes are written as 0xFF.
bool MemorySpace::copyOut(uint32_t address, void* dst, size_t bytes) {
  auto* out = static_cast<uint8_t*>(dst);
  return walk(address, bytes, [&](const Entry* e, uint32_t off, size_t n, size_t done) {
    if (e == nullptr) {
      std::memset(out + done, 0xFF, n);  // an undriven bus reads all ones
    } else if (e->value.host) {
      std::memcpy(out + done, e->value.host + off, n);
    } else {
      e->value.target->memReadBlock(off, 1, out + done, n);
    }
  });
}

// With RAM at 0x1000 of length 0x100 and nothing above it, 0x40 bytes from 0x10E0 become two
// pieces: 0x20 bytes at region offset 0xE0, then a hole of 0x20 bytes with 0x20 already done. The
// result is false, but the walk still runs to the end.
template <class Piece>
bool MemorySpace::walk(uint32_t address, size_t bytes, Piece&& piece) const {
  bool complete = true;
  size_t done = 0;
  while (done < bytes) {
    size_t left = bytes - done;
    const Entry* e = regions_.find(address);
    size_t n;
    uint32_t off = 0;
    if (e == nullptr) {
      // A hole up to the next region (or the end of the transfer).
      const Entry* next = regions_.after(address);
      n = next == nullptr ? left : std::min<uint64_t>(left, next->base - address);
      complete = false;
    } else {
      off = e->offset(address);
      n = std::min<size_t>(left, e->length - off);
    }
    piece(e, off, n, done);
    done += n;
    // Unsigned arithmetic wraps here, so a transfer that passes the top of the 32-bit space goes
    // on at address 0.
    address += static_cast<uint32_t>(n);
  }
  return complete;
}

}  // namespace pellix::sim
