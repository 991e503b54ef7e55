// The channel with its two positions: selection, empty-position wiring, device 1 answering for
// an absent device 0, Status and Alternate Status, nIEN and INTRQ, software reset with the
// signatures, and the data register forms.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "sim/hw/ata_disk.h"
#include "sim/hw/atapi_cdrom.h"
#include "tests/sim/hw/ata_host.h"

namespace pellix::sim {
namespace {

using namespace ata;
using testing::AtaHost;

AtaDiskConfig smallDisk() {
  AtaDiskConfig c;
  c.cylinders = 2;
  c.heads = 4;
  c.sectorsPerTrack = 16;
  return c;
}

struct WiringCase {
  EmptyPosition wiring;
  uint8_t value;
};

class EmptyPositionTest : public ::testing::TestWithParam<WiringCase> {};

TEST_P(EmptyPositionTest, EveryRegisterOfAnEmptyPositionReadsTheWiring) {
  AtaHost host;
  host.channel.setEmptyPosition(GetParam().wiring);
  host.channel.attach(0, std::make_unique<AtaDisk>(smallDisk()));
  ASSERT_TRUE(host.waitNotBusy());
  host.select(1);
  for (auto r : {AtaRegister::ErrorFeatures, AtaRegister::SectorCount, AtaRegister::LbaLow,
                 AtaRegister::LbaMid, AtaRegister::LbaHigh, AtaRegister::Device,
                 AtaRegister::StatusCommand}) {
    EXPECT_EQ(host.reg(r), GetParam().value) << int(r);
  }
  EXPECT_EQ(host.altStatus(), GetParam().value);
  uint16_t expected = static_cast<uint16_t>(GetParam().value * 0x101);
  EXPECT_EQ(host.channel.readData16(), expected);
  EXPECT_FALSE(host.channel.dmaRequest());
  // Device 0 still answers when selected again.
  host.select(0);
  EXPECT_EQ(host.altStatus(), kStatusDrdy | kStatusDsc);
}

INSTANTIATE_TEST_SUITE_P(Wirings, EmptyPositionTest,
                         ::testing::Values(WiringCase{EmptyPosition::Floating, 0xFF},
                                           WiringCase{EmptyPosition::PulledDown, 0x00}));

TEST_P(EmptyPositionTest, AChannelWithoutDevicesReadsTheWiringAtBothPositions) {
  AtaHost host;
  host.channel.setEmptyPosition(GetParam().wiring);
  for (int position : {0, 1}) {
    host.select(position);
    host.channel.writeRegister(AtaRegister::LbaLow, 0x5A);
    EXPECT_EQ(host.reg(AtaRegister::LbaLow), GetParam().value) << position;
    EXPECT_EQ(host.reg(AtaRegister::Device), GetParam().value) << position;
    EXPECT_EQ(host.status(), GetParam().value) << position;
    EXPECT_EQ(host.altStatus(), GetParam().value) << position;
  }
}

// Device 1 alone on the channel answers for the absent device 0 while device 0 is selected:
// Status and Alternate Status 00h, the other registers as the host wrote them; it takes no
// command and no data for device 0, and keeps its own interrupt request for when it is
// selected. The data lines stay undriven, whatever the wiring.
TEST_P(EmptyPositionTest, DeviceOneAloneAnswersForTheAbsentDeviceZero) {
  AtaHost host;
  host.channel.setEmptyPosition(GetParam().wiring);
  host.channel.attach(1, std::make_unique<AtaDisk>(smallDisk()));
  host.settle();  // the power-on reset, which ends with device 0 selected
  host.select(1);
  host.command(kCmdSetMultipleMode);  // Sector Count 1 from the signature: a valid size
  ASSERT_TRUE(host.waitNotBusy());
  ASSERT_TRUE(host.channel.interrupt().level());

  host.load(testing::TaskFile{.features = 0x11,
                              .count = 0x22,
                              .sector = 0x33,
                              .cylLow = 0x44,
                              .cylHigh = 0x55,
                              .device = 0xA0});
  EXPECT_EQ(host.channel.selected(), 0);
  EXPECT_EQ(host.altStatus(), 0x00);
  EXPECT_EQ(host.status(), 0x00);
  EXPECT_EQ(host.reg(AtaRegister::SectorCount), 0x22);
  EXPECT_EQ(host.reg(AtaRegister::LbaLow), 0x33);
  EXPECT_EQ(host.reg(AtaRegister::LbaMid), 0x44);
  EXPECT_EQ(host.reg(AtaRegister::LbaHigh), 0x55);
  EXPECT_EQ(host.reg(AtaRegister::Device), 0xA0);  // a register check of device 0 passes
  EXPECT_EQ(host.error(), 0x00);                   // device 1's: its last command went well
  EXPECT_FALSE(host.channel.interrupt().level()) << "INTRQ is the selected device's";

  const uint64_t edges = host.channel.interrupt().risingEdges();
  host.command(kCmdIdentifyDevice);  // for device 0: device 1 does not take it
  host.settle();
  EXPECT_EQ(host.altStatus(), 0x00);
  uint16_t expected = static_cast<uint16_t>(GetParam().value * 0x101);
  EXPECT_EQ(host.channel.readData16(), expected);
  EXPECT_FALSE(host.channel.dmaRequest());

  host.select(1);
  EXPECT_EQ(host.altStatus(), kStatusDrdy | kStatusDsc) << "no DRQ: the command was not its";
  EXPECT_EQ(host.channel.interrupt().risingEdges(), edges + 1) << "its old request, again";
  EXPECT_EQ(host.status(), kStatusDrdy | kStatusDsc);
  EXPECT_FALSE(host.channel.interrupt().level());
}

// A software reset selects device 0: on a channel with device 1 alone the host then reads 00h
// at once, while device 1 is still busy with its reset.
TEST(AtaChannel, AfterAResetDeviceOneAloneAnswersAtOnceForDeviceZero) {
  AtaHost host;
  host.channel.attach(1, std::make_unique<AtaDisk>(smallDisk()));
  host.settle();
  host.select(1);
  host.control(0x0C);
  host.control(0x08);
  EXPECT_EQ(host.channel.selected(), 0);
  EXPECT_EQ(host.altStatus(), 0x00);
  host.select(1);
  EXPECT_TRUE(host.altStatus() & kStatusBsy);
  ASSERT_TRUE(host.waitNotBusy());
  EXPECT_EQ(host.altStatus(), kStatusDrdy | kStatusDsc);
}

TEST(AtaChannel, CommandBlockWritesReachBothDevicesAndReadsComeFromTheSelectedOne) {
  AtaHost host;
  host.channel.attach(0, std::make_unique<AtaDisk>(smallDisk()));
  host.channel.attach(1, std::make_unique<AtapiCdrom>(nullptr));
  ASSERT_TRUE(host.waitNotBusy());
  host.select(1);
  ASSERT_TRUE(host.waitNotBusy());
  host.channel.writeRegister(AtaRegister::LbaLow, 0x5A);
  EXPECT_EQ(host.reg(AtaRegister::LbaLow), 0x5A);
  EXPECT_EQ(host.altStatus(), 0x00);  // the packet device, DRDY clear after reset
  host.select(0);
  EXPECT_EQ(host.reg(AtaRegister::LbaLow), 0x5A);  // the disk latched it too
  EXPECT_EQ(host.altStatus(), kStatusDrdy | kStatusDsc);
  EXPECT_EQ(host.reg(AtaRegister::Device), 0xA0);
  EXPECT_EQ(host.channel.selected(), 0);
  // A command is taken only by the selected device.
  host.command(kCmdIdentifyDevice);
  ASSERT_TRUE(host.waitNotBusy());
  EXPECT_EQ(host.altStatus() & kStatusDrq, kStatusDrq);
  host.select(1);
  EXPECT_EQ(host.altStatus() & kStatusDrq, 0);
}

TEST(AtaChannel, StatusReadClearsTheInterruptAlternateStatusDoesNot) {
  AtaHost host;
  host.channel.attach(0, std::make_unique<AtaDisk>(smallDisk()));
  ASSERT_TRUE(host.waitNotBusy());
  host.command(kCmdSetMultipleMode);  // Sector Count 1 from the signature: a valid size
  ASSERT_TRUE(host.waitNotBusy());
  EXPECT_TRUE(host.channel.interrupt().level());
  host.altStatus();
  EXPECT_TRUE(host.channel.interrupt().level());
  EXPECT_EQ(host.status(), kStatusDrdy | kStatusDsc);
  EXPECT_FALSE(host.channel.interrupt().level());
  EXPECT_EQ(host.channel.interrupt().risingEdges(), 1u);
}

TEST(AtaChannel, NienHoldsTheInterruptBackUntilCleared) {
  AtaHost host;
  host.channel.attach(0, std::make_unique<AtaDisk>(smallDisk()));
  ASSERT_TRUE(host.waitNotBusy());
  host.control(0x0A);
  host.command(kCmdSetMultipleMode);
  ASSERT_TRUE(host.waitNotBusy());
  EXPECT_FALSE(host.channel.interrupt().level());
  host.control(0x08);  // the request is still pending in the device
  EXPECT_TRUE(host.channel.interrupt().level());
  host.status();
  EXPECT_FALSE(host.channel.interrupt().level());
}

TEST(AtaChannel, OnlyTheSelectedDeviceDrivesIntrq) {
  AtaHost host;
  host.channel.attach(0, std::make_unique<AtaDisk>(smallDisk()));
  host.channel.attach(1, std::make_unique<AtaDisk>(smallDisk()));
  host.settle();  // both power-on resets
  host.select(1);
  host.command(kCmdSetMultipleMode);
  ASSERT_TRUE(host.waitNotBusy());
  EXPECT_TRUE(host.channel.interrupt().level());
  host.select(0);
  EXPECT_FALSE(host.channel.interrupt().level());
  host.select(1);
  EXPECT_TRUE(host.channel.interrupt().level());
}

TEST(AtaChannel, SoftwareResetBusiesBothDevicesThenShowsTheirSignatures) {
  AtaHost host;
  host.channel.attach(0, std::make_unique<AtaDisk>(smallDisk()));
  host.channel.attach(1, std::make_unique<AtapiCdrom>(nullptr));
  ASSERT_TRUE(host.waitNotBusy());
  host.select(1);
  host.channel.writeRegister(AtaRegister::LbaMid, 0x77);
  host.control(0x0C);
  EXPECT_EQ(host.channel.selected(), 0);
  host.clock.advance(50'000);
  EXPECT_TRUE(host.altStatus() & kStatusBsy);  // held while SRST is asserted
  host.control(0x08);
  EXPECT_TRUE(host.altStatus() & kStatusBsy);
  ASSERT_TRUE(host.waitNotBusy());
  struct Expect {
    int device;
    uint8_t low, high, status;
  };
  for (auto e : {Expect{0, 0x00, 0x00, 0x50}, Expect{1, 0x14, 0xEB, 0x00}}) {
    host.select(e.device);
    ASSERT_TRUE(host.waitNotBusy());
    EXPECT_EQ(host.reg(AtaRegister::SectorCount), 0x01) << e.device;
    EXPECT_EQ(host.reg(AtaRegister::LbaLow), 0x01) << e.device;
    EXPECT_EQ(host.reg(AtaRegister::LbaMid), e.low) << e.device;
    EXPECT_EQ(host.reg(AtaRegister::LbaHigh), e.high) << e.device;
    EXPECT_EQ(host.error(), kDiagnosticPassed) << e.device;
    EXPECT_EQ(host.altStatus(), e.status) << e.device;
  }
  EXPECT_FALSE(host.channel.interrupt().level());  // a software reset raises no interrupt
}

TEST(AtaChannel, ResetAbortsACommandInItsDataPhase) {
  AtaHost host;
  host.channel.attach(0, std::make_unique<AtaDisk>(smallDisk()));
  ASSERT_TRUE(host.waitNotBusy());
  host.command(AtaHost::lba(0, 4), kCmdReadSectors);
  ASSERT_TRUE(host.waitNotBusy());
  ASSERT_TRUE(host.altStatus() & kStatusDrq);
  host.control(0x0C);
  host.control(0x08);
  ASSERT_TRUE(host.waitNotBusy());
  EXPECT_EQ(host.altStatus(), kStatusDrdy | kStatusDsc);
  EXPECT_EQ(host.channel.readData16(), 0xFFFF);  // nothing left to read
}

TEST(AtaChannel, ExecuteDeviceDiagnosticResetsBothAndInterruptsFromDevice0) {
  AtaHost host;
  host.channel.attach(0, std::make_unique<AtaDisk>(smallDisk()));
  host.channel.attach(1, std::make_unique<AtapiCdrom>(nullptr));
  ASSERT_TRUE(host.waitNotBusy());
  host.select(1);
  host.command(kCmdExecuteDeviceDiagnostic);
  EXPECT_EQ(host.channel.selected(), 0);
  host.settle();
  EXPECT_TRUE(host.channel.interrupt().level());
  EXPECT_EQ(host.reg(AtaRegister::Device), 0x00);
  EXPECT_EQ(host.error(), kDiagnosticPassed);
  host.select(1);
  EXPECT_EQ(host.reg(AtaRegister::LbaHigh), 0xEB);
}

// A device busy with a command does not take EXECUTE DEVICE DIAGNOSTIC written over it: its
// command goes on, and device 1 alone stays selected.
TEST(AtaChannel, ExecuteDeviceDiagnosticIsNotTakenByABusyDevice) {
  AtaHost host;
  host.channel.attach(1, std::make_unique<AtaDisk>(smallDisk()));
  host.settle();
  host.command(testing::AtaHost::lba(0, 1, 1), kCmdIdentifyDevice);
  ASSERT_TRUE(host.altStatus() & kStatusBsy);
  host.command(kCmdExecuteDeviceDiagnostic);
  EXPECT_EQ(host.channel.selected(), 1);
  ASSERT_TRUE(host.waitNotBusy());
  ASSERT_EQ(host.status() & (kStatusDrq | kStatusErr), kStatusDrq) << "IDENTIFY goes on";
  const std::vector<uint8_t> id = host.readData(512);
  EXPECT_EQ(host.word(id, 3), 4);  // heads: the disk's identify data
  host.settle();
  EXPECT_EQ(host.altStatus(), kStatusDrdy | kStatusDsc);
  EXPECT_EQ(host.reg(AtaRegister::LbaLow), 0x00) << "no signature posted";
}

TEST(AtaChannel, DataRegisterFormsMoveTheSameWords) {
  auto image = std::make_unique<MemoryStore>(uint64_t{2 * 4 * 16 * 512});
  auto* store = image.get();
  auto disk = std::make_unique<AtaDisk>(smallDisk(), std::move(image));
  for (size_t i = 0; i < 1024; ++i) {
    store->data()[i] = static_cast<uint8_t>(i * 3 + 1);
  }
  AtaHost host;
  host.channel.attach(0, std::move(disk));
  ASSERT_TRUE(host.waitNotBusy());
  host.command(AtaHost::lba(0, 1), kCmdReadSectors);
  ASSERT_TRUE(host.waitNotBusy());
  uint16_t w = host.channel.readData16();
  uint32_t d = host.channel.readData32();
  EXPECT_EQ(w, store->data()[0] | store->data()[1] << 8);
  EXPECT_EQ(d, uint32_t{store->data()[2]} | uint32_t{store->data()[3]} << 8 |
                   uint32_t{store->data()[4]} << 16 | uint32_t{store->data()[5]} << 24);
  auto rest = host.readData(506);
  EXPECT_EQ(0, std::memcmp(rest.data(), store->data() + 6, 506));
  EXPECT_EQ(host.altStatus(), kStatusDrdy | kStatusDsc);

  // With no latency between blocks one block call reads across DRQ blocks.
  host.channel.device(0)->timing().block = 0;
  host.command(AtaHost::lba(0, 2), kCmdReadSectors);
  ASSERT_TRUE(host.waitNotBusy());
  auto both = host.readData(1024);
  EXPECT_EQ(0, std::memcmp(both.data(), store->data(), 1024));

  // Writes through the 32-bit form land in order.
  host.command(AtaHost::lba(1, 1), kCmdWriteSectors);
  ASSERT_TRUE(host.waitNotBusy());
  for (uint32_t i = 0; i < 128; ++i) {
    host.channel.writeData32(0x01020304u * i);
  }
  ASSERT_TRUE(host.waitNotBusy());
  EXPECT_EQ(store->data()[512 + 4 * 5], uint8_t(0x04 * 5));
  EXPECT_EQ(store->data()[512 + 4 * 5 + 3], uint8_t(0x01 * 5));
}

TEST(AtaChannel, DetachingADeviceLeavesTheWiring) {
  AtaHost host;
  host.channel.attach(0, std::make_unique<AtaDisk>(smallDisk()));
  host.command(kCmdIdentifyDevice);  // pending events of the device are dropped with it
  host.channel.attach(0, nullptr);
  host.settle();
  EXPECT_EQ(host.altStatus(), 0xFF);
  EXPECT_EQ(host.channel.device(0), nullptr);
}

}  // namespace
}  // namespace pellix::sim
