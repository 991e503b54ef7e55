// The Pellix card in CardBus mode: one PCI function (PCI local bus standard 2.x, type 0
// header) with a 32-port I/O register block (BAR0) that holds the controller's own registers,
// the bus-master engine and the ATA task file of its channel, and a 4096-byte memory window
// (BAR1). Register offsets and bits are in card_registers.h.
//
//   ControllerStatus (0x00, read)  bit 0 engine event, bit 1 engine fault, bit 2 the channel's
//                    INTRQ (it follows the line: reading the device's Status clears it), bit 3
//                    engine active. All ones when the card is gone.
//   InterruptControl (0x01)  bit 0 lets the engine event and bit 2 the device interrupt drive
//                    the interrupt output; 0x00 masks it. The output is a level: asserted while
//                    ControllerStatus AND InterruptControl has bit 0 or 2 set.
//   ControlRegister (0x02)  bit 0 opens the data register to the processor and to the engine's
//                    PIO cycles (closed, reads float and writes are lost); bits 7 to 1 tune the
//                    card's bus behaviour and are kept as written without effect in the model.
//   EngineSelect (0x04)  bit 0 the engine's mode (1 DMA, 0 PIO); bit 7 holds the controller in
//                    reset: the engine stops with its registers cleared, InterruptControl goes
//                    to 0, the task file is cut off (reads 0xFF, writes lost) and the channel's
//                    reset line is driven, so the devices run their reset once bit 7 is
//                    cleared again and show BSY until it is done.
//   PrdAddress (0x08), PrdLength (0x0C), EnginePosition (0x1C), EngineControl (0x1D): the
//                    engine's registers, bus_master_engine.h.
//   Data (0x10)      16- or 32-bit accesses and their block forms move words of the selected
//                    device in one call; a byte access takes a whole word and keeps its low byte.
//   0x11..0x17, 0x1E the ATA command block and Alternate Status / Device Control.
//   WindowAddress (0x18, read)  the memory window's base as BAR1 holds it.
//   TimingRegister (0x1F)  one timing byte per device: a write goes to the device the Device
//                    register selects, a read returns that device's byte (0xFF at power-on).
// Wider accesses to byte registers are split into byte lanes, as PCI byte enables do.
// Data cycles take the time the addressed device's timing byte gives (wire_timing.h): the
// processor is held for those of its own accesses, the engine's moves last as long as theirs.
// The window: offsets 0x800 to 0x8FF mirror the configuration header (reads and writes reach it,
// with its write rules), when the card is built with the mirror; everything else in it reads 0.
// Decoding follows the command register: the register block answers only with I/O space
// enabled, the window only with memory space enabled, and the engine masters the bus only with
// bus mastering enabled. A removed card reads all ones everywhere, configuration space included,
// and drops every write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "sim/hw/ata_channel.h"
#include "sim/hw/bus_master_engine.h"
#include "sim/hw/card_registers.h"
#include "sim/hw/clock.h"
#include "sim/hw/interrupt_line.h"
#include "sim/hw/io_space.h"
#include "sim/hw/memory_space.h"
#include "sim/hw/pci_function.h"
#include "sim/hw/trace.h"
#include "sim/hw/wire_timing.h"

namespace pellix::sim {

struct CardBusCardConfig {
  PciLocation location{1, 0, 0};  // where the function sits (behind a CardBus bridge)
  uint16_t deviceId = card::kDeviceId;
  uint8_t revisionId = 0x01;
  uint16_t subsystemVendorId = card::kVendorId;
  uint16_t subsystemId = 0x0001;
  uint32_t registerBase = 0x0000D000;  // BAR0 as the system assigned it
  uint32_t windowBase = 0xF8000000;    // BAR1
  bool configMirror = true;            // the window mirrors the configuration header at 0x800
  uint16_t command = pci::kCommandIo | pci::kCommandMemory | pci::kCommandBusMaster;
  uint8_t latencyTimer = 0;
  uint8_t interruptLine = 11;
  uint32_t engineBytesPerMicrosecond = 66;  // the engine's bus speed, 0 = moves take no time
};

class CardBusCard : public PciFunction, public IoTarget, public MemoryTarget {
 public:
  CardBusCard(Clock& clock, IoSpace& io, MemorySpace& memory, AtaChannel& channel, Trace* trace,
              const CardBusCardConfig& config);
  ~CardBusCard() override;
  CardBusCard(const CardBusCard&) = delete;
  CardBusCard& operator=(const CardBusCard&) = delete;

