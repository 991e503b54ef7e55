// An ATA hard disk (fixed or removable medium) behind the channel, following the ATA/ATAPI-4..6
// command set: IDENTIFY DEVICE built from a plain configuration, CHS addressing through the
// current translation set by INITIALIZE DEVICE PARAMETERS, 28-bit LBA addressing, PIO reads and
// writes by sector or by READ/WRITE MULTIPLE block, DMA reads and writes, READ VERIFY SECTORS,
// SET MULTIPLE MODE, SET FEATURES (set transfer mode), and the removable-media commands
// (GET MEDIA STATUS, MEDIA EJECT, MEDIA LOCK/UNLOCK). The medium is a BlockStore of 512-byte
// sectors, in memory or in an image file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/hw/ata_device.h"
#include "sim/hw/block_store.h"

namespace pellix::sim {

struct AtaDiskConfig {
  // Default geometry (IDENTIFY words 1, 3, 6) and the initial CHS translation.
  uint16_t cylinders = 1024;
  uint16_t heads = 16;
  uint16_t sectorsPerTrack = 63;
  bool lba = true;          // word 49 bit 9; LBA addressing accepted
  uint32_t lbaSectors = 0;  // words 60-61; 0 = cylinders x heads x sectors
  bool removable = false;   // word 0 bit 7, removable-media commands
  bool writeProtected = false;
  // Translates 16 heads and 63 sectors per track from power-on, whatever words 3 and 6 report:
  // the disks that report 7 heads and 54 sectors and expect hosts to use 16/63 without
  // INITIALIZE DEVICE PARAMETERS.
  bool translates16x63 = false;
  // A reset (software reset, EXECUTE DEVICE DIAGNOSTIC) brings back the power-on translation:
  // a disk that reverts to its defaults, whose host gives it its geometry again after every
  // reset. Otherwise the translation set by INITIALIZE DEVICE PARAMETERS survives a reset.
  bool resetRestoresTranslation = false;
  uint16_t word0 = 0x0040;  // general configuration (bit 6 fixed drive); bit 7 follows `removable`
  std::string model = "PELLIX SIMULATED DISK";
  std::string serial = "SIM000000001";
  std::string firmware = "1.00";
  uint8_t multipleLimit = 16;  // word 47 bits 7:0: largest READ/WRITE MULTIPLE block, 0 = none
  bool dma = true;             // word 49 bit 8
  uint8_t singleWordDmaModes = 0x07;  // word 62 bits 7:0 (bit n = mode n)
  uint8_t multiwordDmaModes = 0x07;   // word 63 bits 7:0
  uint8_t advancedPioModes = 0x03;    // word 64 bits 1:0: PIO modes 3 and 4
  uint16_t pioCycleTime = 120;        // word 67, nanoseconds, without flow control
  uint16_t pioCycleTimeIordy = 120;   // word 68, nanoseconds, with IORDY
  IdentifyWords identifyWords;        // words that read as given, whatever the above say
  AtaTiming timing;
};

class AtaDisk : public AtaDevice {
 public:
  // The disk is as large as the store (whole sectors); addresses past its end are not found.
  AtaDisk(AtaDiskConfig config, std::unique_ptr<BlockStore> store);
  // A blank disk in memory of cylinders x heads x sectors (or lbaSectors) sectors; host memory
  // is taken only for what the host writes.
  explicit AtaDisk(AtaDiskConfig config);

  bool isPacketDevice() const override { return false; }
  const AtaDiskConfig& config() const { return config_; }
  BlockStore& store() { return *store_; }
  uint64_t capacity() const;  // addressable sectors (words 60-61, or the CHS product)

  // Removable medium: takes the medium out / puts one in (a new one reports media changed).
  void ejectMedium();
  void insertMedium();
  bool locked() const { return locked_; }
  uint8_t multipleSetting() const { return multiple_; }
  uint8_t transferMode() const override { return transferMode_; }

  // The 256 IDENTIFY DEVICE words as they stand now.
  void identify(uint16_t words[ata::kIdentifyWords]) const;
  // The sectors a read, write or verify command addresses through the current translation.
  std::optional<std::pair<uint64_t, uint64_t>> commandBlocks(uint8_t command) const override;

 protected:
  void execute(uint8_t command) override;
  void onReset() override;

 private:
  struct Run {
    uint64_t lba = 0;
    uint32_t count = 0;     // sectors asked for
    uint32_t done = 0;      // sectors moved
    uint32_t good = 0;      // sectors before the first failing one
    uint8_t error = 0;      // error at sector `lba + good`, 0 = none
    uint32_t perBlock = 1;  // sectors per DRQ block
    bool chs = false;       // addressing of the command, for the registers written back
  };
  bool decodeAddress(Run& run) const;
  void setAddress(uint64_t lba, bool chs);
  bool mediumReady(bool write);
  void fail(uint8_t error);
  Run plan(uint64_t lba, uint32_t count) const;
  // Decodes the address and checks the medium; false when the command was answered already.
  bool prepare(bool write, Run& run);
  void transfer(bool write, uint32_t perBlock, bool dma);
  void startRead(Run run, bool dma);
  void readBlock(Run run);
  void startWrite(Run run, bool dma);
  void writeBlock(Run run);
  // Points the data-out phase of sectors [first, first + n) of the run at the medium itself
  // when they are all good and the store holds them in memory; false: the device buffer.
  bool sinkIntoMedium(const Run& run, uint32_t first, uint32_t n);
  bool commit(Run& run, uint32_t first, uint32_t n);
  void finishRun(const Run& run, bool interrupt);
  void verify();
  void setFeatures();
  TransferModes modes() const;
  void powerOnTranslation();

  AtaDiskConfig config_;
  std::unique_ptr<BlockStore> store_;
  uint16_t curHeads_ = 0;
  uint16_t curSectors_ = 0;
  uint8_t multiple_ = 0;
  uint8_t transferMode_ = ata::kModePioDefault;
  bool locked_ = false;
};

}  // namespace pellix::sim
