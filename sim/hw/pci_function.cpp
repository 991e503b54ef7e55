/*
 * Holds a configuration header as two parallel 256-byte arrays: the current values and, for each
 * byte, a mask of the bits software may change. The constructor fills both from a plain
 * description, and configWrite8() merges each write through the mask before telling the listener.
 * Base address registers need no sizing logic of their own, because their masks leave the low
 * address bits at zero.
 */
#include "sim/hw/pci_function.h"

namespace pellix::sim {

PciFunctionConfig CardBusBridgeConfig(uint16_t vendorId, uint16_t deviceId) {
  PciFunctionConfig c;
  c.vendorId = vendorId;
  c.deviceId = deviceId;
  c.classCode = pci::kClassCardBusBridge;
  c.headerType = pci::kHeaderCardBusBridge;
  c.command = pci::kCommandIo | pci::kCommandMemory | pci::kCommandBusMaster;
  c.interruptPin = pci::kInterruptPinA;
  // The socket/ExCA register block of a CardBus bridge (4 KiB of memory at offset 0x10).
  c.bars[0].size = 4096;
  return c;
}

PciFunctionConfig PlainPciConfig(uint16_t vendorId, uint16_t deviceId, uint32_t classCode) {
  PciFunctionConfig c;
  c.vendorId = vendorId;
  c.deviceId = deviceId;
  c.classCode = classCode;
  return c;
}

ConfigurablePciFunction::ConfigurablePciFunction(const PciFunctionConfig& config) {
  put16(pci::kVendorId, config.vendorId);
  put16(pci::kDeviceId, config.deviceId);
  put16(pci::kCommand, config.command & pci::kCommandWritable);
  put16(pci::kStatus, config.status);
  put8(pci::kRevisionId, config.revisionId);
  // The class code is stored low byte first: 0x060700 becomes 00, 07, 06 at offsets 0x09 to 0x0B.
  put8(pci::kClassCode, static_cast<uint8_t>(config.classCode));
  put8(pci::kClassCode + 1, static_cast<uint8_t>(config.classCode >> 8));
  put8(pci::kClassCode + 2, static_cast<uint8_t>(config.classCode >> 16));
  put8(pci::kLatencyTimer, config.latencyTimer);
  put8(pci::kHeaderType, config.headerType);
  put16(pci::kSubsystemVendorId, config.subsystemVendorId);
  put16(pci::kSubsystemId, config.subsystemId);
  put8(pci::kInterruptLine, config.interruptLine);
  put8(pci::kInterruptPin, config.interruptPin);

  writable_[pci::kCommand] = static_cast<uint8_t>(pci::kCommandWritable);
  writable_[pci::kCommand + 1] = static_cast<uint8_t>(pci::kCommandWritable >> 8);
  writable_[pci::kCacheLineSize] = 0xFF;
  writable_[pci::kLatencyTimer] = 0xFF;
  writable_[pci::kInterruptLine] = 0xFF;

  for (unsigned i = 0; i < pci::kBarCount; ++i) {
    const PciBarConfig& bar = config.bars[i];
    if (bar.size == 0) {
      continue;
    }
    auto offset = static_cast<uint8_t>(pci::kBar0 + 4 * i);
    uint32_t flags = bar.io ? pci::kBarIo : (bar.prefetchable ? pci::kBarPrefetchable : 0);
    uint32_t flagBits = bar.io ? 0x3u : 0xFu;
    // Works only for a power-of-two size. For a 4096-byte memory range the mask is 0xFFFFF000, and
    // without the prefetchable flag the register reads exactly that after a write of all ones; a
    // 256-byte I/O range reads 0xFFFFFF01, its flag bit being read-only.
    uint32_t writable = ~(bar.size - 1) & ~flagBits;
    put32(offset, (bar.address & writable) | flags);
    for (unsigned b = 0; b < 4; ++b) {
      writable_[offset + b] = static_cast<uint8_t>(writable >> (8 * b));
    }
  }
}

void ConfigurablePciFunction::put16(uint8_t offset, uint16_t value) {
  bytes_[offset] = static_cast<uint8_t>(value);
  bytes_[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void ConfigurablePciFunction::put32(uint8_t offset, uint32_t value) {
  for (unsigned b = 0; b < 4; ++b) {
    bytes_[offset + b] = static_cast<uint8_t>(value >> (8 * b));
  }
}

uint8_t ConfigurablePciFunction::configRead8(uint8_t offset) {
  return bytes_[offset];
}

void ConfigurablePciFunction::configWrite8(uint8_t offset, uint8_t value) {
  uint8_t mask = writable_[offset];
  if (mask == 0) {
    return;  // read-only byte: the write is discarded, as on a real function
  }
  bytes_[offset] = static_cast<uint8_t>((bytes_[offset] & ~mask) | (value & mask));
  // The listener runs per byte, even if the value did not change. Writing the base of a 4096-byte
  // range through the bus gives three calls, as its lowest byte is read-only, and the first two
  // see a partly updated register.
  if (onWrite_) {
    onWrite_(offset);
  }
}

uint32_t ConfigurablePciFunction::read32(uint8_t offset) const {
  return uint32_t{read16(offset)} | uint32_t{read16(static_cast<uint8_t>(offset + 2))} << 16;
}

uint32_t ConfigurablePciFunction::barAddress(unsigned index) const {
  if (index >= pci::kBarCount) {
    return 0;
  }
  uint32_t raw = read32(static_cast<uint8_t>(pci::kBar0 + 4 * index));
  // After a sizing write this returns the size mask, not an address, until a base is written
  // again; an unimplemented register gives 0.
  return raw & ((raw & pci::kBarIo) ? ~0x3u : ~0xFu);
}

// Sets value and mask directly, so it can replace a read-only byte and does not call the listener.
void ConfigurablePciFunction::defineRegister(uint8_t offset, uint8_t value, uint8_t writable) {
  bytes_[offset] = value;
  writable_[offset] = writable;
}

}  // namespace pellix::sim
