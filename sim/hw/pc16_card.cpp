/*
 * Turns host port and memory accesses into register and data cycles on an ATA channel, with one
 * CardControl byte choosing where the data register answers. The port and window targets keep no
 * copy of that choice: they ask path() at access time, so a CardControl write affects the next
 * access. Data is passed to count() before it moves, which updates the totals and charges the
 * cycle time. Channel interrupts travel the other way as short pulses, and a removed or
 * unconfigured card blocks both directions.
 */
#include "sim/hw/pc16_card.h"

#include <algorithm>
#include <cstring>

#include "sim/hw/ata_registers.h"

namespace pellix::sim {

using namespace card;

Pc16Card::Pc16Card(IoSpace& io, MemorySpace& memory, AtaChannel& channel, Trace* trace,
                   const Pc16CardConfig& config)
    : io_(io),
      memory_(memory),
      channel_(channel),
      trace_(trace),
      config_(config),
      wire_(channel.clock()) {
  mappedCommand_ = io_.map(config_.commandBase, kCommandBlockPorts, &commandBlock_);
  mappedControl_ = io_.map(config_.controlBase, kControlBlockPorts, &controlBlock_);
  if (config_.windowBase != 0) {
    mappedWindow_ = memory_.mapDevice(config_.windowBase, kWindowBytes, &window_);
  }
  channel_.interrupt().onChange([this](bool level) { channelInterrupt(level); });
}

Pc16Card::~Pc16Card() {
  // The listener captures this, and the card holds the channel only by reference, so the channel
  // may outlive it; a later interrupt change must not call into a destroyed card.
  channel_.interrupt().onChange(nullptr);
  if (mappedCommand_) {
    io_.unmap(config_.commandBase);
  }
  if (mappedControl_) {
    io_.unmap(config_.controlBase);
  }
  if (mappedWindow_) {
    memory_.unmap(config_.windowBase);
  }
}

void Pc16Card::remove() {
  if (!removed_) {
    removed_ = true;
    irq_.set(false);
    TraceEvent(trace_, "card: removed");
  }
}

void Pc16Card::insert(bool configured) {
  if (!removed_) {
    return;
  }
  // All state is reset before channel_.powerOn(), so an interrupt change during power-on is judged
  // by the new configured_ value and no old data path, held reset or half-finished byte pair
  // survives. The traffic_ totals run on across removals.
  removed_ = false;
  configured_ = configured;
  cardControl_ = 0;
  resetHeld_ = false;
  window_.latch = 0;
  window_.pending = 0;
  TraceEvent(trace_, configured ? "card: inserted and configured" : "card: inserted");
  channel_.powerOn();
}

// Only a rising level makes a pulse. A rise while the card is silent is dropped and is not
// repeated when the card answers again.
void Pc16Card::channelInterrupt(bool level) {
  if (level && !silent()) {
    irq_.set(true);  // a pulse: the host input latches the edge
    irq_.set(false);
  }
}

// The checks run in order of priority: a command value gives None even with bit 0 set, as with
// 0x81, and the window bit beats the 32-bit bit, so 0x19 gives Window. After a reset command the
// data register stays cut off until a selection such as 0x01 is written.
Pc16Card::Path Pc16Card::path() const {
  if (silent() || (cardControl_ & kCardCommand) || !(cardControl_ & kCardDataPath)) {
    return Path::None;
  }
  if (cardControl_ & kCardWindow) {
    return Path::Window;
  }
  return (cardControl_ & kCardPort32) ? Path::Port32 : Path::Port16;
}

// Uses the path selected at the moment of the call, so callers check the path first and then
// count. With Path::None nothing is added or charged.
void Pc16Card::count(size_t bytes) {
  DataPath wirePath = DataPath::Pio16;
  switch (path()) {
    case Path::Port16:
      traffic_.port16 += bytes;
      break;
    case Path::Port32:
      traffic_.port32 += bytes;
      wirePath = DataPath::Pio32;
      break;
    case Path::Window:
      traffic_.window += bytes;
      wirePath = DataPath::Window;
      break;
    case Path::None:
      return;
  }
  // The processor is held for the card's data cycles.
  uint64_t nanos = WireNanos(bytes, kPc16WordCycleNanos);
  // At 255 ns per 16-bit word, a 512-byte sector is 256 words and takes 65280 ns whichever path is
  // selected.
  channel_.countData(wirePath, bytes, nanos);
  wire_.charge(nanos);
}

// Offsets of the command block that carry the data register: Data itself, and in 32-bit mode the
// upper half of a split 32-bit cycle at Data + 2.
bool Pc16Card::isDataLane(uint32_t offset) const {
  return offset == 0 || ((offset == 2 || offset == 3) && path() == Path::Port32);
}

uint8_t Pc16Card::readTaskFile(uint32_t offset) {
  return channel_.readRegister(static_cast<AtaRegister>(offset));
}

void Pc16Card::writeTaskFile(uint32_t offset, uint8_t value) {
  channel_.writeRegister(static_cast<AtaRegister>(offset), value);
}

uint16_t Pc16Card::readUnit16(uint32_t offset) {
  if (isDataLane(offset)) {
    Path p = path();
    if (p != Path::Port16 && p != Path::Port32) {
      return 0xFFFF;
    }
    count(2);
    return channel_.readData16();
  }
  // A word access to a pair of byte registers reads both.
  return static_cast<uint16_t>(readTaskFile(offset) | readTaskFile(offset + 1) << 8);
}

void Pc16Card::writeUnit16(uint32_t offset, uint16_t value) {
  if (isDataLane(offset)) {
    Path p = path();
    if (p == Path::Port16 || p == Path::Port32) {
      count(2);
      channel_.writeData16(value);
    }
    return;
  }
  writeTaskFile(offset, static_cast<uint8_t>(value));
  writeTaskFile(offset + 1, static_cast<uint8_t>(value >> 8));
}

// ---- Command block ----

uint32_t Pc16Card::CommandBlock::ioRead(uint32_t offset, unsigned width) {
  if (card.silent()) {
    return FloatingValue(width);
  }
  if (width == 4 && offset == 0 && card.path() == Path::Port32) {
    card.count(4);
    return card.channel_.readData32();
  }
  // With Port16 selected, a 32-bit read at offset 0 yields one data word plus registers 2 and 3;
  // with Port32 the case above has already taken it.
  if (width == 4 && offset % 2 == 0 && offset + 4 <= kCommandBlockPorts) {
    // Two 16-bit bus cycles, at offset and offset + 2.
    return uint32_t{card.readUnit16(offset)} | uint32_t{card.readUnit16(offset + 2)} << 16;
  }
  if (width == 2 && offset % 2 == 0 && offset + 2 <= kCommandBlockPorts) {
    return card.readUnit16(offset);
  }
  uint32_t value = 0;
  for (unsigned i = 0; i < width && offset + i < kCommandBlockPorts; ++i) {
    uint32_t at = offset + i;
    // A byte read on a data lane still takes a full word from the channel and keeps its low byte,
    // so two byte reads at Data give the low halves of two words.
    uint8_t byte =
        card.isDataLane(at) ? static_cast<uint8_t>(card.readUnit16(at)) : card.readTaskFile(at);
    value |= uint32_t{byte} << (8 * i);
  }
  return value;
}

void Pc16Card::CommandBlock::ioWrite(uint32_t offset, unsigned width, uint32_t value) {
  if (card.silent()) {
    return;
  }
  if (width == 4 && offset == 0 && card.path() == Path::Port32) {
    card.count(4);
    card.channel_.writeData32(value);
    return;
  }
  if (width == 4 && offset % 2 == 0 && offset + 4 <= kCommandBlockPorts) {
    card.writeUnit16(offset, static_cast<uint16_t>(value));
    card.writeUnit16(offset + 2, static_cast<uint16_t>(value >> 16));
    return;
  }
  if (width == 2 && offset % 2 == 0 && offset + 2 <= kCommandBlockPorts) {
    card.writeUnit16(offset, static_cast<uint16_t>(value));
    return;
  }
  for (unsigned i = 0; i < width && offset + i < kCommandBlockPorts; ++i) {
    uint32_t at = offset + i;
    auto byte = static_cast<uint8_t>(value >> (8 * i));
    if (card.isDataLane(at)) {
      // The byte goes out as a word with a zero high half: 0x5A at Data sends 0x005A.
      card.writeUnit16(at, byte);
    } else {
      card.writeTaskFile(at, byte);
    }
  }
}

void Pc16Card::CommandBlock::ioReadBlock(uint32_t offset, unsigned width, void* dst, size_t count) {
  Path p = card.path();
  // The bulk path is allowed only when each unit would be pure data. A 4-byte unit under Port16 is
  // not: its upper half belongs to registers 2 and 3, so it must go through the split.
  bool whole = offset == 0 && ((width == 2 && (p == Path::Port16 || p == Path::Port32)) ||
                               (width == 4 && p == Path::Port32));
  if (!whole) {
    IoTarget::ioReadBlock(offset, width, dst, count);  // cycle by cycle, as the bus splits them
    return;
  }
  card.count(count * width);
  card.channel_.readData(dst, count * width);
}

void Pc16Card::CommandBlock::ioWriteBlock(uint32_t offset, unsigned width, const void* src,
                                          size_t count) {
  Path p = card.path();
  bool whole = offset == 0 && ((width == 2 && (p == Path::Port16 || p == Path::Port32)) ||
                               (width == 4 && p == Path::Port32));
  if (!whole) {
    IoTarget::ioWriteBlock(offset, width, src, count);
    return;
  }
  card.count(count * width);
  card.channel_.writeData(src, count * width);
}

// ---- Control block ----

uint8_t Pc16Card::readCardControl() const {
  constexpr uint8_t kStatusRead = kCardCommand | kCardStatusSelect;
  // Both bits are needed, so 0xA1 or 0x81 reads back as written. After 0xC0 the result is 0xC0, or
  // 0xD0 while the channel's interrupt level is high; the level is sampled on each read.
  if ((cardControl_ & kStatusRead) == kStatusRead) {
    return static_cast<uint8_t>(kStatusRead |
                                (channel_.interrupt().level() ? kCardInterruptPending : 0));
  }
  return cardControl_;
}

void Pc16Card::writeCardControl(uint8_t value) {
  cardControl_ = value;
  // Reset acts on changes, not on writes: a second 0xA1 does nothing. Any value that is not a
  // reset command ends a held reset, so 0x01 or 0xC0 releases it just as 0x81 does.
  bool reset = (value & kCardCommand) && (value & kCardReset);
  if (reset && !resetHeld_) {
    resetHeld_ = true;
    TraceEvent(trace_, "card: reset asserted");
    channel_.writeDeviceControl(ata::kControlSrst);  // the channel's reset line
  } else if (!reset && resetHeld_) {
    resetHeld_ = false;
    TraceEvent(trace_, "card: reset released");
    channel_.writeDeviceControl(kChannelResetReleased);  // the devices run their reset
  }
}

uint32_t Pc16Card::ControlBlock::ioRead(uint32_t offset, unsigned width) {
  if (card.silent()) {
    return FloatingValue(width);
  }
  uint32_t value = 0;
  for (unsigned i = 0; i < width && offset + i < kControlBlockPorts; ++i) {
    uint8_t byte =
        offset + i == kAltStatus ? card.channel_.readAlternateStatus() : card.readCardControl();
    value |= uint32_t{byte} << (8 * i);
  }
  return value;
}

void Pc16Card::ControlBlock::ioWrite(uint32_t offset, unsigned width, uint32_t value) {
  if (card.silent()) {
    return;
  }
  for (unsigned i = 0; i < width && offset + i < kControlBlockPorts; ++i) {
    auto byte = static_cast<uint8_t>(value >> (8 * i));
    if (offset + i == kAltStatus) {
      card.channel_.writeDeviceControl(byte);
    } else {
      card.writeCardControl(byte);
    }
  }
}

// ---- Memory window ----

uint32_t Pc16Card::Window::memRead(uint32_t offset, unsigned width) {
  if (card.path() != Path::Window) {
    return FloatingValue(width);
  }
  if (width == 4) {
    card.count(4);
    return card.channel_.readData32();
  }
  if (width == 2) {
    card.count(2);
    return card.channel_.readData16();
  }
  // Byte accesses work as pairs, even address first: for the word 0x1234 the even read takes it
  // from the channel and returns 0x34, and the odd read returns 0x12 from the latch without moving
  // data.
  if (offset % 2 == 0) {
    card.count(2);
    uint16_t word = card.channel_.readData16();
    latch = static_cast<uint8_t>(word >> 8);
    return word & 0xFF;
  }
  return latch;
}

void Pc16Card::Window::memWrite(uint32_t offset, unsigned width, uint32_t value) {
  if (card.path() != Path::Window) {
    return;
  }
  if (width == 4) {
    card.count(4);
    card.channel_.writeData32(value);
  } else if (width == 2) {
    card.count(2);
    card.channel_.writeData16(static_cast<uint16_t>(value));
  } else if (offset % 2 == 0) {
    // Nothing reaches the channel until the odd byte arrives: 0x34 here and 0x12 at the odd
    // address send the one word 0x1234, counted once.
    pending = static_cast<uint8_t>(value);
  } else {
    card.count(2);
    card.channel_.writeData16(static_cast<uint16_t>(pending | (value & 0xFF) << 8));
  }
}

void Pc16Card::Window::memReadBlock(uint32_t offset, unsigned width, void* dst, size_t count) {
  size_t bytes = count * width;
  if (width < 2 || card.path() != Path::Window || offset >= kWindowBytes) {
    if (width < 2 && card.path() == Path::Window) {
      MemoryTarget::memReadBlock(offset, width, dst, count);
    } else {
      std::memset(dst, 0xFF, bytes);
    }
    return;
  }
  // Past the end of the window nothing answers.
  size_t inside = std::min<size_t>(bytes, kWindowBytes - offset) & ~size_t{1};
  // A block of 64 words at offset 4000 covers 128 bytes: the 96 before the window's end come from
  // the channel and the other 32 are filled with 0xFF. Clearing bit 0 above keeps the transfer to
  // whole words.
  card.count(inside);
  card.channel_.readData(dst, inside);
  std::memset(static_cast<uint8_t*>(dst) + inside, 0xFF, bytes - inside);
}

void Pc16Card::Window::memWriteBlock(uint32_t offset, unsigned width, const void* src,
                                     size_t count) {
  if (card.path() != Path::Window || offset >= kWindowBytes) {
    return;
  }
  if (width < 2) {
    MemoryTarget::memWriteBlock(offset, width, src, count);
    return;
  }
  size_t inside = std::min<size_t>(count * width, kWindowBytes - offset) & ~size_t{1};
  card.count(inside);
  card.channel_.writeData(src, inside);
}

}  // namespace pellix::sim
