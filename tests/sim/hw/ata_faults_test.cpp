// Faults injected into the device models, each seen from the host's side of the channel.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "sim/hw/ata_disk.h"
#include "sim/hw/atapi_cdrom.h"
#include "tests/sim/hw/ata_host.h"

namespace pellix::sim {
namespace {

using namespace ata;
using testing::AtaHost;
using testing::TaskFile;
using Kind = BadBlockRange::Kind;

// Switches faults on in a disk or CD-ROM model and checks what a driver would read back through
// the channel: status, error, registers, interrupt line and data. Each fixture attaches one device
// as device 0 and keeps a raw pointer to it, since the owning pointer moves into the channel, so a
// test can change faults() between commands. Commands go through AtaHost, whose waits run a
// virtual clock, not real time. The disk holds 4 * 16 * 16 = 1024 sectors, and `image` points
// straight into its store, so tests can compare transfers with the medium and see which sectors a
// write reached.
class DiskFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    AtaDiskConfig config;
    config.cylinders = 4;
    config.heads = 16;
    config.sectorsPerTrack = 16;
    config.removable = true;
    auto medium = std::make_unique<MemoryStore>(uint64_t{1024 * 512});
    auto* store = medium.get();
    auto d = std::make_unique<AtaDisk>(config, std::move(medium));
    disk = d.get();
    for (size_t i = 0; i < 1024 * 512; ++i) {
      // Byte 0 of sector n holds n modulo 256: sector 52 starts with 0x34, sector 202 with 0xCA.
      // The write tests need these to differ from their fill bytes 0xA5 and 0x5A.
      store->data()[i] = static_cast<uint8_t>(i / 512 + i);
    }
    image = store->data();
    host.channel.attach(0, std::move(d));
    ASSERT_TRUE(host.waitNotBusy());
  }
  AtaHost host;
  AtaDisk* disk = nullptr;
  uint8_t* image = nullptr;
};

TEST_F(DiskFaults, BadSectorsEndAPioReadAtTheFailingSector) {
  struct Case {
    Kind kind;
    uint8_t error;
    uint8_t multiple;
    size_t sectorsDelivered;  // whole blocks before the failing sector
  };
  // The bad range starts at 105 and the read covers 100..109. Sector by sector, 100..104 arrive:
  // five. In blocks of four, 100..103 arrive, but the next block, 104..107, holds the bad sector
  // and is withheld whole, good sector 104 included: four.
  const Case cases[] = {{Kind::Uncorrectable, kErrorUnc, 0, 5},
                        {Kind::IdNotFound, kErrorIdnf, 0, 5},
                        {Kind::Uncorrectable, kErrorUnc, 4, 4}};
  for (const auto& c : cases) {
    disk->faults().badBlocks = {{105, 3, c.kind}};
    TaskFile tf;
    tf.count = c.multiple;
    if (c.multiple) {
      host.command(tf, kCmdSetMultipleMode);
      ASSERT_TRUE(host.waitNotBusy());
    }
    host.command(AtaHost::lba(100, 10), c.multiple ? kCmdReadMultiple : kCmdReadSectors);
    std::vector<uint8_t> got;
    uint8_t st = 0;
    // One block is taken per DRQ, and the first status without DRQ ends the command. Ten sectors
    // need at most ten blocks, so the bound of 20 stops the test if DRQ never drops.
    for (int guard = 0; guard < 20; ++guard) {
      ASSERT_TRUE(host.waitNotBusy());
      st = host.status();
      if (!(st & kStatusDrq)) {
        break;
      }
      size_t block = c.multiple ? c.multiple * 512u : 512u;
      auto b = host.readData(block);
      got.insert(got.end(), b.begin(), b.end());
    }
    EXPECT_EQ(st & kStatusErr, kStatusErr);
    EXPECT_EQ(host.error(), c.error);
    EXPECT_EQ(got.size(), c.sectorsDelivered * 512);
    EXPECT_EQ(0, std::memcmp(got.data(), image + 100 * 512, got.size()));
    EXPECT_EQ(host.reg(AtaRegister::LbaLow), 105);
    // Counted from the failing sector, not from what was delivered: 105..109 are five sectors, in
    // the READ MULTIPLE case too.
    EXPECT_EQ(host.reg(AtaRegister::SectorCount), 5);  // sectors not done
  }
}

