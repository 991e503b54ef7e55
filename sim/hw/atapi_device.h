// The part every ATAPI (packet) device shares: the packet signature, IDENTIFY DEVICE aborted
// with the signature left in place, IDENTIFY PACKET DEVICE, DEVICE RESET, and the PACKET
// protocol: the command-packet DRQ (announced by an interrupt or not), the interrupt reason
// (CoD, IO), data phases cut to the host's byte-count limit, the status phase, DMA when Features
// bit 0 asks for it. Also the SCSI state a packet device keeps itself: fixed-format sense data
// (sense key mirrored in the Error register), unit attention, medium presence and the lock, and
// MODE SENSE(10) / MODE SELECT(10) over the model's mode pages. Follows the ATA/ATAPI-4..6
// PACKET protocol, SPC-2 (sense, INQUIRY, mode parameters) and MMC-2 where a CD-ROM is meant.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/hw/ata_device.h"

namespace pellix::sim {

namespace scsi {
// Operation codes (SPC-2, MMC-2, SSC).
inline constexpr uint8_t kTestUnitReady = 0x00;
inline constexpr uint8_t kRewind = 0x01;  // REZERO UNIT on direct-access devices
inline constexpr uint8_t kRequestSense = 0x03;
inline constexpr uint8_t kRead6 = 0x08;
inline constexpr uint8_t kWrite6 = 0x0A;
inline constexpr uint8_t kWriteFilemarks = 0x10;
inline constexpr uint8_t kSpace = 0x11;
inline constexpr uint8_t kInquiry = 0x12;
inline constexpr uint8_t kModeSelect6 = 0x15;
inline constexpr uint8_t kErase = 0x19;
inline constexpr uint8_t kModeSense6 = 0x1A;
inline constexpr uint8_t kStartStopUnit = 0x1B;  // LOAD UNLOAD on sequential-access devices
inline constexpr uint8_t kPreventAllow = 0x1E;
inline constexpr uint8_t kReadCapacity = 0x25;
inline constexpr uint8_t kRead10 = 0x28;
inline constexpr uint8_t kSeek10 = 0x2B;  // LOCATE on sequential-access devices
inline constexpr uint8_t kReadPosition = 0x34;
inline constexpr uint8_t kReadToc = 0x43;
inline constexpr uint8_t kModeSelect10 = 0x55;
inline constexpr uint8_t kModeSense10 = 0x5A;
inline constexpr uint8_t kRead12 = 0xA8;
inline constexpr uint8_t kReadCdMsf = 0xB9;
inline constexpr uint8_t kScan = 0xBA;
inline constexpr uint8_t kReadCd = 0xBE;

// Sense keys (SPC-2 table 107).
inline constexpr uint8_t kNoSense = 0x0;
inline constexpr uint8_t kRecoveredError = 0x1;
inline constexpr uint8_t kNotReady = 0x2;
inline constexpr uint8_t kMediumError = 0x3;
inline constexpr uint8_t kHardwareError = 0x4;
inline constexpr uint8_t kIllegalRequest = 0x5;
inline constexpr uint8_t kUnitAttention = 0x6;
inline constexpr uint8_t kDataProtect = 0x7;
inline constexpr uint8_t kBlankCheck = 0x8;
inline constexpr uint8_t kAbortedCommand = 0xB;
inline constexpr uint8_t kVolumeOverflow = 0xD;

// Additional sense codes and qualifiers (SPC-2 annex D), as (ASC << 8) | ASCQ.
inline constexpr uint16_t kAscNone = 0x0000;
inline constexpr uint16_t kAscFilemark = 0x0001;
inline constexpr uint16_t kAscEndOfPartition = 0x0002;  // end of partition/medium detected
inline constexpr uint16_t kAscBeginningOfMedium = 0x0004;
inline constexpr uint16_t kAscEndOfData = 0x0005;
inline constexpr uint16_t kAscUnrecoveredRead = 0x1100;
inline constexpr uint16_t kAscRecordNotFound = 0x1401;
inline constexpr uint16_t kAscInvalidOpcode = 0x2000;
inline constexpr uint16_t kAscLbaOutOfRange = 0x2100;
inline constexpr uint16_t kAscInvalidFieldInCdb = 0x2400;
inline constexpr uint16_t kAscInvalidFieldInList = 0x2600;
inline constexpr uint16_t kAscParameterLengthError = 0x1A00;
inline constexpr uint16_t kAscMediumChanged = 0x2800;  // not ready to ready change
inline constexpr uint16_t kAscPowerOnReset = 0x2900;
inline constexpr uint16_t kAscSavingNotSupported = 0x3900;
inline constexpr uint16_t kAscMediumNotPresent = 0x3A00;
inline constexpr uint16_t kAscRemovalPrevented = 0x5302;
inline constexpr uint16_t kAscIllegalModeForTrack = 0x6400;

// Peripheral device types (SPC-2 table 48), also IDENTIFY PACKET DEVICE word 0 bits 12:8.
inline constexpr uint8_t kTypeDirectAccess = 0x00;
inline constexpr uint8_t kTypeSequentialAccess = 0x01;
inline constexpr uint8_t kTypeCdRom = 0x05;

// Widths of the standard INQUIRY data's identification fields (SPC-2 7.3.2), in ASCII characters.
inline constexpr size_t kInquiryVendorBytes = 8;    // bytes 8-15
inline constexpr size_t kInquiryProductBytes = 16;  // bytes 16-31
inline constexpr size_t kInquiryRevisionBytes = 4;  // bytes 32-35
}  // namespace scsi

struct AtapiConfig {
  uint8_t deviceType = scsi::kTypeCdRom;  // word 0 bits 12:8, INQUIRY byte 0
  bool packetDrqInterrupt = false;        // word 0 bits 6:5 = 01: INTRQ when the packet is wanted
  bool removable = true;                  // word 0 bit 7, INQUIRY RMB
  std::string model = "PELLIX SIMULATED CD-ROM";  // IDENTIFY words 27-46
  std::string serial = "SIM000000002";
  std::string firmware = "1.00";
  std::string vendor = "PELLIX";        // INQUIRY vendor identification (8)
  std::string product = "SIM CD-ROM";   // INQUIRY product identification (16)
  std::string revision = "1.00";        // INQUIRY product revision level (4)
  bool dma = true;                      // word 49 bit 8; PACKET with Features bit 0
  uint8_t singleWordDmaModes = 0x07;    // word 62
  uint8_t multiwordDmaModes = 0x07;     // word 63
  uint8_t advancedPioModes = 0x03;      // word 64
  uint16_t pioCycleTime = 120;          // word 67
  uint16_t pioCycleTimeIordy = 120;     // word 68
  bool unitAttentionAtPowerOn = false;  // report POWER ON/RESET once after power-on
  bool readyAfterReset = false;  // leaves a reset with DRDY and DSC set (0x50), as older drives do
  IdentifyWords identifyWords;   // IDENTIFY PACKET DEVICE words that read as given
  AtaTiming timing;
};

class AtapiDevice : public AtaDevice {
 public:
  explicit AtapiDevice(AtapiConfig config);

