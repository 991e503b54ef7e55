// One parallel ATA channel with two device positions (0 master, 1 slave), as seen from the
// host adapter: the command block registers, the control block (Alternate Status / Device
// Control), the data register for PIO, the DMA request/acknowledge side used by a bus-master
// engine, and the channel's INTRQ. Follows the ATA/ATAPI-4..6 register and protocol model:
// writes to command block registers reach both devices, reads come from the selected device.
// In a device 1 only configuration device 1 answers for the absent device 0 (Status and
// Alternate Status 00h, the other registers as they were written, no command or data taken);
// any other empty position floats (0xFF) or is pulled down (0x00) as the machine is wired.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "sim/hw/ata_registers.h"
#include "sim/hw/clock.h"
#include "sim/hw/interrupt_line.h"

namespace pellix::sim {

class AtaDevice;

// Command block register numbers, the offsets 0 to 7 of the ATA command block.
enum class AtaRegister : uint8_t {
  Data = 0,
  ErrorFeatures = 1,
  SectorCount = 2,  // interrupt reason on reads from a packet device
  LbaLow = 3,       // sector number
  LbaMid = 4,       // cylinder low, byte count low
  LbaHigh = 5,      // cylinder high, byte count high
  Device = 6,       // device/head
  StatusCommand = 7,
};

// How an empty position reads when no device answers for it (a channel without a device, or
// device 1 selected behind a device 0 alone).
enum class EmptyPosition : uint8_t {
  Floating,    // nothing drives the bus: every register reads 0xFF
  PulledDown,  // a pull-down on the data lines: every register reads 0x00
};

// The ways data words reach the channel's data register, counted for the bench's reports: by
// the processor at the data port in 16-bit or 32-bit units, by the bus-master engine in DMA or
// in PIO cycles, through the 16-bit card's memory window.
enum class DataPath : uint8_t { Pio32, Pio16, EngineDma, EnginePio, Window };
inline constexpr size_t kDataPaths = 5;
struct DataPathCount {
  uint64_t bytes = 0;
  uint64_t wireNanos = 0;  // the wire time charged for them
};

class AtaChannel {
 public:
  explicit AtaChannel(Clock& clock);
  ~AtaChannel();
  AtaChannel(const AtaChannel&) = delete;
  AtaChannel& operator=(const AtaChannel&) = delete;

  // Places a device at position 0 or 1 (null empties it). The device is powered on: it runs
  // its power-on reset and shows its signature once that completes.
  void attach(int position, std::unique_ptr<AtaDevice> device);
  AtaDevice* device(int position) const;
  // Power comes back (the card was put back into its socket): every device runs its power-on
  // reset, with its medium and configuration kept.
  void powerOn();
  void setEmptyPosition(EmptyPosition wiring);

  // Command and control block. Reading Status clears the selected device's interrupt request
  // (not that of a device 1 answering for an absent device 0).
  uint8_t readRegister(AtaRegister reg);
  void writeRegister(AtaRegister reg, uint8_t value);
  uint8_t readAlternateStatus();
  void writeDeviceControl(uint8_t value);

  // Data register, programmed I/O. The 32-bit forms move two words (low word first).
  uint16_t readData16();
  void writeData16(uint16_t value);
  uint32_t readData32();
  void writeData32(uint32_t value);
  // Block forms: `bytes` bytes (a whole number of words) moved as consecutive little-endian
  // words, at memory speed, across DRQ blocks as the device allows. Words past what the device
  // offers read as the undriven bus does (0xFFFF floating, 0x0000 pulled down) and writes past
  // it are dropped.
  void readData(void* dst, size_t bytes);
  void writeData(const void* src, size_t bytes);

  // DMA side: DMARQ of the selected device, and the transfers a bus-master engine makes while
  // the device asserts it. Each returns the bytes actually moved (up to `maxBytes`).
  bool dmaRequest() const;
  size_t dmaRead(void* dst, size_t maxBytes);         // device to host memory
  size_t dmaWrite(const void* src, size_t maxBytes);  // host memory to device

  // The channel's INTRQ: the selected device's interrupt request, unless its nIEN is set.
  InterruptLine& interrupt() { return intrq_; }
  Clock& clock() { return clock_; }

  // Selected device number (the DEV bit last written to the Device register).
  int selected() const { return selected_; }
  // The value last written to the Command register (0 before any), and how many writes it took.
  uint8_t lastCommand() const { return command_; }
  uint64_t commandWrites() const { return commandWrites_; }
  // The transfer mode the selected device runs (its SET FEATURES value; PIO default without
  // a device).
  uint8_t selectedTransferMode() const;

  // Data moved by each path and the wire time charged for it (kept by the cards and the engine).
  void countData(DataPath path, uint64_t bytes, uint64_t wireNanos) {
    counts_[static_cast<size_t>(path)].bytes += bytes;
    counts_[static_cast<size_t>(path)].wireNanos += wireNanos;
  }
  const DataPathCount& dataCount(DataPath path) const { return counts_[static_cast<size_t>(path)]; }

  // Re-evaluates INTRQ; devices call it whenever their interrupt request or nIEN changes.
  void updateInterrupt();

 private:
  uint8_t emptyValue() const;  // what an undriven register reads with this wiring
  // Device 1 when it answers for device 0: device 0 is selected, absent, and device 1 present.
  AtaDevice* standIn() const;

  Clock& clock_;
  std::unique_ptr<AtaDevice> devices_[2];
  EmptyPosition wiring_ = EmptyPosition::Floating;
  int selected_ = 0;
  uint8_t command_ = 0;
  uint64_t commandWrites_ = 0;
  InterruptLine intrq_;
  DataPathCount counts_[kDataPaths];
};

}  // namespace pellix::sim
