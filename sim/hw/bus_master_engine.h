// The bus-master engine of the Pellix CardBus controller. It follows a PRD table in physical
// memory (8-byte entries: a 32-bit segment address, then the byte count in bits 30:0, 1 to
// 65,536, with bit 31 ending the table; a count of 0 or above 64 KiB is a table fault) and
// moves each segment between the ATA channel and memory in one block copy, on the
// virtual clock. A move lasts as long as the slower of its two sides takes: the PCI side at the
// engine's bus speed (bytes per microsecond of its configuration), the ATA side one 16-bit word
// per data cycle of the card's timing for the selected device (wire_timing.h; in DMA also the
// DMA mode the device accepted). The fractions of a microsecond are carried to the next move.
//
// Registers (offsets in card_registers.h):
//   PrdAddress, PrdLength  the table and its length in bytes, latched when the engine starts.
//                          The table ends at the first entry with the end bit; an entry past
//                          PrdLength is a table fault. The standard controller ignores address
//                          bits 1:0 of a segment (it moves dwords on dword boundaries), a
//                          controller variant only bit 0; byte counts are whole words.
//   EngineSelect bit 0     (taken, like the direction, when the engine starts)
//                          1: DMA, the engine moves data only while the device asserts DMARQ;
//                          0: PIO through the engine, it runs data-register cycles for the whole
//                          table at once (it does not look at DRQ, so handing it a block before
//                          the device offers one loses the data, as on real hardware).
//   EngineControl          written: bits 7:4 wait states (kept, no effect on the model), bit 3
//                          start, bit 2 event enable, bit 1 direction (1 = device to memory),
//                          bit 0 enable. The write that makes bits 3 and 0 both set starts the
//                          table; a start without bit 0 is only latched. Clearing bit 3 (or
//                          bit 0) stops the engine at once and clears its event. Read: the value
//                          written, except bit 2, which reads 1 while a segment is in flight.
//   EnginePosition         low 8 bits of the address of the next PRD entry to be used: it
//                          changes each time a segment has been moved and stops when the table
//                          is done.
// The event (ControllerStatus bit 0) is posted, when bit 2 was written with the start, once the
// last segment has moved and the selected device has left BSY, that is when the device has taken
// or given the whole table and can be looked at; it stays set until the start bit is cleared.
// A table fault or a memory access that nothing answers ends the table with the error flag
// (ControllerStatus bit 1, kept until the next start) and the event. The engine masters the bus
// only while PCI bus mastering is enabled, and its PIO cycles reach the data register only
// while the data port is open (ControlRegister bit 0); otherwise it waits, or its reads float.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/hw/ata_channel.h"
#include "sim/hw/clock.h"
#include "sim/hw/memory_space.h"
#include "sim/hw/trace.h"

namespace pellix::sim {

struct BusMasterEngineConfig {
  uint32_t addressMask = ~0x3u;       // segment address bits the engine honours
  uint32_t bytesPerMicrosecond = 66;  // bus speed of a segment move; 0 moves in no time
};

class BusMasterEngine {
 public:
  // What the engine needs to know of the card around it.
  struct Gates {
    std::function<bool()> busMaster;  // PCI command register: bus mastering enabled
    std::function<bool()> dataPort;   // ControlRegister: data register open to PIO cycles
    std::function<uint32_t(bool dma)> wordCycle;  // ns of one word cycle to the selected device
  };

  BusMasterEngine(Clock& clock, MemorySpace& memory, AtaChannel& channel, Trace* trace,
                  BusMasterEngineConfig config);
  ~BusMasterEngine();
  BusMasterEngine(const BusMasterEngine&) = delete;
  BusMasterEngine& operator=(const BusMasterEngine&) = delete;

  void setGates(Gates gates) { gates_ = std::move(gates); }
  // Called whenever the event, error or active state changes (the card updates its interrupt).
  void onChange(std::function<void()> listener) { onChange_ = std::move(listener); }

  uint32_t prdAddress() const { return prdAddress_; }
  void setPrdAddress(uint32_t value) { prdAddress_ = value; }
  uint32_t prdLength() const { return prdLength_; }
  void setPrdLength(uint32_t value) { prdLength_ = value; }
  bool dmaMode() const { return dmaMode_; }
  void setDmaMode(bool dma) { dmaMode_ = dma; }
  uint8_t readControl() const;
  void writeControl(uint8_t value);
  uint8_t position() const { return position_; }

  bool event() const { return event_; }
  bool error() const { return error_; }
  bool active() const { return stage_ != Stage::Idle && stage_ != Stage::Done; }
  bool busy() const { return moveId_ != 0; }
  // DMACK: a DMA segment is moving between the channel and memory.
  bool acknowledgingDma() const { return moveId_ != 0 && dma_; }
  uint64_t bytesMoved() const { return bytesMoved_; }

  // Controller reset: stopped, registers at their power-on values.
  void reset();
  // Something the engine may be waiting for has changed (a host access to the channel, a
  // configuration write): look again.
  void poke();
  // The card is gone: nothing more happens.
  void halt();

 private:
  enum class Stage : uint8_t {
    Idle,      // not started
    Fetch,     // next: read the next PRD entry
    Transfer,  // a segment (or its rest) waits to be moved
    Moving,    // a segment move is scheduled
    Drain,     // table done, waiting for the device to leave BSY
    Done,      // finished (event posted if enabled)
  };

  void begin();
  void stop();
  void run();
  void finish(bool fault, const char* why);
  void moveSegment();
  // Virtual time a move of `bytes` takes; counts its wire time for the channel's report.
  Micros moveDuration(uint32_t bytes);
  size_t transfer(size_t bytes);
  void waitForChannel();
  void cancelEvents();
  void notify();

  Clock& clock_;
  MemorySpace& memory_;
  AtaChannel& channel_;
  Trace* trace_;
  BusMasterEngineConfig config_;
  Gates gates_;
  std::function<void()> onChange_;

  // Registers.
  uint32_t prdAddress_ = 0;
  uint32_t prdLength_ = 0;
  bool dmaMode_ = false;
  uint8_t control_ = 0;
  uint8_t position_ = 0;
  bool event_ = false;
  bool error_ = false;

  // The running table, latched at the start.
  Stage stage_ = Stage::Idle;
  uint32_t tableBase_ = 0;
  uint32_t tableLength_ = 0;
  uint32_t index_ = 0;
  bool toMemory_ = false;
  bool dma_ = false;
  bool eventEnabled_ = false;
  uint32_t segmentAddress_ = 0;
  uint32_t segmentLeft_ = 0;
  bool lastSegment_ = false;
  bool pioMissed_ = false;  // the segment's PIO cycles began while the device offered no block

  Clock::EventId moveId_ = 0;
  Clock::EventId wakeId_ = 0;
  bool running_ = false;
  bool halted_ = false;
  uint64_t bytesMoved_ = 0;
  uint64_t carriedNanos_ = 0;  // of the moves' wire time, below a microsecond
  std::vector<uint8_t> bounce_;
};

}  // namespace pellix::sim