  bool isPacketDevice() const override { return true; }
  uint8_t transferMode() const override { return transferMode_; }
  const AtapiConfig& atapiConfig() const { return config_; }

  struct Sense {
    uint8_t key = scsi::kNoSense;
    uint16_t code = scsi::kAscNone;  // (ASC << 8) | ASCQ
    bool filemark = false;
    bool endOfMedium = false;
    bool illegalLength = false;
    bool infoValid = false;
    uint32_t information = 0;
    bool none() const {
      return key == scsi::kNoSense && code == scsi::kAscNone && !filemark && !endOfMedium &&
             !illegalLength;
    }
  };
  const Sense& sense() const { return sense_; }
  bool unitAttentionPending() const { return unitAttention_; }
  bool mediumLocked() const { return prevent_; }

  void identifyPacket(uint16_t words[ata::kIdentifyWords]) const;

  // Every command packet the device has taken, in order (12 bytes each).
  const std::vector<std::vector<uint8_t>>& packetsReceived() const { return packets_; }
  // Called with each command packet as the device takes it, before its faults are looked at: a
  // fault armed here applies to this packet.
  using PacketHook = std::function<void(const uint8_t* cdb)>;
  void onPacket(PacketHook hook) { packetHook_ = std::move(hook); }

 protected:
  void execute(uint8_t command) final;
  void onReset() override;
  uint8_t statusAfterReset() const override;

