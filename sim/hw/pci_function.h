// A PCI function with a type 0 (or bridge) configuration header built from a plain
// configuration: identifiers, class code, header type, command and status, latency timer,
// interrupt line and pin, and base address registers that size themselves as the PCI Local Bus
// standard 2.x prescribes (write all ones, read back the size mask). Used for the host's
// CardBus bridges and other devices a test places on the bus, and as the configuration header
// of the Pellix card function.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "sim/hw/pci_bus.h"

namespace pellix::sim {

namespace pci {

// Configuration header offsets (PCI local bus standard 2.3, section 6.1).
inline constexpr uint8_t kVendorId = 0x00;
inline constexpr uint8_t kDeviceId = 0x02;
inline constexpr uint8_t kCommand = 0x04;
inline constexpr uint8_t kStatus = 0x06;
inline constexpr uint8_t kRevisionId = 0x08;
inline constexpr uint8_t kClassCode = 0x09;  // programming interface, sub-class, base class
inline constexpr uint8_t kCacheLineSize = 0x0C;
inline constexpr uint8_t kLatencyTimer = 0x0D;
inline constexpr uint8_t kHeaderType = 0x0E;
inline constexpr uint8_t kBar0 = 0x10;
inline constexpr uint8_t kSubsystemVendorId = 0x2C;
inline constexpr uint8_t kSubsystemId = 0x2E;
inline constexpr uint8_t kInterruptLine = 0x3C;
inline constexpr uint8_t kInterruptPin = 0x3D;
inline constexpr unsigned kBarCount = 6;

// Command register bits (6.2.2).
inline constexpr uint16_t kCommandIo = 0x0001;         // I/O space decoding
inline constexpr uint16_t kCommandMemory = 0x0002;     // memory space decoding
inline constexpr uint16_t kCommandBusMaster = 0x0004;  // the function may master the bus
inline constexpr uint16_t kCommandParity = 0x0040;     // parity error response
inline constexpr uint16_t kCommandSerr = 0x0100;       // SERR# enable
inline constexpr uint16_t kCommandWritable =
    kCommandIo | kCommandMemory | kCommandBusMaster | kCommandParity | kCommandSerr;

// Base address register low bits (6.2.5.1).
inline constexpr uint32_t kBarIo = 0x1;            // I/O space indicator
inline constexpr uint32_t kBarPrefetchable = 0x8;  // memory BAR: prefetchable

// Header types (6.2.1) and class codes used by the machine.
inline constexpr uint8_t kHeaderDevice = 0x00;
inline constexpr uint8_t kHeaderPciBridge = 0x01;
inline constexpr uint8_t kHeaderCardBusBridge = 0x02;
inline constexpr uint32_t kClassCardBusBridge = 0x060700;  // bridge, PCI-to-CardBus
inline constexpr uint32_t kClassHostBridge = 0x060000;     // bridge, host
inline constexpr uint32_t kClassOtherMassStorage = 0x018000;

inline constexpr uint8_t kInterruptPinA = 0x01;  // INTA#
inline constexpr uint8_t kInterruptLineNone = 0xFF;

}  // namespace pci

struct PciBarConfig {
  uint32_t size = 0;  // bytes, a power of two; 0 = the register is not implemented (reads 0)
  bool io = false;
  bool prefetchable = false;
  uint32_t address = 0;  // the base the system assigned
};

struct PciFunctionConfig {
  uint16_t vendorId = 0xFFFF;
  uint16_t deviceId = 0xFFFF;
  uint8_t revisionId = 0;
  uint32_t classCode = 0;  // base class << 16 | sub-class << 8 | programming interface
  uint8_t headerType = pci::kHeaderDevice;
  uint16_t subsystemVendorId = 0;
  uint16_t subsystemId = 0;
  uint16_t command = 0;  // as the system left it
  uint16_t status = 0;
  uint8_t latencyTimer = 0;
  uint8_t interruptLine = pci::kInterruptLineNone;
  uint8_t interruptPin = 0;
  std::array<PciBarConfig, pci::kBarCount> bars{};
};

// Ready-made configurations.
PciFunctionConfig CardBusBridgeConfig(uint16_t vendorId, uint16_t deviceId);
PciFunctionConfig PlainPciConfig(uint16_t vendorId, uint16_t deviceId, uint32_t classCode);

class ConfigurablePciFunction : public PciFunction {
 public:
  explicit ConfigurablePciFunction(const PciFunctionConfig& config);

  uint8_t configRead8(uint8_t offset) override;
  void configWrite8(uint8_t offset, uint8_t value) override;

  uint16_t read16(uint8_t offset) const {
    return static_cast<uint16_t>(bytes_[offset] | bytes_[static_cast<uint8_t>(offset + 1)] << 8);
  }
  uint32_t read32(uint8_t offset) const;
  uint16_t command() const { return read16(pci::kCommand); }
  uint8_t latencyTimer() const { return bytes_[pci::kLatencyTimer]; }
  // The decoded base of a base address register (flag bits cleared).
  uint32_t barAddress(unsigned index) const;

  // A register beyond the standard header: its initial value and which bits software may write.
  void defineRegister(uint8_t offset, uint8_t value, uint8_t writable);
  // Called after every byte that software wrote (with the offset written).
  void onWrite(std::function<void(uint8_t offset)> listener) { onWrite_ = std::move(listener); }

 private:
  void put8(uint8_t offset, uint8_t value) { bytes_[offset] = value; }
  void put16(uint8_t offset, uint16_t value);
  void put32(uint8_t offset, uint32_t value);

  std::array<uint8_t, 256> bytes_{};
  std::array<uint8_t, 256> writable_{};
  std::function<void(uint8_t)> onWrite_;
};

}  // namespace pellix::sim
