// The part every device on an ATA channel shares: the device's copy of the command block
// registers, status bits and their timing on the virtual clock, device selection, nIEN and the
// device's interrupt request, software reset and DEVICE RESET with their signatures, and the
// data engine that runs PIO data-in and data-out by DRQ blocks and DMA transfers. Concrete
// models (ATA disk, ATAPI CD-ROM and tape) decide what each command does. Follows the
// ATA/ATAPI-4..6 register, reset and protocol model (PIO data-in, PIO data-out, DMA, PACKET).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/hw/ata_channel.h"
#include "sim/hw/ata_registers.h"
#include "sim/hw/clock.h"

namespace pellix::sim {

// How long the device keeps BSY or waits before raising DRQ, in virtual microseconds. A zero
// latency makes the step happen within the register access that caused it.
struct AtaTiming {
  Micros powerOn = 2000;  // BSY after power-on before the signature is posted
  Micros reset = 400;     // BSY after SRST is released, or after DEVICE RESET
  Micros command = 20;    // BSY of a non-data command before it completes
  Micros dataReady = 40;  // command (or command packet) to its first DRQ block or DMARQ
  Micros block = 5;       // BSY between two DRQ blocks, and after a data-out block
  Micros identify = 30;   // IDENTIFY command to its DRQ
  Micros packet = 10;     // PACKET command to the command-packet DRQ
};

// Faults a test can inject. Addresses are in the device's own blocks (512-byte sectors for a
// disk, 2048-byte blocks for a CD-ROM, tape blocks for a tape).
struct BadBlockRange {
  enum class Kind : uint8_t {
    Uncorrectable,  // the data cannot be read back (UNC / MEDIUM ERROR)
    IdNotFound,     // the sector cannot be found (IDNF / MEDIUM ERROR, no seek complete)
  };
  uint64_t first = 0;
  uint64_t count = 1;
  Kind kind = Kind::Uncorrectable;
};

struct AtaFaults {
  std::vector<BadBlockRange> badBlocks;
  std::vector<uint8_t> abortCommands;  // ATA command codes the device aborts (ABRT)
  std::vector<uint8_t> abortPackets;   // packet opcodes answered with ABORTED COMMAND
  // ATA commands the device ends at once with ERR and the given Error register value (any
  // value, several bits or none).
  struct CommandError {
    uint8_t command;
    uint8_t error;
  };
  std::vector<CommandError> commandErrors;
  // Packet opcodes answered with CHECK CONDITION and the given sense key and (ASC << 8) | ASCQ.
  struct PacketSense {
    uint8_t opcode;
    uint8_t key;
    uint16_t code;
  };
  std::vector<PacketSense> packetSenses;
  // Packet devices: at the end of a command BSY clears and the status is posted, but the
  // interrupt reason shows the status phase (CoD and IO) only this much later.
  std::optional<Micros> statusReasonDelay;
  bool stayBusy = false;                // BSY reads set whatever the device does
  bool writeNeverDrq = false;           // data-out commands drop BSY but never raise DRQ
  bool drqStuck = false;                // DRQ reads set whatever the device does
  bool noMedium = false;                // removable medium absent
  bool mediumChanged = false;           // reported once by the next medium access, then cleared
  std::optional<Micros> identifyDelay;  // IDENTIFY raises DRQ only this late
  bool identifyNeverDrq = false;        // IDENTIFY drops BSY but never raises DRQ
  bool noInterrupt = false;             // the device never asserts INTRQ
  bool packetNeverDrq = false;          // PACKET drops BSY but never asks for the packet
  // While BSY is set every command block register reads as Status, as devices do that do not
  // keep their register image readable while busy (the host may not rely on it then).
  bool busyShowsStatus = false;

  const BadBlockRange* badBlockIn(uint64_t first, uint64_t count) const;
  bool aborts(uint8_t command) const;
  const CommandError* errorFor(uint8_t command) const;
  const PacketSense* senseFor(uint8_t opcode) const;
  bool abortsPacket(uint8_t opcode) const;
};

// IDENTIFY words a device's configuration fixes by their number (0 to 255), over those the model
// builds: whatever the device's state, the word reads as given.
using IdentifyWords = std::map<uint8_t, uint16_t>;

// Lays `fixed` over the 256 words `words` the model built, then ends them with the integrity
// word (ATA/ATAPI-5: signature 0xA5, and a checksum that makes the 512 bytes sum to 0),
// unless `fixed` sets word 255 itself.
void FinishIdentify(uint16_t* words, const IdentifyWords& fixed);

// The transfer modes a device announces in IDENTIFY (words 49, 62 to 68) and accepts from
// SET FEATURES set transfer mode.
struct TransferModes {
  bool dma = true;
  uint8_t singleWordDma = 0;   // bit n = single-word DMA mode n
  uint8_t multiwordDma = 0;    // bit n = multiword DMA mode n
  uint8_t advancedPio = 0;     // bit 0 PIO mode 3, bit 1 PIO mode 4
  uint16_t pioCycle = 0;       // ns, without flow control
  uint16_t pioCycleIordy = 0;  // ns, with IORDY
  // Whether a SET FEATURES transfer-mode value (Sector Count) names a mode the device has.
  bool supports(uint8_t mode) const;
  // Fills words 62 to 68 (with the mode `current` marked selected) and ORs the DMA and IORDY
  // capability bits into word 49.
  void putIdentify(uint16_t* words, uint8_t current) const;

