/*
 * Connects one PCI function, the bus-master engine and the ATA channel to the simulated I/O and
 * memory spaces. An access is first tested for decoding, then goes whole to the data or PRD
 * registers or is split into byte lanes for readByte and writeByte. Configuration writes return
 * through configWritten, which moves the mappings or wakes the engine. Data and task-file accesses
 * end with a poke, so that the engine looks at the channel again. The interrupt output is
 * recomputed from ControllerStatus and InterruptControl when either side changes, while the reset
 * bit and removed_ override the rest.
 */
#include "sim/hw/cardbus_card.h"

#include <algorithm>
#include <cstring>

#include "sim/hw/ata_registers.h"

namespace pellix::sim {

using namespace card;

namespace {

PciFunctionConfig FunctionConfig(const CardBusCardConfig& c) {
  PciFunctionConfig f;
  f.vendorId = kVendorId;
  f.deviceId = c.deviceId;
  f.revisionId = c.revisionId;
  f.classCode = pci::kClassOtherMassStorage;
  f.subsystemVendorId = c.subsystemVendorId;
  f.subsystemId = c.subsystemId;
  f.command = c.command;
  f.latencyTimer = c.latencyTimer;
  f.interruptLine = c.interruptLine;
  f.interruptPin = pci::kInterruptPinA;
  f.bars[0] = PciBarConfig{kRegisterBlockBytes, true, false, c.registerBase};
  f.bars[1] = PciBarConfig{kWindowBytes, false, false, c.windowBase};
  return f;
}

// The low 12 bits of the identifier choose the address mask: 0x8008 gives 0x008, the standard
// model, and a mask that clears bits 1 and 0. 0x8018 gives 0x018, a variant, and a mask that
// clears bit 0 alone.
BusMasterEngineConfig EngineConfig(const CardBusCardConfig& c) {
  BusMasterEngineConfig e;
  bool variant = (c.deviceId & kDeviceModelMask) != kStandardModel;
  e.addressMask = variant ? ~0x1u : ~0x3u;
  e.bytesPerMicrosecond = c.engineBytesPerMicrosecond;
  return e;
}

uint8_t ByteOf(uint32_t value, uint32_t lane) {
  return static_cast<uint8_t>(value >> (8 * lane));
}

// Replaces one byte lane and keeps the other three: 0x11223344 with lane 1 set to 0xAA becomes
// 0x1122AA44. The lane must be 0 to 3, as a shift by 32 or more is undefined.
uint32_t WithByte(uint32_t value, uint32_t lane, uint8_t byte) {
  uint32_t shift = 8 * lane;
  return (value & ~(0xFFu << shift)) | uint32_t{byte} << shift;
}

// Relies on AtaRegister being numbered in task-file order: offset 0x17 becomes register 7.
AtaRegister TaskFileRegister(uint32_t offset) {
  return static_cast<AtaRegister>(offset - kTaskFile);
}

}  // namespace

CardBusCard::CardBusCard(Clock& clock, IoSpace& io, MemorySpace& memory, AtaChannel& channel,
                         Trace* trace, const CardBusCardConfig& config)
    : io_(io),
      memory_(memory),
      channel_(channel),
      trace_(trace),
      config_(config),
      pci_(FunctionConfig(config)),
      engine_(clock, memory, channel, trace, EngineConfig(config)),
      wire_(clock) {
  pci_.onWrite([this](uint8_t offset) { configWritten(offset); });
  // The gates are evaluated when the engine calls them, so later changes to the command register,
  // the data port or the timing bytes count without telling the engine.
  engine_.setGates({[this] { return (pci_.command() & pci::kCommandBusMaster) != 0; },
                    [this] { return dataPortOpen(); },
                    [this](bool dma) { return wordCycleNanos(dma); }});
  engine_.onChange([this] { updateInterrupt(); });
  // The engine sees the device leave BSY at the moment it raises INTRQ, so that the end of a
  // block and the device's next request show together, as the controller's logic sees them.
  channel_.interrupt().onChange([this](bool) {
    engine_.poke();
    updateInterrupt();
  });
  // The first mapping is made by hand, because the base addresses came with the configuration and
  // not through a write that would run the hook.
  mapRegisterBlock();
  mapWindow();
}

CardBusCard::~CardBusCard() {
  // The channel is only referenced and can outlive the card, so its hook, which captures this
  // object, has to go. The same holds for the mappings that point here.
  channel_.interrupt().onChange(nullptr);
  unmapAll();
}

// Unmaps by the base that was really mapped, not by the BAR, which may hold another value by now.
void CardBusCard::unmapAll() {
  if (mappedRegisters_) {
    io_.unmap(*mappedRegisters_);
    mappedRegisters_.reset();
  }
  if (mappedWindow_) {
    memory_.unmap(*mappedWindow_);
    mappedWindow_.reset();
  }
}

// ---- Configuration space ----

uint8_t CardBusCard::configRead8(uint8_t offset) {
  return removed_ ? 0xFF : pci_.configRead8(offset);
}

void CardBusCard::configWrite8(uint8_t offset, uint8_t value) {
  if (!removed_) {
    pci_.configWrite8(offset, value);
  }
}

void CardBusCard::configWritten(uint8_t offset) {
  // A write to any byte of a BAR maps its range anew. The I/O and memory enable bits need no step
  // here, since decodesIo and decodesMemory test them on each access.
  if (offset >= pci::kBar0 && offset < pci::kBar0 + 4) {
    mapRegisterBlock();
  } else if (offset >= pci::kBar0 + 4 && offset < pci::kBar0 + 8) {
    mapWindow();
  } else if (offset == pci::kCommand) {
    engine_.poke();  // bus mastering may just have been enabled
  }
}

void CardBusCard::mapRegisterBlock() {
  if (mappedRegisters_) {
    io_.unmap(*mappedRegisters_);
    mappedRegisters_.reset();
  }
  uint32_t base = pci_.barAddress(0);
  // Base 0 counts as unassigned. If the space refuses the range, mappedRegisters_ stays empty, so
  // that no later call unmaps a range the card does not hold.
  if (base != 0 && io_.map(base, kRegisterBlockBytes, this)) {
    mappedRegisters_ = base;
  }
}

void CardBusCard::mapWindow() {
  if (mappedWindow_) {
    memory_.unmap(*mappedWindow_);
    mappedWindow_.reset();
  }
  uint32_t base = pci_.barAddress(1);
  if (base != 0 && memory_.mapDevice(base, kWindowBytes, this)) {
    mappedWindow_ = base;
  }
}

// ---- The register block ----

uint8_t CardBusCard::controllerStatus() const {
  // Removal is tested before reset: a card pulled out while in reset still reads all ones.
  if (removed_) {
    return 0xFF;
  }
  if (inReset()) {
    return 0;
  }
  uint8_t s = 0;
  if (engine_.event()) {
    s |= kStatusEngineEvent;
  }
  if (engine_.error()) {
    s |= kStatusEngineError;
  }
  if (channel_.interrupt().level()) {
    s |= kStatusDeviceInterrupt;
  }
  if (engine_.active()) {
    s |= kStatusEngineActive;
  }
  return s;
}

void CardBusCard::updateInterrupt() {
  // Without the removed_ test, the 0xFF status of a missing card would match any enabled source.
  // Enable bits share the positions of their status bits: status 0x0C with control 0x04 asserts
  // the line, with 0x01 it does not.
  bool level =
      !removed_ && !inReset() && (controllerStatus() & interruptControl_ & kInterruptSources) != 0;
  irq_.set(level);
}

uint32_t CardBusCard::wordCycleNanos(bool dma) const {
  uint32_t cycle = TimingByteCycleNanos(timing_[channel_.selected() & 1]);
  // A DMA word takes the slower of the two cycles; a PIO word goes by the timing byte alone.
  return dma ? std::max(cycle, DmaModeCycleNanos(channel_.selectedTransferMode())) : cycle;
}

void CardBusCard::hostCycles(unsigned width, size_t bytes) {
  uint64_t nanos = WireNanos(bytes, wordCycleNanos(false));
  channel_.countData(width == 4 ? DataPath::Pio32 : DataPath::Pio16, bytes, nanos);
  wire_.charge(nanos);
}

uint32_t CardBusCard::readData(unsigned width) {
  uint32_t value = FloatingValue(width < 2 ? 2 : width);
  if (dataPortOpen()) {
    // Widths 1 and 2 both consume one 16-bit word: a byte read of 0x1234 returns 0x34, and the
    // 0x12 is gone.
    hostCycles(width, width == 4 ? 4 : 2);
    value = width == 4 ? channel_.readData32() : channel_.readData16();
    engine_.poke();
  }
  return width == 1 ? (value & 0xFF) : value;
}

void CardBusCard::writeData(unsigned width, uint32_t value) {
  if (!dataPortOpen()) {
    return;  // the data port is closed: the word is lost
  }
  hostCycles(width, width == 4 ? 4 : 2);
  if (width == 4) {
    channel_.writeData32(value);
  } else {
    channel_.writeData16(static_cast<uint16_t>(value));
  }
  engine_.poke();
}

uint8_t CardBusCard::readByte(uint32_t offset) {
  if (offset == kData) {
    return static_cast<uint8_t>(readData(1));
  }
  if ((offset > kData && offset < kWindowAddress) || offset == kDeviceControl) {
    // Reset cuts off only the channel's registers; the controller's own can still be read below.
    if (inReset()) {
      return 0xFF;
    }
    // The value is taken before the poke, so the caller gets what the device showed at the moment
    // of the access.
    uint8_t v = offset == kDeviceControl ? channel_.readAlternateStatus()
                                         : channel_.readRegister(TaskFileRegister(offset));
    engine_.poke();
    return v;
  }
  switch (offset) {
    case kControllerStatus:
      return controllerStatus();
    case kInterruptControl:
      return interruptControl_;
    case kControlRegister:
      return control_;
    case kEngineSelect:
      return engineSelect_;
    case kPrdAddress:
    case kPrdAddress + 1:
    case kPrdAddress + 2:
    case kPrdAddress + 3:
      return ByteOf(engine_.prdAddress(), offset - kPrdAddress);
    case kPrdLength:
    case kPrdLength + 1:
    case kPrdLength + 2:
    case kPrdLength + 3:
      return ByteOf(engine_.prdLength(), offset - kPrdLength);
    case kWindowAddress:
    case kWindowAddress + 1:
    case kWindowAddress + 2:
    case kWindowAddress + 3:
      return ByteOf(pci_.barAddress(1), offset - kWindowAddress);
    case kEnginePosition:
      return engine_.position();
    case kEngineControl:
      return engine_.readControl();
    case kTimingRegister:
      return timing_[channel_.selected() & 1];
    default:
      return 0;  // reserved
  }
}

void CardBusCard::writeByte(uint32_t offset, uint8_t value) {
  // Handled ahead of the reset test, because this register is the way out of reset.
  if (offset == kEngineSelect) {
    writeEngineSelect(value);
    return;
  }
  if (inReset()) {
    return;  // everything but EngineSelect is held while the controller is in reset
  }
  if (offset == kData) {
    // The byte goes out as a full word with a zero upper half: 0x5A is written as 0x005A.
    writeData(2, value);
    return;
  }
  if (offset > kData && offset < kWindowAddress) {
    channel_.writeRegister(TaskFileRegister(offset), value);
    engine_.poke();
    return;
  }
  switch (offset) {
    case kInterruptControl:
      interruptControl_ = value;
      updateInterrupt();
      return;
    case kControlRegister:
      control_ = value;
      return;
    case kPrdAddress:
    case kPrdAddress + 1:
    case kPrdAddress + 2:
    case kPrdAddress + 3:
      // Each byte write hands the engine a complete address: with 0x00001000 held, 0x20 written to
      // offset 0x09 passes on 0x00002000.
      engine_.setPrdAddress(WithByte(engine_.prdAddress(), offset - kPrdAddress, value));
      return;
    case kPrdLength:
    case kPrdLength + 1:
    case kPrdLength + 2:
    case kPrdLength + 3:
      engine_.setPrdLength(WithByte(engine_.prdLength(), offset - kPrdLength, value));
      return;
    case kEngineControl:
      engine_.writeControl(value);
      return;
    case kDeviceControl:
      channel_.writeDeviceControl(value);
      engine_.poke();
      return;
    case kTimingRegister:
      timing_[channel_.selected() & 1] = value;
      return;
    default:
      return;  // read-only or reserved
  }
}

void CardBusCard::writeEngineSelect(uint8_t value) {
  bool wasReset = inReset();
  // Stored before the steps below, so that updateInterrupt already sees the new reset state.
  engineSelect_ = value;
  if (value & kEngineSelectReset) {
    // Only the rising edge runs the reset; writing bit 7 again just stores the value.
    if (!wasReset) {
      TraceEvent(trace_, "card: controller reset asserted");
      engine_.reset();
      interruptControl_ = 0;
      channel_.writeDeviceControl(ata::kControlSrst);  // the channel's reset line
      updateInterrupt();
    }
    return;
  }
  if (wasReset) {
    TraceEvent(trace_, "card: controller reset released");
    channel_.writeDeviceControl(
        kChannelResetReleased);  // reset line released: the devices run their reset
    updateInterrupt();
  }
  // Reached only with bit 7 clear, so a write of 0x81 does not set the mode, while 0x01 after it
  // both releases the reset and selects DMA.
  engine_.setDmaMode((value & kEngineSelectDma) != 0);
}

uint32_t CardBusCard::ioRead(uint32_t offset, unsigned width) {
  if (!decodesIo()) {
    return FloatingValue(width);
  }
  // Must not be split: as byte lanes, a 16-bit read would take a word for its low byte and fill
  // the high byte from register 0x11.
  if (offset == kData && width >= 2) {
    return readData(width);
  }
  // The engine's two 32-bit registers read whole, as the byte lanes would give them.
  if (width == 4 && offset == kPrdAddress) {
    return engine_.prdAddress();
  }
  if (width == 4 && offset == kPrdLength) {
    return engine_.prdLength();
  }
  uint32_t value = 0;
  // Lanes run upwards and stop at the end of the block: a 32-bit read at 0x1E returns 0x1E and
  // 0x1F with zeros above.
  for (unsigned i = 0; i < width && offset + i < kRegisterBlockBytes; ++i) {
    value |= uint32_t{readByte(offset + i)} << (8 * i);
  }
  return value;
}

void CardBusCard::ioWrite(uint32_t offset, unsigned width, uint32_t value) {
  if (!decodesIo()) {
    return;
  }
  if (offset == kData && width >= 2) {
    writeData(width, value);
    return;
  }
  // The engine's two 32-bit registers take a double word whole, as its four byte lanes would.
  if (width == 4 && (offset == kPrdAddress || offset == kPrdLength)) {
    // This path bypasses writeByte, so it needs its own reset test.
    if (!inReset()) {
      offset == kPrdAddress ? engine_.setPrdAddress(value) : engine_.setPrdLength(value);
    }
    return;
  }
  // The rising order matters: 0xC8E0 written to 0x16 sets Device to 0xE0 before 0xC8 reaches
  // Command at 0x17.
  for (unsigned i = 0; i < width && offset + i < kRegisterBlockBytes; ++i) {
    writeByte(offset + i, ByteOf(value, i));
  }
}

void CardBusCard::ioReadBlock(uint32_t offset, unsigned width, void* dst, size_t count) {
  if (offset != kData || width < 2) {
    IoTarget::ioReadBlock(offset, width, dst, count);
    return;
  }
  if (!decodesIo() || !dataPortOpen()) {
    std::memset(dst, 0xFF, count * width);
    return;
  }
  // `count` is in units of `width`. The time is charged and the engine poked once for the whole
  // block, not for each word.
  hostCycles(width, count * width);
  channel_.readData(dst, count * width);
  engine_.poke();
}

void CardBusCard::ioWriteBlock(uint32_t offset, unsigned width, const void* src, size_t count) {
  if (offset != kData || width < 2) {
    IoTarget::ioWriteBlock(offset, width, src, count);
    return;
  }
  if (!decodesIo() || !dataPortOpen()) {
    return;
  }
  hostCycles(width, count * width);
  channel_.writeData(src, count * width);
  engine_.poke();
}

// ---- The memory window ----

uint32_t CardBusCard::memRead(uint32_t offset, unsigned width) {
  if (!decodesMemory()) {
    return FloatingValue(width);
  }
  uint32_t value = 0;
  // Each byte is tested alone, so a read may straddle the mirror's edge: 32 bits at 0x7FE give
  // 0x11450000, two zero bytes and then the vendor identifier.
  for (unsigned i = 0; i < width; ++i) {
    uint32_t at = offset + i;
    if (config_.configMirror && at >= kWindowConfigMirror &&
        at < kWindowConfigMirror + kWindowConfigMirrorBytes) {
      value |= uint32_t{pci_.configRead8(static_cast<uint8_t>(at - kWindowConfigMirror))}
               << (8 * i);
    }
  }
  return value;
}

void CardBusCard::memWrite(uint32_t offset, unsigned width, uint32_t value) {
  if (!decodesMemory() || !config_.configMirror) {
    return;
  }
  for (unsigned i = 0; i < width; ++i) {
    uint32_t at = offset + i;
    if (at >= kWindowConfigMirror && at < kWindowConfigMirror + kWindowConfigMirrorBytes) {
      // Goes through the same hook as a configuration write, so a write to 0x814, the mirror of
      // BAR1, moves this very window.
      pci_.configWrite8(static_cast<uint8_t>(at - kWindowConfigMirror), ByteOf(value, i));
    }
  }
}

// ---- Removal ----

void CardBusCard::remove() {
  if (removed_) {
    return;
  }
  // Set before the halt, so that an engine change reported during it cannot raise the interrupt.
  // The mappings stay, and accesses through them find nothing decoded.
  removed_ = true;
  engine_.halt();
  irq_.set(false);
  TraceEvent(trace_, "card: removed");
}

void CardBusCard::insert(bool configured) {
  if (!removed_) {
    return;
  }
  unmapAll();
  // A copy is cleared, so config_ keeps the assigned bases for a later insert(true).
  CardBusCardConfig powerOn = config_;
  if (!configured) {
    powerOn.registerBase = 0;
    powerOn.windowBase = 0;
    powerOn.command = 0;
  }
  pci_ = ConfigurablePciFunction(FunctionConfig(powerOn));
  // The new function object replaced the old one along with its hook, so the hook is installed
  // again.
  pci_.onWrite([this](uint8_t offset) { configWritten(offset); });
  engine_.reset();
  interruptControl_ = 0;
  control_ = 0;
  engineSelect_ = 0;
  timing_[0] = timing_[1] = 0xFF;
  // Cleared before the channel powers on, so that interrupt changes from the devices count again.
  removed_ = false;
  TraceEvent(trace_, configured ? "card: inserted and configured" : "card: inserted");
  mapRegisterBlock();
  mapWindow();
  channel_.powerOn();
  updateInterrupt();
}

}  // namespace pellix::sim