TEST_F(DiskFaults, BadSectorsInDmaAndWrites) {
  disk->faults().badBlocks = {{52, 1, Kind::Uncorrectable}};
  host.command(AtaHost::lba(50, 4), kCmdReadDma);
  ASSERT_TRUE(host.waitNotBusy());
  std::vector<uint8_t> got(4 * 512);
  // The transfer stops short: sectors 50 and 51 come through, 1024 of the 2048 bytes asked for.
  EXPECT_EQ(host.channel.dmaRead(got.data(), got.size()), 2u * 512);
  ASSERT_TRUE(host.waitNotBusy());
  EXPECT_FALSE(host.channel.dmaRequest());
  EXPECT_EQ(host.status() & kStatusErr, kStatusErr);
  EXPECT_EQ(host.error(), kErrorUnc);

  std::vector<uint8_t> data(4 * 512, 0xA5);
  host.command(AtaHost::lba(50, 4), kCmdWriteDma);
  ASSERT_TRUE(host.waitNotBusy());
  // Unlike the read, the write takes all 2048 bytes and reports the error afterwards, so the byte
  // count says nothing about what was stored.
  EXPECT_EQ(host.channel.dmaWrite(data.data(), data.size()), data.size());
  ASSERT_TRUE(host.waitNotBusy());
  EXPECT_EQ(host.status() & kStatusErr, kStatusErr);
  EXPECT_EQ(image[50 * 512], 0xA5);  // the sectors before the bad one were written
  EXPECT_EQ(image[51 * 512 + 511], 0xA5);
  EXPECT_NE(image[52 * 512], 0xA5);
  // Sector 53 is good but comes after the failing one, so it must stay untouched as well.
  EXPECT_NE(image[53 * 512], 0xA5);
}

TEST_F(DiskFaults, BadSectorEndsAPioWriteAfterItsBlock) {
  disk->faults().badBlocks = {{202, 1, Kind::IdNotFound}};
  std::vector<uint8_t> data(512, 0x5A);
  host.command(AtaHost::lba(200, 4), kCmdWriteSectors);
  int blocks = 0;
  // The bound is above the four sectors asked for, so a device that kept asking for data would
  // give a wrong count instead of a hang.
  for (; blocks < 8; ++blocks) {
    ASSERT_TRUE(host.waitNotBusy());
    if (!(host.status() & kStatusDrq)) {
      break;
    }
    host.writeData(data);
  }
  EXPECT_EQ(blocks, 3);  // the block of the bad sector is taken, then the error comes
  EXPECT_EQ(host.altStatus() & kStatusErr, kStatusErr);
  EXPECT_EQ(host.error(), kErrorIdnf);
  EXPECT_EQ(host.reg(AtaRegister::LbaLow), 202);
  EXPECT_EQ(image[201 * 512], 0x5A);
  EXPECT_NE(image[202 * 512], 0x5A);
}

TEST_F(DiskFaults, AbortedCommandsByOpcode) {
  disk->faults().abortCommands = {kCmdSetMultipleMode, kCmdReadSectors};
  for (uint8_t cmd : {kCmdSetMultipleMode, kCmdReadSectors}) {
    host.command(AtaHost::lba(0, 1), cmd);
    ASSERT_TRUE(host.waitNotBusy());
    // Compared whole, not masked: an aborted command must leave neither BSY nor DRQ behind.
    EXPECT_EQ(host.status(), kStatusDrdy | kStatusDsc | kStatusErr);
    EXPECT_EQ(host.error(), kErrorAbrt);
  }
  host.command(AtaHost::lba(0, 1), kCmdReadDma);  // not listed: runs
  ASSERT_TRUE(host.waitNotBusy());
  EXPECT_TRUE(host.channel.dmaRequest());
}