  // One command packet. The model answers with one of the helpers below (directly, or later).
  virtual void packet(const uint8_t* cdb) = 0;
  // Whether a medium is loaded (no medium gives NOT READY, MEDIUM NOT PRESENT).
  virtual bool mediumPresent() const = 0;
  // The model's response to START STOP UNIT / LOAD UNLOAD with LoEj: eject (false) or load.
  virtual void loadEject(bool load) { (void)load; }
  // MODE SENSE header byte 2 (medium type).
  virtual uint8_t mediumType() const { return 0x00; }

  // Data-in phase of `data`, cut to `allocation` bytes, then GOOD status, or CHECK CONDITION
  // with `after` when given (data that precedes an error).
  void sendData(std::vector<uint8_t> data, size_t allocation = SIZE_MAX);
  void sendData(std::vector<uint8_t> data, size_t allocation, const Sense& after);
  // Data-out phase of `bytes`; `done` receives them and answers with a status helper.
  void receiveData(size_t bytes, std::function<void(std::vector<uint8_t>)> done);
  void good(Micros delay = 0);
  void checkCondition(uint8_t key, uint16_t code, Micros delay = 0);
  void checkCondition(const Sense& sense, Micros delay = 0);

  // GOOD status for an empty sense, CHECK CONDITION with it otherwise.
  void finish(const Sense& result);
  // The pending unit attention and the commands every packet device answers alike (INQUIRY,
  // REQUEST SENSE, MODE SENSE(10), MODE SELECT(10), PREVENT ALLOW MEDIUM REMOVAL). True when
  // the command has been answered; false when it is the model's to carry out.
  bool answerCommon(const uint8_t* cdb);
  // NOT READY, MEDIUM NOT PRESENT without a medium; false when it answered so.
  bool mediumCheck();
  void raiseUnitAttention(uint16_t code) {
    unitAttention_ = true;
    unitAttentionCode_ = code;
  }

  // START STOP UNIT of a drive with a tray.
  void startStop(const uint8_t* cdb);

  struct ModePage {
    std::vector<uint8_t> current;     // whole page, code and length bytes included
    std::vector<uint8_t> changeable;  // mask of what MODE SELECT may change
    std::vector<uint8_t> defaults;
  };
  std::map<uint8_t, ModePage> modePages_;
  void addModePage(std::vector<uint8_t> current, std::vector<uint8_t> changeable);

  AtapiConfig config_;
  bool prevent_ = false;

 private:
  void packetReceived();
  void dataPhase(size_t total, bool toHost, std::function<void()> after);
  void pioBlock(size_t remaining);
  void statusPhase(uint8_t error, bool check = false);
  uint8_t errorFor(const Sense& s) const;
  uint16_t byteCountLimit() const;
  void setReason(uint8_t reason) { count_ = reason; }
  void setByteCount(size_t n) {
    cylLow_ = static_cast<uint8_t>(n);
    cylHigh_ = static_cast<uint8_t>(n >> 8);
  }
  bool setTransferMode();
  TransferModes modes() const;
  bool unitAttentionCheck(uint8_t opcode);
  void inquiry(const uint8_t* cdb);
  void requestSense(const uint8_t* cdb);
  void preventAllow(const uint8_t* cdb);
  void modeSense10(const uint8_t* cdb);
  void modeSelect10(const uint8_t* cdb);

  Sense sense_;
  std::vector<std::vector<uint8_t>> packets_;
  bool unitAttention_ = false;
  uint16_t unitAttentionCode_ = scsi::kAscPowerOnReset;
  bool dmaCommand_ = false;
  uint16_t limit_ = 0;
  uint8_t transferMode_ = ata::kModePioDefault;
  bool dataToHost_ = false;
  std::function<void()> dataDone_;  // runs when the last PIO block of a data phase has moved
  PacketHook packetHook_;
};

// The blocks (first, count) a command packet addresses: READ(10), READ(12), WRITE(10), WRITE(12),
// VERIFY(10), SEEK(10) and READ CD (SPC-2, MMC-2); absent for any other packet.
std::optional<std::pair<uint64_t, uint64_t>> PacketBlocks(const uint8_t* cdb);

// Big-endian field helpers for command descriptor blocks and parameter data.
inline uint32_t be16(const uint8_t* p) {
  return uint32_t{p[0]} << 8 | p[1];
}
inline uint32_t be24(const uint8_t* p) {
  return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}
inline uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
inline void putBe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void putBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace pellix::sim
