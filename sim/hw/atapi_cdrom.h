// An ATAPI CD-ROM drive with a data disc (one mode-1 track of 2048-byte blocks) from an ISO
// image or memory. Answers the MMC-2 command set a CD-ROM driver uses: TEST UNIT READY, REQUEST
// SENSE, INQUIRY, READ CAPACITY, READ(10), READ(12), READ CD and READ CD MSF (user data, headers,
// sync and EDC/ECC fields of mode-1 sectors), READ TOC (formatted TOC and session info),
// MODE SENSE(10) / MODE SELECT(10) with the read error recovery (0x01), CD audio control (0x0E)
// and capabilities (0x2A) pages, START STOP UNIT (tray eject and load), PREVENT ALLOW MEDIUM
// REMOVAL, SEEK(10) and SCAN. A medium change raises a unit attention.
#pragma once

#include <memory>

#include "sim/hw/atapi_device.h"
#include "sim/hw/block_store.h"

namespace pellix::sim {

class AtapiCdrom : public AtapiDevice {
 public:
  static constexpr uint32_t kBlockBytes = 2048;

  // A null image is an empty tray.
  AtapiCdrom(AtapiConfig config, std::unique_ptr<BlockStore> image);
  explicit AtapiCdrom(std::unique_ptr<BlockStore> image)
      : AtapiCdrom(AtapiConfig{}, std::move(image)) {}

  // Puts a disc in the tray (the host sees a unit attention), or takes it out.
  void insertDisc(std::unique_ptr<BlockStore> image);
  void removeDisc();
  bool trayOpen() const { return trayOpen_; }
  uint32_t blocks() const;  // blocks on the disc, 0 without one
  BlockStore* image() { return image_.get(); }

 protected:
  void packet(const uint8_t* cdb) override;
  bool mediumPresent() const override;
  void loadEject(bool load) override;
  uint8_t mediumType() const override;

 private:
  // Checks a block range for a read: answers CHECK CONDITION and returns false when it is bad.
  bool rangeValid(uint64_t lba, uint64_t count);
  void read(uint32_t lba, uint32_t count);
  void readCd(uint32_t lba, uint32_t count, uint8_t sectorType, uint8_t fields, uint8_t sub);
  // Reads `count` blocks into `out` (one per `stride` bytes at offset `at`), up to the first bad
  // one; returns the blocks read and sets `failure` when one failed.
  uint32_t readBlocks(uint32_t lba, uint32_t count, std::vector<uint8_t>& out, size_t stride,
                      size_t at, Sense& failure);
  void readToc(const uint8_t* cdb);
  void readCapacity();
  void seek(uint64_t lba);

  std::unique_ptr<BlockStore> image_;
  bool trayOpen_ = false;
};

}  // namespace pellix::sim
