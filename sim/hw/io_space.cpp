/*
 * Routes processor port accesses to the model that claims the port and answers with all ones where
 * none does. Single and block accesses alike count once, are resolved by their port alone, and go
 * to the trace when one is set. A block reaches the model as one call, which the default target
 * methods break up into single accesses at the same port.
 */
#include "sim/hw/io_space.h"

#include <cstring>

namespace pellix::sim {

// The offset stays the same for every unit, since a block drains one port; the memory counterpart
// advances it. Only the low `width` bytes of each value are stored, so `width` must not exceed 4.
void IoTarget::ioReadBlock(uint32_t offset, unsigned width, void* dst, size_t count) {
  auto* out = static_cast<uint8_t*>(dst);
  for (size_t i = 0; i < count; ++i) {
    uint32_t v = ioRead(offset, width);
    std::memcpy(out + i * width, &v, width);  // little-endian host
  }
}

void IoTarget::ioWriteBlock(uint32_t offset, unsigned width, const void* src, size_t count) {
  const auto* in = static_cast<const uint8_t*>(src);
  for (size_t i = 0; i < count; ++i) {
    // Cleared for each unit because the copy fills only `width` bytes: with width 2, bytes 34 12
    // must arrive as 0x00001234.
    uint32_t v = 0;
    std::memcpy(&v, in + i * width, width);
    ioWrite(offset, width, v);
  }
}

bool IoSpace::map(uint32_t base, uint32_t length, IoTarget* target) {
  return target != nullptr && ranges_.insert(base, length, target);
}

bool IoSpace::unmap(uint32_t base) {
  return ranges_.erase(base);
}

uint32_t IoSpace::read(uint32_t port, unsigned width) {
  ++accesses_;
  const auto* r = ranges_.find(port);
  uint32_t v =
      r ? r->value->ioRead(r->offset(port), width) & FloatingValue(width) : FloatingValue(width);
  // Traced after the model has answered, because the value is known only then; a write is traced
  // before the model acts on it.
  if (trace_) {
    trace_->access(TraceKind::IoRead, port, static_cast<uint8_t>(width), v);
    trace_->settled();
  }
  return v;
}

void IoSpace::write(uint32_t port, unsigned width, uint32_t value) {
  ++accesses_;
  value &= FloatingValue(width);
  if (trace_) {
    trace_->access(TraceKind::IoWrite, port, static_cast<uint8_t>(width), value);
  }
  if (const auto* r = ranges_.find(port)) {
    r->value->ioWrite(r->offset(port), width, value);
  }
  if (trace_) {
    trace_->settled();
  }
}

void IoSpace::readBlock(uint32_t port, unsigned width, void* dst, size_t count) {
  ++accesses_;
  if (trace_) {
    trace_->access(TraceKind::IoRead, port, static_cast<uint8_t>(width),
                   static_cast<uint32_t>(count), true);
  }
  if (const auto* r = ranges_.find(port)) {
    r->value->ioReadBlock(r->offset(port), width, dst, count);
  } else {
    std::memset(dst, 0xFF, count * width);
  }
  if (trace_) {
    trace_->settled();
  }
}

void IoSpace::writeBlock(uint32_t port, unsigned width, const void* src, size_t count) {
  ++accesses_;
  if (trace_) {
    trace_->access(TraceKind::IoWrite, port, static_cast<uint8_t>(width),
                   static_cast<uint32_t>(count), true);
  }
  if (const auto* r = ranges_.find(port)) {
    r->value->ioWriteBlock(r->offset(port), width, src, count);
  }
  if (trace_) {
    trace_->settled();
  }
}

}  // namespace pellix::sim
