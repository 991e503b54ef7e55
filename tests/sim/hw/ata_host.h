// A host's view of one ATA channel for the device-model tests: register sequences as a driver
// would issue them, and waits that let virtual time run to the device's next step.
#pragma once

#include <algorithm>
#include <cstddef>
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

  // One command through the PACKET protocol, as a driver runs it by interrupts: the packet on
  // the first DRQ, then each data block as the device's byte count announces it, until the
  // status phase. With `dma` the data moves through dmaRead/dmaWrite instead.
  struct PacketResult {
    bool reachedStatus = false;
    uint8_t status = 0;
    uint8_t error = 0;
    uint8_t reason = 0;
    std::vector<uint8_t> data;   // data received
    std::vector<size_t> blocks;  // byte count of each PIO data block
    uint64_t interrupts = 0;     // INTRQ rising edges from the packet on
  };
  PacketResult packet(int device, const std::vector<uint8_t>& cdb, uint16_t limit,
                      const std::vector<uint8_t>& out = {}, bool dma = false) {
    PacketResult r;
    select(device);
    channel.writeRegister(AtaRegister::ErrorFeatures, dma ? ata::kPacketDma : 0);
    channel.writeRegister(AtaRegister::LbaMid, static_cast<uint8_t>(limit));
    channel.writeRegister(AtaRegister::LbaHigh, static_cast<uint8_t>(limit >> 8));
    command(ata::kCmdPacket);
    if (!waitNotBusy() || !(altStatus() & ata::kStatusDrq) ||
        (reg(AtaRegister::SectorCount) & 0x03) != ata::kReasonCoD) {
      r.status = altStatus();
      return r;
    }
    status();
    uint64_t edges = channel.interrupt().risingEdges();
    std::vector<uint8_t> bytes(cdb);
    bytes.resize(12, 0);
    channel.writeData(bytes.data(), bytes.size());
    size_t sent = 0;
    for (int guard = 0; guard < 100000; ++guard) {
      if (!waitNotBusy()) {
        break;
      }
      if (dma && channel.dmaRequest()) {
        uint8_t chunk[4096];
        if (altStatus() & ata::kStatusDrq && (reg(AtaRegister::SectorCount) & ata::kReasonIo)) {
          size_t n = channel.dmaRead(chunk, sizeof chunk);
          r.data.insert(r.data.end(), chunk, chunk + n);
        } else {
          size_t n = std::min(sizeof chunk, out.size() - std::min(sent, out.size()));
          std::copy(out.begin() + static_cast<std::ptrdiff_t>(sent),
                    out.begin() + static_cast<std::ptrdiff_t>(sent + n), chunk);
          size_t moved = channel.dmaWrite(chunk, n == 0 ? 0 : n);
          sent += moved;
          if (moved == 0) {
            break;
          }
        }
        continue;
      }
      uint8_t reason = reg(AtaRegister::SectorCount) & 0x03;
      uint8_t st = status();
      if (!(st & ata::kStatusDrq)) {
        r.reachedStatus = true;
        r.status = st;
        r.reason = reason;
        r.error = error();
        break;
      }
      size_t n = static_cast<size_t>(reg(AtaRegister::LbaHigh)) << 8 | reg(AtaRegister::LbaMid);
      r.blocks.push_back(n);
      size_t padded = n + (n & 1);
      if (reason == ata::kReasonIo) {
        auto b = readData(padded);
        r.data.insert(r.data.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
      } else if (reason == 0) {
        std::vector<uint8_t> b(padded, 0);
        for (size_t i = 0; i < n && sent + i < out.size(); ++i) {
          b[i] = out[sent + i];
        }
        sent += n;
        writeData(b);
      } else {
        break;
      }
    }
    r.interrupts = channel.interrupt().risingEdges() - edges;
    return r;
  }

  uint16_t word(const std::vector<uint8_t>& block, size_t n) {
    return static_cast<uint16_t>(block[2 * n] | block[2 * n + 1] << 8);
  }
};

}  // namespace pellix::sim::testing
