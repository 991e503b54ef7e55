// The Pellix card in 16-bit PC Card mode (PC Card Standard, I/O card interface with the ATA
// register set): an 8-port command block (Data .. Status/Command), a 2-port control block
// (Alternate Status / Device Control, then CardControl) and, optionally, a 4096-byte memory
// window in which every address stands for the data register. There is no bus-master engine and
// no timing register. Register values are in card_registers.h.
//
// CardControl (control block + 1), as written:
//   bit 7 clear: a data-path selection. Bit 0 connects the data register; bit 3 makes the data
//     port take 32-bit accesses (a 32-bit access at Data, and 16-bit accesses at Data + 2, move
//     data words); bit 4 moves the data register into the memory window (the data port is then
//     cut off). 0x01 = port in 16-bit units, 0x09 = port in 32-bit units, 0x11 = window.
//     Without bit 0 the data register is cut off everywhere (reads float, writes are lost), and
//     without bit 3 the upper half of a 32-bit port access lands in Sector Count and Sector
//     Number, as the split 16-bit bus cycles of a 16-bit card do.
//   bit 7 set: a card command. Bit 5 holds the card and its channel in reset (the channel's reset
//     line: the devices run their reset once it is released); bit 6 selects the card status for
//     reads. 0xA1 asserts the reset, 0x81 releases it, 0xC0 selects the status.
// CardControl as read: the last value written; after a status select, 0xC0 with bit 4 set while
//   the channel's INTRQ is asserted (the interrupt is pending until the device's Status is read).
// The card counts the data bytes it moves by path (traffic()).
// The interrupt output is pulsed (an edge for a latched host input) each time INTRQ rises. A
// removed card reads all ones and drops every write; so does the window when it is not selected.
// Data cycles take the card's fixed 255 ns per 16-bit word on every path (wire_timing.h); the
// processor is held for them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/hw/ata_channel.h"
#include "sim/hw/card_registers.h"
#include "sim/hw/interrupt_line.h"
#include "sim/hw/io_space.h"
#include "sim/hw/memory_space.h"
#include "sim/hw/trace.h"
#include "sim/hw/wire_timing.h"

namespace pellix::sim {

// Data bytes the card has moved between the host and its channel, by the path they took.
struct Pc16Traffic {
  uint64_t port16 = 0;  // the data port with 0x01 selected
  uint64_t port32 = 0;  // the data port with 0x09 selected
  uint64_t window = 0;  // the memory window with 0x11 selected
  bool operator==(const Pc16Traffic&) const = default;
};

struct Pc16CardConfig {
  uint32_t commandBase = 0x180;  // 8 ports
  uint32_t controlBase = 0x386;  // 2 ports
  uint32_t windowBase = 0;       // physical base of the 4096-byte window; 0 = no window
  uint8_t interruptLine = 11;    // the host interrupt the socket routes the card's IREQ to
};

class Pc16Card {
 public:
  // Where the data register answers, as CardControl selects it.
  enum class Path : uint8_t { None, Port16, Port32, Window };

  Pc16Card(IoSpace& io, MemorySpace& memory, AtaChannel& channel, Trace* trace,
           const Pc16CardConfig& config);
  ~Pc16Card();
  Pc16Card(const Pc16Card&) = delete;
  Pc16Card& operator=(const Pc16Card&) = delete;

  // The pulsed interrupt output.
  InterruptLine& interrupt() { return irq_; }
  void remove();
  bool removed() const { return removed_; }
  // Puts the card back: it powers up with CardControl at 0 and its channel's devices through
  // their power-on reset. `configured`: the host's card services set it up again, so it answers
  // at its I/O blocks and window; otherwise it stays in its unconfigured power-on state and
  // answers nothing there (reads all ones, writes lost).
  void insert(bool configured);
  // Answers nothing: pulled out, or put back and not configured.
  bool silent() const { return removed_ || !configured_; }

  const Pc16CardConfig& config() const { return config_; }
  const Pc16Traffic& traffic() const { return traffic_; }
  uint8_t cardControl() const { return cardControl_; }
  Path path() const;
  bool inReset() const { return resetHeld_; }

 private:
  struct CommandBlock : IoTarget {
    explicit CommandBlock(Pc16Card& card) : card(card) {}
    uint32_t ioRead(uint32_t offset, unsigned width) override;
    void ioWrite(uint32_t offset, unsigned width, uint32_t value) override;
    void ioReadBlock(uint32_t offset, unsigned width, void* dst, size_t count) override;
    void ioWriteBlock(uint32_t offset, unsigned width, const void* src, size_t count) override;
    Pc16Card& card;
  };
  struct ControlBlock : IoTarget {
    explicit ControlBlock(Pc16Card& card) : card(card) {}
    uint32_t ioRead(uint32_t offset, unsigned width) override;
    void ioWrite(uint32_t offset, unsigned width, uint32_t value) override;
    Pc16Card& card;
  };
  struct Window : MemoryTarget {
    explicit Window(Pc16Card& card) : card(card) {}
    uint32_t memRead(uint32_t offset, unsigned width) override;
    void memWrite(uint32_t offset, unsigned width, uint32_t value) override;
    void memReadBlock(uint32_t offset, unsigned width, void* dst, size_t count) override;
    void memWriteBlock(uint32_t offset, unsigned width, const void* src, size_t count) override;
    Pc16Card& card;
    uint8_t latch = 0;  // high byte of a word read by a byte access at an even address
    uint8_t pending = 0;
  };

  // Counts `bytes` of data moved by the path selected now and holds the processor for their
  // data cycles.
  void count(size_t bytes);
  bool isDataLane(uint32_t offset) const;
  uint16_t readUnit16(uint32_t offset);
  void writeUnit16(uint32_t offset, uint16_t value);
  uint8_t readTaskFile(uint32_t offset);
  void writeTaskFile(uint32_t offset, uint8_t value);
  uint8_t readCardControl() const;
  void writeCardControl(uint8_t value);
  void channelInterrupt(bool level);

  IoSpace& io_;
  MemorySpace& memory_;
  AtaChannel& channel_;
  Trace* trace_;
  Pc16CardConfig config_;
  CommandBlock commandBlock_{*this};
  ControlBlock controlBlock_{*this};
  Window window_{*this};
  InterruptLine irq_;
  Pc16Traffic traffic_;
  WireClock wire_;
  uint8_t cardControl_ = 0;
  bool resetHeld_ = false;
  bool removed_ = false;
  bool configured_ = true;
  bool mappedCommand_ = false;
  bool mappedControl_ = false;
  bool mappedWindow_ = false;
};

}  // namespace pellix::sim