  // The modes a device configuration declares (disk and packet device configurations name
  // their fields alike).
  template <class Config>
  static TransferModes Of(const Config& c) {
    return TransferModes{
        c.dma,          c.singleWordDmaModes, c.multiwordDmaModes, c.advancedPioModes,
        c.pioCycleTime, c.pioCycleTimeIordy};
  }
};

class AtaDevice {
 public:
  explicit AtaDevice(AtaTiming timing) : timing_(timing) {}
  virtual ~AtaDevice();
  AtaDevice(const AtaDevice&) = delete;
  AtaDevice& operator=(const AtaDevice&) = delete;

  // A packet (ATAPI) device shows the packet signature and implements PACKET.
  virtual bool isPacketDevice() const = 0;
  // The transfer mode last set by SET FEATURES (the PIO default until then).
  virtual uint8_t transferMode() const { return ata::kModePioDefault; }

  AtaFaults& faults() { return faults_; }
  const AtaFaults& faults() const { return faults_; }
  AtaTiming& timing() { return timing_; }
  // Called as the device takes a command (the selected device, not busy), before its faults are
  // looked at, with the number of commands taken so far, this one included: a fault armed here
  // applies to this command.
  using CommandHook = std::function<void(uint64_t taken, uint8_t command)>;
  void onCommand(CommandHook hook) { commandHook_ = std::move(hook); }
  // The blocks (first, count) that `command`, as the registers hold it now, addresses; absent for
  // a command without a block address (and for every command of a packet device, whose blocks
  // come in the command packet).
  virtual std::optional<std::pair<uint64_t, uint64_t>> commandBlocks(uint8_t command) const {
    (void)command;
    return std::nullopt;
  }
  int position() const { return position_; }

  // ---- The channel's side. Command block writes reach both devices; reads come from the
  // selected one. ----
  void connect(AtaChannel* channel, int position);  // powers the device on
  void disconnect();
  uint8_t status() const;                       // Alternate Status: does not touch INTRQ
  uint8_t readRegister(AtaRegister reg) const;  // Error, Sector Count .. Device, Status
  // Device 1 in a device 1 only configuration, while the absent device 0 is selected (ATA-3 and
  // later): Status and Alternate Status read 00h, the other command block registers as the
  // device holds them (written by the host for both devices); commands and data for device 0
  // are not taken, and its own interrupt request stays pending.
  uint8_t readRegisterForAbsentDevice0(AtaRegister reg) const;
  void writeRegister(AtaRegister reg, uint8_t value);
  void writeDeviceControl(uint8_t value);
  void acknowledgeInterrupt();  // the host read Status
  bool interruptPending() const { return intrq_; }
  bool interruptAsserted() const { return intrq_ && !nien_ && !faults_.noInterrupt; }
  bool selectedByDeviceRegister() const;
  // Data register, PIO: at most `bytes` bytes of the current DRQ block(s); returns the count.
  size_t readData(uint8_t* dst, size_t bytes);
  size_t writeData(const uint8_t* src, size_t bytes);
  // DMA.
  bool dmaRequest() const { return dmarq_; }
  size_t dmaRead(uint8_t* dst, size_t maxBytes);
  size_t dmaWrite(const uint8_t* src, size_t maxBytes);

 protected:
  enum class Phase : uint8_t { Idle, PioIn, PioOut, DmaIn, DmaOut };
  using Step = Action;

  // Runs a command the device accepted (BSY is set, the registers hold its parameters).
  virtual void execute(uint8_t command) = 0;
  // The device's own state at a reset (power-on, SRST, DEVICE RESET).
  virtual void onReset() {}
  // Status once a reset is over: a packet device leaves it with DRDY clear, an ATA device ready
  // to take commands.
  virtual uint8_t statusAfterReset() const;

  Clock& clock() const;
  bool connected() const { return channel_ != nullptr; }
  // Commands taken since power-on: tells a late event whether its command is still the last.
  uint64_t commandsTaken() const { return commandsTaken_; }