// The faults that change what the host sees of the status and the data phase.
struct StatusFault {
  // Becomes the suffix of the gtest test name, so it must be unique in the table and hold no
  // spaces or punctuation.
  const char* name;
  std::function<void(AtaFaults&)> inject;
  uint8_t command;
  bool settles;    // BSY clears
  bool drq;        // DRQ seen
  bool interrupt;  // INTRQ seen
};

// Adds the parameter to the disk fixture; gtest builds a new fixture for each row, so a fault from
// one row cannot reach the next.
class DiskStatusFaults : public DiskFaults, public ::testing::WithParamInterface<StatusFault> {};

TEST_P(DiskStatusFaults, HostSeesTheFault) {
  const auto& f = GetParam();
  f.inject(disk->faults());
  host.command(AtaHost::lba(0, 1), f.command);
  bool settled = host.waitNotBusy(5'000'000);
  EXPECT_EQ(settled, f.settles);
  // Read through Alternate Status, because reading the Status register would clear INTRQ before
  // the next check looks at it.
  EXPECT_EQ((host.altStatus() & kStatusDrq) != 0, f.drq);
  EXPECT_EQ(host.channel.interrupt().level(), f.interrupt);
}

// The "none" row is the baseline that shows a plain read giving DRQ and INTRQ. DrqStuck uses SET
// MULTIPLE MODE, a command without a data phase, so the DRQ seen there can come from the fault
// alone.
INSTANTIATE_TEST_SUITE_P(
    Faults, DiskStatusFaults,
    ::testing::Values(StatusFault{"none", [](AtaFaults&) {}, kCmdReadSectors, true, true, true},
                      StatusFault{"StayBusy", [](AtaFaults& f) { f.stayBusy = true; },
                                  kCmdReadSectors, false, false, false},
                      StatusFault{"WriteNeverDrq", [](AtaFaults& f) { f.writeNeverDrq = true; },
                                  kCmdWriteSectors, true, false, false},
                      StatusFault{"WriteNeverDrqDma", [](AtaFaults& f) { f.writeNeverDrq = true; },
                                  kCmdWriteDma, true, false, false},
                      StatusFault{"DrqStuck", [](AtaFaults& f) { f.drqStuck = true; },
                                  kCmdSetMultipleMode, true, true, true},
                      StatusFault{"NoInterrupt", [](AtaFaults& f) { f.noInterrupt = true; },
                                  kCmdReadSectors, true, true, false},
                      StatusFault{"IdentifyNeverDrq",
                                  [](AtaFaults& f) { f.identifyNeverDrq = true; },
                                  kCmdIdentifyDevice, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DiskFaults, StuckDrqKeepsAskingAfterTheDataIsGone) {
  disk->faults().drqStuck = true;
  host.command(AtaHost::lba(0, 1), kCmdReadSectors);
  ASSERT_TRUE(host.waitNotBusy());
  auto block = host.readData(512);
  EXPECT_EQ(0, std::memcmp(block.data(), image, 512));
  // The command's single sector has been read by now, so this DRQ is the fault's.
  EXPECT_TRUE(host.altStatus() & kStatusDrq);
  EXPECT_EQ(host.channel.readData16(), 0xFFFF);  // nobody drives the data lines
  // The fault lies over the real state: once it is off, the status is idle at once, with no clock
  // time in between.
  disk->faults().drqStuck = false;
  EXPECT_EQ(host.altStatus(), kStatusDrdy | kStatusDsc);
}

TEST_F(DiskFaults, StayBusyUntilTheFaultIsLifted) {
  disk->faults().stayBusy = true;
  // Sets and then clears SRST (bit 2) in Device Control, which is a software reset of the channel.
  host.control(0x0C);
  host.control(0x08);
  EXPECT_FALSE(host.waitNotBusy(10'000'000));  // even a reset does not help
  // waitNotBusy moves the clock to its deadline before giving up, so the end time is the
  // 10,000,000 of the bound plus the 2000 already on the clock when the wait began.
  EXPECT_EQ(host.clock.now(), 10'000'000u + 2000u);
  disk->faults().stayBusy = false;
  EXPECT_EQ(host.altStatus(), kStatusDrdy | kStatusDsc);
}

// A busy device that drives its status onto every command-block register, as some devices do
// while BSY is set: a driver that reads back Device/Head then sees 0x80, not what it wrote.
TEST_F(DiskFaults, BusyShowsStatusOnEveryRegister) {
  disk->faults().busyShowsStatus = true;
  host.select(0);
  EXPECT_EQ(host.reg(AtaRegister::Device), 0xA0);  // not busy: the register reads back
  disk->faults().stayBusy = true;
  // No command is running; stayBusy alone sets BSY. The whole byte is kept because the registers
  // below must show exactly this value.
  const uint8_t busy = host.altStatus();
  ASSERT_EQ(busy & kStatusBsy, kStatusBsy);
  for (AtaRegister reg :
       {AtaRegister::SectorCount, AtaRegister::LbaLow, AtaRegister::LbaMid, AtaRegister::LbaHigh}) {
    EXPECT_EQ(host.reg(reg), busy) << static_cast<int>(reg);
  }
  disk->faults().stayBusy = false;
  // The status merely covered the register: the 0xA0 that select() wrote is still underneath.
  EXPECT_EQ(host.reg(AtaRegister::Device), 0xA0);
}

TEST_F(DiskFaults, IdentifyDrqLate) {
  disk->faults().identifyDelay = 300'000;
  Micros start = host.clock.now();
  host.command(kCmdIdentifyDevice);
  // Checks both sides of the limit: BSY is still set one microsecond before the delay ends and is
  // gone exactly at 300,000.
  host.clock.advance(299'999);
  EXPECT_TRUE(host.altStatus() & kStatusBsy);
  host.clock.advance(1);
  EXPECT_EQ(host.altStatus(), kStatusDrdy | kStatusDsc | kStatusDrq);
  EXPECT_EQ(host.clock.now() - start, 300'000u);
}

TEST_F(DiskFaults, NoMediumAndMediumChanged) {
  disk->faults().noMedium = true;
  host.command(AtaHost::lba(0, 1), kCmdReadSectors);
  ASSERT_TRUE(host.waitNotBusy());
  EXPECT_EQ(host.error(), kErrorNm);
  disk->faults().noMedium = false;
  disk->faults().mediumChanged = true;
  host.command(AtaHost::lba(0, 1), kCmdReadDma);
  ASSERT_TRUE(host.waitNotBusy());
  EXPECT_EQ(host.error(), kErrorMc);
  EXPECT_FALSE(host.channel.dmaRequest());
  // The test does not clear mediumChanged itself, yet the same command now runs: one failed
  // command uses the report up.
  host.command(AtaHost::lba(0, 1), kCmdReadDma);
  ASSERT_TRUE(host.waitNotBusy());
  EXPECT_TRUE(host.channel.dmaRequest());  // reported once
}

// Each block of the 100-block disc is filled with its own number.
class CdromFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<uint8_t> disc(100 * 2048);
    for (size_t i = 0; i < disc.size(); ++i) {
      disc[i] = static_cast<uint8_t>(i / 2048);
    }
    auto d = std::make_unique<AtapiCdrom>(std::make_unique<MemoryStore>(disc));
    cd = d.get();
    host.channel.attach(0, std::move(d));
    ASSERT_TRUE(host.waitNotBusy());
  }
  // Builds a READ(10) packet with the address big-endian in bytes 2..5 and the block count in
  // bytes 7..8. packet() pads the ten bytes to the twelve the device takes.
  AtaHost::PacketResult read(uint32_t lba, uint16_t count) {
    std::vector<uint8_t> c = {scsi::kRead10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    putBe32(&c[2], lba);
    putBe16(&c[7], count);
    return host.packet(0, c, 0xFFFE);
  }
  AtaHost host;
  AtapiCdrom* cd = nullptr;
};

TEST_F(CdromFaults, BadBlocksGiveMediumErrorWithTheAddress) {
  struct Case {
    Kind kind;
    uint8_t asc;
  };
  for (auto c : {Case{Kind::Uncorrectable, 0x11}, Case{Kind::IdNotFound, 0x14}}) {
    cd->faults().badBlocks = {{12, 1, c.kind}};
    auto r = read(10, 4);
    ASSERT_TRUE(r.reachedStatus);
    // Blocks 10..13 are asked for and 12 is bad, so 10 and 11 arrive, 4096 bytes. The sense key is
    // in the upper four bits of the error register.
    EXPECT_EQ(r.data.size(), 2u * 2048);  // the blocks before the bad one
    EXPECT_EQ(r.error >> 4, scsi::kMediumError);
    auto s = host.packet(0, {scsi::kRequestSense, 0, 0, 0, 18}, 0xFFFE).data;
    ASSERT_EQ(s.size(), 18u);
    // 0xF0 is fixed-format sense for a current error (0x70) with the valid bit (0x80), which says
    // that bytes 3..6 hold an address: here the bad block, not the start of the read.
    EXPECT_EQ(s[0], 0xF0);
    EXPECT_EQ(be32(&s[3]), 12u);
    EXPECT_EQ(s[12], c.asc);
  }
}

TEST_F(CdromFaults, AbortedPacketsAndCommands) {
  cd->faults().abortPackets = {scsi::kRead10};
  auto r = read(0, 1);
  EXPECT_EQ(r.error >> 4, scsi::kAbortedCommand);
  EXPECT_EQ(r.error & kErrorAbrt, kErrorAbrt);
  // abortPackets matches the opcode inside the packet, so the packet is still taken; abortCommands
  // refuses PACKET itself. No DRQ then asks for a packet, and the error register holds ABRT
  // without a sense key.
  cd->faults().abortCommands = {kCmdPacket};
  host.command(kCmdPacket);
  ASSERT_TRUE(host.waitNotBusy());
  EXPECT_EQ(host.status() & (kStatusErr | kStatusDrq), kStatusErr);
  EXPECT_EQ(host.error(), kErrorAbrt);
}

TEST_F(CdromFaults, PacketNeverRequested) {
  cd->faults().packetNeverDrq = true;
  auto r = read(0, 1);
  // packet() gives up before sending anything when DRQ is missing, so reachedStatus stays false
  // and r.status is the Alternate Status at that moment.
  EXPECT_FALSE(r.reachedStatus);
  EXPECT_EQ(r.status & (kStatusBsy | kStatusDrq), 0);
}

TEST_F(CdromFaults, NoMediumAndMediumChanged) {
  cd->faults().noMedium = true;
  EXPECT_EQ(read(0, 1).error >> 4, scsi::kNotReady);
  cd->faults().noMedium = false;
  cd->faults().mediumChanged = true;
  EXPECT_EQ(read(0, 1).error >> 4, scsi::kUnitAttention);
  // The change was reported to the read before, so this one delivers its block with no REQUEST
  // SENSE in between.
  auto r = read(0, 1);
  EXPECT_EQ(r.status & kStatusErr, 0);
  EXPECT_EQ(r.data.size(), 2048u);
}

TEST_F(CdromFaults, IdentifyPacketNeverRaisesDrq) {
  cd->faults().identifyNeverDrq = true;
  host.command(kCmdIdentifyPacketDevice);
  ASSERT_TRUE(host.waitNotBusy());
  EXPECT_EQ(host.altStatus() & kStatusDrq, 0);
  EXPECT_FALSE(host.channel.interrupt().level());
  // The device is neither busy nor asking for data, so waiting longer would bring nothing. DEVICE
  // RESET ends the command and leaves status 0x00, with DRDY clear.
  host.command(kCmdDeviceReset);  // the way out
  ASSERT_TRUE(host.waitNotBusy());
  EXPECT_EQ(host.altStatus(), 0x00);
}

}  // namespace
}  // namespace pellix::sim
