// A host's view of the simulated machine for the card tests: port and memory accesses as a driver
// makes them, an ATA disk with a known pattern, and waits that let virtual time run to the next
// thing the hardware does.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "sim/hw/ata_disk.h"
#include "sim/hw/ata_registers.h"
#include "sim/hw/card_registers.h"
#include "sim/hw/machine.h"

namespace pellix::sim::testing {

inline std::vector<uint8_t> Pattern(size_t bytes, uint8_t seed) {
  std::vector<uint8_t> v(bytes);
  for (size_t i = 0; i < bytes; ++i) {
    v[i] = static_cast<uint8_t>(seed + i * 13 + i / 509);
  }
  return v;
}

class MachineHost {
 public:
  explicit MachineHost(MachineConfig config = {}) : machine(std::move(config)) {}

  Machine machine;
  MemoryStore* image = nullptr;
  AtaDisk* disk = nullptr;

  IoSpace& io() { return machine.io(); }
  MemorySpace& memory() { return machine.memory(); }
  Clock& clock() { return machine.clock(); }

  // An ATA disk of `sectors` sectors at `position`, filled with Pattern(.., seed), powered on.
  AtaDisk* attachDisk(int position = 0, uint32_t sectors = 2048, uint8_t seed = 5,
                      AtaDiskConfig config = {}) {
    config.cylinders = static_cast<uint16_t>(sectors / (16 * 64));
    config.heads = 16;
    config.sectorsPerTrack = 64;
    config.lbaSectors = sectors;
    auto store = std::make_unique<MemoryStore>(Pattern(size_t{sectors} * ata::kSectorBytes, seed));
    image = store.get();
    auto d = std::make_unique<AtaDisk>(config, std::move(store));
    disk = d.get();
    machine.channel().attach(position, std::move(d));
    return disk;
  }

  // Runs scheduled events until `done` holds; false if nothing more happens within `bound`.
  bool runUntil(const std::function<bool()>& done, Micros bound = 5'000'000) {
    Micros deadline = clock().now() + bound;
    while (!done()) {
      auto next = clock().nextEventTime();
      if (!next || *next > deadline) {
        clock().advanceTo(deadline);
        return done();
      }
      clock().runNextEvent();
    }
    return true;
  }
  // Lets every scheduled step run.
  void settle() {
    while (clock().runNextEvent()) {
    }
  }
};

// The CardBus card at its BAR0, with the task file and the controller registers by name.
class CardBusHost : public MachineHost {
 public:
  explicit CardBusHost(MachineConfig config = {}) : MachineHost(std::move(config)) {
    base = machine.config().cardbus.registerBase;
  }

  uint32_t base = 0;

  uint8_t in8(uint32_t offset) { return io().read8(base + offset); }
  uint16_t in16(uint32_t offset) { return io().read16(base + offset); }
  uint32_t in32(uint32_t offset) { return io().read32(base + offset); }
  void out8(uint32_t offset, uint8_t v) { io().write8(base + offset, v); }
  void out16(uint32_t offset, uint16_t v) { io().write16(base + offset, v); }
  void out32(uint32_t offset, uint32_t v) { io().write32(base + offset, v); }

  uint8_t status() { return in8(card::kTaskFile + 7); }
  uint8_t altStatus() { return in8(card::kDeviceControl); }
  uint8_t controllerStatus() { return in8(card::kControllerStatus); }
  bool waitNotBusy() {
    return runUntil(
        [this] { return !(machine.channel().readAlternateStatus() & ata::kStatusBsy); });
  }
  bool waitDrq() {
    return runUntil([this] {
      return (machine.channel().readAlternateStatus() & (ata::kStatusBsy | ata::kStatusDrq)) ==
             ata::kStatusDrq;
    });
  }
  bool waitLine() {
    return runUntil([this] { return machine.cardbus()->interrupt().level(); });
  }

  // Loads an LBA into the task file of device 0 and writes the command.
  void command(uint8_t cmd, uint32_t lba, uint8_t count) {
    out8(card::kTaskFile + 6, static_cast<uint8_t>(0xE0 | (lba >> 24 & 0x0F)));
    out8(card::kTaskFile + 2, count);
    out8(card::kTaskFile + 3, static_cast<uint8_t>(lba));
    out8(card::kTaskFile + 4, static_cast<uint8_t>(lba >> 8));
    out8(card::kTaskFile + 5, static_cast<uint8_t>(lba >> 16));
    out8(card::kTaskFile + 7, cmd);
  }

  // Writes a PRD table at physical `table`: {address, bytes} pairs, the last one with the end bit.
  void writeTable(uint32_t table, const std::vector<std::pair<uint32_t, uint32_t>>& entries,
                  bool endBit = true) {
    for (size_t i = 0; i < entries.size(); ++i) {
      uint32_t count = entries[i].second & card::kPrdCountMask;
      if (endBit && i + 1 == entries.size()) {
        count |= card::kPrdEndOfTable;
      }
      memory().write(static_cast<uint32_t>(table + 8 * i), 4, entries[i].first);
      memory().write(static_cast<uint32_t>(table + 8 * i + 4), 4, count);
    }
  }

  // Loads the engine as a driver does before a transfer: mode, arm, table, length.
  void loadEngine(bool dma, bool toMemory, uint32_t table, uint32_t entries) {
    uint8_t dir = toMemory ? card::kEngineToMemory : 0;
    out8(card::kEngineSelect, dma ? card::kEngineSelectDma : 0);
    out8(card::kEngineControl,
         static_cast<uint8_t>(card::kEngineEnable | card::kEngineEventEnable | dir));
    out32(card::kPrdAddress, table);
    out32(card::kPrdLength, entries * card::kPrdEntryBytes);
  }
  void startEngine(bool toMemory) {
    uint8_t dir = toMemory ? card::kEngineToMemory : 0;
    out8(card::kEngineControl, static_cast<uint8_t>(card::kEngineEnable | card::kEngineEventEnable |
                                                    card::kEngineStart | dir));
  }
  void stopEngine() {
    uint8_t v = in8(card::kEngineControl);
    out8(card::kEngineControl, static_cast<uint8_t>(v & ~card::kEngineStart));
  }

  std::vector<uint8_t> physical(uint32_t address, size_t bytes) {
    std::vector<uint8_t> out(bytes);
    memory().dmaFromMemory(address, out.data(), bytes);
    return out;
  }
  std::vector<uint8_t> sectors(uint32_t lba, uint32_t count) {
    std::vector<uint8_t> out(size_t{count} * ata::kSectorBytes);
    image->read(uint64_t{lba} * ata::kSectorBytes, out.data(), out.size());
    return out;
  }
};

}  // namespace pellix::sim::testing
