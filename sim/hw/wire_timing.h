// What a data transfer costs on the wire, in virtual time. The device's own latencies (BSY
// before DRQ, between blocks) are the device model's; this is the time the data words take
// between the card and the device:
//
//  - CardBus card, programmed I/O (the processor at the data port, or the bus-master engine
//    running data-register cycles): one 16-bit device word per cycle, a 32-bit host access being
//    two. The cycle comes from the timing byte of the addressed device in TimingRegister: the
//    high four bits count the active clocks of a cycle, the low four bits the recovery clocks,
//    in clocks of the 33 MHz bus (30 ns), at least one of each. So 0x13 is 120 ns (PIO mode 4,
//    16.7 MB/s), 0x33 180 ns, 0x44 240 ns, 0x85 390 ns, 0xD6 570 ns, 0xFF 900 ns.
//  - CardBus card, DMA through the engine: a word per cycle of the slower of the timing byte and
//    the DMA mode the device accepted by SET FEATURES (multiword 0/1/2: 480/150/120 ns;
//    single-word 0/1/2: 960/480/240 ns), and never faster than the engine's bus speed.
//  - 16-bit card: a fixed 255 ns per 16-bit word on every data path (ports in 16- or 32-bit
//    units, memory window), 7.8 MB/s.
//
// The processor is held for the cycles of its own accesses: the card advances the clock by them
// (whole microseconds, the remainder carried to the next access). The engine takes them as the
// length of its moves.
#pragma once

#include <cstdint>

#include "sim/hw/ata_registers.h"
#include "sim/hw/clock.h"

namespace pellix::sim {

inline constexpr uint32_t kCardBusClockNanos = 30;  // 33 MHz
inline constexpr uint32_t kPc16WordCycleNanos = 255;
inline constexpr uint32_t kWireWordBytes = 2;  // the ATA data bus is 16 bits wide

// Cycle of a CardBus timing byte.
constexpr uint32_t TimingByteCycleNanos(uint8_t timing) {
  uint32_t active = timing >> 4;
  uint32_t recovery = timing & 0x0F;
  return ((active != 0 ? active : 1) + (recovery != 0 ? recovery : 1)) * kCardBusClockNanos;
}

// Cycle of the DMA mode a SET FEATURES transfer-mode value names (0 for a PIO mode).
constexpr uint32_t DmaModeCycleNanos(uint8_t transferMode) {
  constexpr uint32_t kMultiword[] = {480, 150, 120};
  constexpr uint32_t kSingleWord[] = {960, 480, 240};
  uint8_t n = transferMode & ata::kModeNumberMask;
  switch (transferMode & ata::kModeKindMask) {
    case ata::kModeMultiwordDma:
      return n < 3 ? kMultiword[n] : kMultiword[2];
    case ata::kModeSingleWordDma:
      return n < 3 ? kSingleWord[n] : kSingleWord[2];
    default:
      return 0;
  }
}

// Wire time of `bytes` at `cycleNanos` per 16-bit word.
constexpr uint64_t WireNanos(uint64_t bytes, uint32_t cycleNanos) {
  return (bytes + kWireWordBytes - 1) / kWireWordBytes * cycleNanos;
}

// Holds the processor for the wire time of its data accesses: advances the clock in whole
// microseconds and carries the rest.
class WireClock {
 public:
  explicit WireClock(Clock& clock) : clock_(clock) {}
  void charge(uint64_t nanos) {
    carried_ += nanos;
    Micros whole = carried_ / 1000;
    carried_ %= 1000;
    if (whole != 0) {
      clock_.advance(whole);
    }
  }

 private:
  Clock& clock_;
  uint64_t carried_ = 0;
};

}  // namespace pellix::sim