  // Register image. For a packet device Sector Count is the interrupt reason and the cylinder
  // registers the byte count.
  uint8_t features_ = 0;
  uint8_t error_ = 0;
  uint8_t count_ = 0;
  uint8_t sector_ = 0;
  uint8_t cylLow_ = 0;
  uint8_t cylHigh_ = 0;
  uint8_t device_ = 0;

  // Keeps BSY for `delay`, then runs `step` (within this call when the delay is zero).
  void busyThen(Micros delay, Step step);
  // Ends the command: BSY and DRQ clear, the ready bits set, ERR with `error` (or with `check`,
  // a packet command's CHECK CONDITION whose Error register may be zero).
  void complete(uint8_t error = 0, bool interrupt = true, bool check = false);
  // DSC (seek complete; on a sequential-access packet device: ready for a command) as the
  // device shows it whenever it is not busy.
  void setSeekComplete(bool complete);
  uint8_t readyBits() const { return readyBits_; }
  // Offers the next `bytes` of the buffer as one DRQ block (BSY clear, DRQ set) and runs
  // `then` once the host has moved all of it.
  void offerBlock(Phase phase, size_t bytes, bool interrupt, Step then);
  // Asserts DMARQ for the next `bytes` of the buffer; `then` runs when they have moved.
  void offerDma(Phase phase, size_t bytes, Step then);
  // Drops BSY with neither DRQ nor an interrupt: the device waits for something that never
  // comes (a write that never raises DRQ, an IDENTIFY that never does).
  void stall();
  // Resets the device: BSY now, the signature `delay` later. A DEVICE RESET keeps the device
  // selected (`keepSelection`); the other resets leave the Device register at zero.
  void beginReset(Micros delay, bool interruptAfter, bool keepSelection = false);
  void postSignature();
  // IDENTIFY DEVICE / IDENTIFY PACKET DEVICE: the 256 words as one PIO data-in block.
  void sendIdentify(const uint16_t words[ata::kIdentifyWords]);
  void raiseInterrupt();
  void cancelPending();

  // Data buffer of the current command and the host's position in it.
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;
  // Data-in from the medium's own memory instead of `buffer_` (null: `buffer_`), until the
  // command ends.
  void sourceData(const uint8_t* data, size_t bytes) {
    source_ = data;
    sourceBytes_ = bytes;
  }
  // Data-out straight into the medium's own memory instead of `buffer_`, for the data phases
  // that follow (`pos_` 0 is `data`), until the command ends or sinkIntoBuffer(). What the host
  // writes reaches the medium as it arrives, so a data phase cut off midway (reset, card
  // removed) leaves the sectors of its block written so far, the last one possibly in part: an
  // interrupted write leaves its sectors indeterminate, as on a real disk.
  void sinkData(uint8_t* data, size_t bytes) {
    sink_ = data;
    sinkBytes_ = bytes;
  }
  void sinkIntoBuffer() { sink_ = nullptr; }
  bool sinking() const { return sink_ != nullptr; }

  // Packs an ATA string (two characters a word, first in the high byte, space padded).
  static void putString(uint16_t* words, size_t first, size_t wordCount, std::string_view text);
  static void putWords(std::vector<uint8_t>& out, const uint16_t* words, size_t count);

 private:
  void enterPhase(Phase phase, size_t bytes, Step then);
  void dropActivity();  // cancels the pending step, the data phase and the interrupt request
  void blockMoved();
  void resetReleased();

  AtaChannel* channel_ = nullptr;
  int position_ = 0;
  AtaTiming timing_;
  CommandHook commandHook_;
  uint64_t commandsTaken_ = 0;
  AtaFaults faults_;

  uint8_t status_ = 0;
  uint8_t readyBits_ = ata::kStatusDrdy | ata::kStatusDsc;
  bool nien_ = false;
  bool srst_ = false;
  bool intrq_ = false;
  bool dmarq_ = false;
  Phase phase_ = Phase::Idle;
  size_t blockEnd_ = 0;
  const uint8_t* source_ = nullptr;
  size_t sourceBytes_ = 0;
  uint8_t* sink_ = nullptr;
  size_t sinkBytes_ = 0;
  const uint8_t* inData() const { return source_ != nullptr ? source_ : buffer_.data(); }
  size_t inBytes() const { return source_ != nullptr ? sourceBytes_ : buffer_.size(); }
  uint8_t* outData() { return sink_ != nullptr ? sink_ : buffer_.data(); }
  size_t outBytes() const { return sink_ != nullptr ? sinkBytes_ : buffer_.size(); }
  Step then_;
  Step busyStep_;  // what runs when the pending BSY period ends
  Clock::EventId pending_ = 0;
};

}  // namespace pellix::sim