  // Configuration space.
  uint8_t configRead8(uint8_t offset) override;
  void configWrite8(uint8_t offset, uint8_t value) override;
  // The register block.
  uint32_t ioRead(uint32_t offset, unsigned width) override;
  void ioWrite(uint32_t offset, unsigned width, uint32_t value) override;
  void ioReadBlock(uint32_t offset, unsigned width, void* dst, size_t count) override;
  void ioWriteBlock(uint32_t offset, unsigned width, const void* src, size_t count) override;
  // The memory window.
  uint32_t memRead(uint32_t offset, unsigned width) override;
  void memWrite(uint32_t offset, unsigned width, uint32_t value) override;

  // The level-triggered interrupt output.
  InterruptLine& interrupt() { return irq_; }
  // Takes the card out of its slot: from now on it answers nothing.
  void remove();
  bool removed() const { return removed_; }
  // Puts the card back: the function powers up with its registers at their power-on values and
  // its channel's devices through their power-on reset. `configured`: the system assigns the
  // base addresses of the configuration again and writes its command register; otherwise both
  // base addresses and the command register read 0, and the card decodes nothing.
  void insert(bool configured);

  const CardBusCardConfig& config() const { return config_; }
  bool variant() const {
    return (config_.deviceId & card::kDeviceModelMask) != card::kStandardModel;
  }
  uint32_t registerBase() const { return pci_.barAddress(0); }
  uint32_t windowBase() const { return pci_.barAddress(1); }
  uint16_t command() const { return pci_.command(); }
  uint8_t latencyTimer() const { return pci_.latencyTimer(); }
  uint8_t controllerStatus() const;
  uint8_t interruptControl() const { return interruptControl_; }
  uint8_t controlRegister() const { return control_; }
  uint8_t engineSelect() const { return engineSelect_; }
  bool inReset() const { return (engineSelect_ & card::kEngineSelectReset) != 0; }
  // The data register is open to the processor and the engine's PIO cycles.
  bool dataPortOpen() const { return !inReset() && (control_ & card::kControlDataPort); }
  uint8_t timing(int device) const { return timing_[device & 1]; }
  BusMasterEngine& engine() { return engine_; }

 private:
  bool decodesIo() const { return !removed_ && (pci_.command() & pci::kCommandIo); }
  bool decodesMemory() const { return !removed_ && (pci_.command() & pci::kCommandMemory); }
  uint8_t readByte(uint32_t offset);
  void writeByte(uint32_t offset, uint8_t value);
  uint32_t readData(unsigned width);
  void writeData(unsigned width, uint32_t value);
  void writeEngineSelect(uint8_t value);
  void configWritten(uint8_t offset);
  void mapRegisterBlock();
  void mapWindow();
  void unmapAll();
  void updateInterrupt();
  // The word cycle of the selected device: its timing byte, for DMA also its DMA mode.
  uint32_t wordCycleNanos(bool dma) const;
  // Holds the processor for its data cycles of `bytes` in units of `width`.
  void hostCycles(unsigned width, size_t bytes);

  IoSpace& io_;
  MemorySpace& memory_;
  AtaChannel& channel_;
  Trace* trace_;
  CardBusCardConfig config_;
  ConfigurablePciFunction pci_;
  BusMasterEngine engine_;
  InterruptLine irq_;
  WireClock wire_;

  uint8_t interruptControl_ = 0;
  uint8_t control_ = 0;
  uint8_t engineSelect_ = 0;
  uint8_t timing_[2] = {0xFF, 0xFF};
  bool removed_ = false;
  std::optional<uint32_t> mappedRegisters_;
  std::optional<uint32_t> mappedWindow_;
};

}  // namespace pellix::sim
