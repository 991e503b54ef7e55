// An ATAPI tape drive: a sequential-access device (SSC command set as ATAPI tape drives
// implement it) with fixed-length blocks and filemarks on a medium held in memory. READ(6) and
// WRITE(6) move fixed blocks; REWIND, SPACE (blocks, filemarks, end of data), WRITE FILEMARKS,
// ERASE, LOAD UNLOAD and LOCATE report their status at once and then position the tape, and
// the drive keeps DSC clear until the tape has reached its place (a command that arrives in the
// meantime waits, busy). Reading over a filemark or to the end of the recorded data ends with
// the filemark or end-of-data sense.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/hw/atapi_device.h"

namespace pellix::sim {

struct AtapiTapeConfig {
  AtapiConfig atapi = defaults();
  uint32_t blockBytes = 512;        // fixed block length
  uint64_t capacityBlocks = 65536;  // blocks and filemarks the medium holds
  Micros positioning = 200'000;     // how long a positioning command moves the tape

  static AtapiConfig defaults() {
    AtapiConfig c;
    c.deviceType = scsi::kTypeSequentialAccess;
    c.model = "PELLIX SIMULATED TAPE";
    c.product = "SIM TAPE";
    c.dma = false;
    c.singleWordDmaModes = 0;
    c.multiwordDmaModes = 0;
    return c;
  }
};

class AtapiTape : public AtapiDevice {
 public:
  explicit AtapiTape(AtapiTapeConfig config = {});
  ~AtapiTape() override;

  // The medium: each object is a data block or a filemark, addressed by its index.
  struct Object {
    bool filemark = false;
    std::vector<uint8_t> data;
  };
  const std::vector<Object>& objects() const { return objects_; }
  void setObjects(std::vector<Object> objects) { objects_ = std::move(objects); }
  uint64_t position() const { return position_; }
  bool positioning() const { return moving_ != 0; }
  bool loaded() const { return loaded_; }

 protected:
  void packet(const uint8_t* cdb) override;
  bool mediumPresent() const override { return loaded_ && !faults().noMedium; }
  void loadEject(bool load) override;
  void onReset() override;

 private:
  void run(const std::vector<uint8_t>& cdb);
  // Starts moving the tape to `target`; the command completes now with `result`, DSC later.
  void move(uint64_t target, const Sense& result);
  void read(const uint8_t* cdb);
  void write(const uint8_t* cdb);
  void writeFilemarks(uint32_t count);
  void space(uint8_t code, int32_t count);
  void readPosition();
  void stopMoving();

  AtapiTapeConfig tape_;
  std::vector<Object> objects_;
  uint64_t position_ = 0;
  bool loaded_ = true;
  Clock::EventId moving_ = 0;
  Clock* movingClock_ = nullptr;   // the clock the motion is scheduled on
  std::vector<uint8_t> deferred_;  // command packet waiting for the tape to stop
};

}  // namespace pellix::sim
