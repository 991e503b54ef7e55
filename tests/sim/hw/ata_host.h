// A host's view of one ATA channel for the device-model tests: register sequences as a driver
// would issue them, and waits that let virtual time run to the device's next step.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/hw/ata_channel.h"
#include "sim/hw/ata_registers.h"
#include "sim/hw/clock.h"

namespace pellix::sim::testing {

struct TaskFile {
  uint8_t features = 0;
  uint8_t count = 0;
  uint8_t sector = 0;
  uint8_t cylLow = 0;
  uint8_t cylHigh = 0;
  uint8_t device = 0xA0;
};

class AtaHost {
 public:
  Clock clock;
  AtaChannel channel{clock};

  uint8_t status() { return channel.readRegister(AtaRegister::StatusCommand); }
  uint8_t altStatus() { return channel.readAlternateStatus(); }
  uint8_t reg(AtaRegister r) { return channel.readRegister(r); }
  uint8_t error() { return reg(AtaRegister::ErrorFeatures); }
  void select(int device) { channel.writeRegister(AtaRegister::Device, device ? 0xB0 : 0xA0); }
  void control(uint8_t value) { channel.writeDeviceControl(value); }

  void load(const TaskFile& tf) {
    channel.writeRegister(AtaRegister::Device, tf.device);
    channel.writeRegister(AtaRegister::ErrorFeatures, tf.features);
    channel.writeRegister(AtaRegister::SectorCount, tf.count);
    channel.writeRegister(AtaRegister::LbaLow, tf.sector);
    channel.writeRegister(AtaRegister::LbaMid, tf.cylLow);
    channel.writeRegister(AtaRegister::LbaHigh, tf.cylHigh);
  }
  void command(uint8_t cmd) { channel.writeRegister(AtaRegister::StatusCommand, cmd); }
  void command(const TaskFile& tf, uint8_t cmd) {
    load(tf);
    command(cmd);
  }
  static TaskFile lba(uint32_t address, uint8_t count, int device = 0) {
    TaskFile tf;
    tf.count = count;
    tf.sector = static_cast<uint8_t>(address);
    tf.cylLow = static_cast<uint8_t>(address >> 8);
    tf.cylHigh = static_cast<uint8_t>(address >> 16);
    tf.device = static_cast<uint8_t>(0xE0 | (device ? ata::kDeviceDev : 0) | (address >> 24 & 0xF));
    return tf;
  }

  // Runs the device's scheduled steps until BSY clears (Alternate Status, INTRQ untouched).
  // False when the device stays busy with nothing more to happen, or `bound` runs out.
  bool waitNotBusy(Micros bound = 10'000'000) {
    Micros deadline = clock.now() + bound;
    while (altStatus() & ata::kStatusBsy) {
      auto next = clock.nextEventTime();
      if (!next || *next > deadline) {
        clock.advanceTo(deadline);
        return (altStatus() & ata::kStatusBsy) == 0;
      }
      clock.runNextEvent();
    }
    return true;
  }
  // Lets every scheduled step run (time moves to the last of them).
  void settle() {
    while (clock.runNextEvent()) {
    }
  }

  std::vector<uint8_t> readData(size_t bytes) {
    std::vector<uint8_t> out(bytes);
    channel.readData(out.data(), bytes);
    return out;
  }
  void writeData(const std::vector<uint8_t>& data) { channel.writeData(data.data(), data.size()); }

  uint16_t word(const std::vector<uint8_t>& block, size_t n) {
    return static_cast<uint16_t>(block[2 * n] | block[2 * n + 1] << 8);
  }
};

}  // namespace pellix::sim::testing
