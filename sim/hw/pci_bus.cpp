/*
 * Routes configuration-space accesses byte by byte to the function placed at a bus location and
 * records them in the trace. One map finds a function, a second holds those the bus owns, and
 * place() and remove() must keep the two in step. Reads are traced once their bytes are known,
 * writes before they take effect.
 */
#include "sim/hw/pci_bus.h"

#include <cstring>

namespace pellix::sim {

void PciBus::place(PciLocation at, PciFunction* function) {
  owned_.erase(at);
  functions_[at] = function;
}

void PciBus::place(PciLocation at, std::unique_ptr<PciFunction> function) {
  // The raw pointer must be taken before the move below empties the unique_ptr.
  functions_[at] = function.get();
  owned_[at] = std::move(function);
}

void PciBus::remove(PciLocation at) {
  functions_.erase(at);
  owned_.erase(at);
}

PciFunction* PciBus::at(PciLocation where) const {
  auto it = functions_.find(where);
  return it == functions_.end() ? nullptr : it->second;
}

void PciBus::traceAccess(TraceKind kind, PciLocation where, uint32_t offset, const void* data,
                         size_t length) const {
  if (!trace_) {
    return;
  }
  // Accesses of up to four bytes are traced with their value, longer ones as a block.
  uint32_t value = static_cast<uint32_t>(length);
  if (length <= 4) {
    value = 0;
    std::memcpy(&value, data, length);
  }
  // A 256-byte read is traced as width 1 with value 256 and the block flag set; a 2-byte one
  // carries its data in value.
  trace_->access(kind, configAddress(where, offset), static_cast<uint8_t>(length <= 4 ? length : 1),
                 value, length > 4);
}

size_t PciBus::read(PciLocation where, uint32_t offset, void* buffer, size_t length) const {
  auto* out = static_cast<uint8_t*>(buffer);
  PciFunction* f = at(where);
  size_t supplied = 0;
  for (size_t i = 0; i < length; ++i) {
    uint32_t o = offset + static_cast<uint32_t>(i);
    // Bytes past 0xFF are not supplied: four bytes read at offset 254 give two from the function,
    // two of 0xFF and a return of 2.
    if (f && o < 256) {
      out[i] = f->configRead8(static_cast<uint8_t>(o));
      ++supplied;
    } else {
      out[i] = 0xFF;
    }
  }
  traceAccess(TraceKind::PciRead, where, offset, buffer, length);
  if (trace_) {
    trace_->settled();
  }
  return supplied;
}

size_t PciBus::write(PciLocation where, uint32_t offset, const void* buffer, size_t length) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  traceAccess(TraceKind::PciWrite, where, offset, buffer, length);
  PciFunction* f = at(where);
  size_t taken = 0;
  for (size_t i = 0; i < length && f; ++i) {
    uint32_t o = offset + static_cast<uint32_t>(i);
    if (o < 256) {
      f->configWrite8(static_cast<uint8_t>(o), in[i]);
      ++taken;
    }
  }
  if (trace_) {
    trace_->settled();
  }
  return taken;
}

bool PciBus::find(uint16_t vendor, uint16_t device, unsigned index, PciLocation* found) const {
  for (const auto& [loc, f] : functions_) {
    uint16_t v = static_cast<uint16_t>(f->configRead8(0) | f->configRead8(1) << 8);
    uint16_t d = static_cast<uint16_t>(f->configRead8(2) | f->configRead8(3) << 8);
    if (v == vendor && d == device) {
      // The index counts down over matches only, so index 1 skips the first match and returns the
      // second.
      if (index == 0) {
        if (found) {
          *found = loc;
        }
        return true;
      }
      --index;
    }
  }
  return false;
}

}  // namespace pellix::sim
