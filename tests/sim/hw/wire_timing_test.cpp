// Virtual time of data on the wire: the processor is held for its data-port cycles at the
// cycle of the device's timing byte (CardBus) or the fixed cycle of the 16-bit card; the
// engine's DMA runs no faster than the DMA mode the device accepted.
#include <gtest/gtest.h>

#include <vector>

#include "tests/sim/hw/card_host.h"

namespace pellix::sim {
namespace {

using namespace card;
using testing::CardBusHost;
using testing::Pc16Host;

constexpr uint8_t kBlockSectors = 128;  // one READ MULTIPLE block of 64 KiB
constexpr uint32_t kBlockBytes = kBlockSectors * ata::kSectorBytes;
constexpr uint8_t kImage = 0xB0;  // the driver's ControlImage with no options

struct TimingCase {
  uint8_t timing;
  uint32_t cycleNanos;  // of one 16-bit word
};

class CardBusPioTiming : public ::testing::TestWithParam<TimingCase> {};

// A 64 KiB block by 32-bit port reads: 32768 words on the wire.
TEST_P(CardBusPioTiming, HoldsTheProcessorForTheBlocksCycles) {
  CardBusHost h;
  AtaDiskConfig config;
  config.multipleLimit = kBlockSectors;
  h.attachDisk(0, 2048, 5, config);
  ASSERT_TRUE(h.waitNotBusy());
  h.out8(kTaskFile + 2, kBlockSectors);
  h.out8(kTaskFile + 7, ata::kCmdSetMultipleMode);
  ASSERT_TRUE(h.waitNotBusy());
  h.out8(kTaskFile + 6, 0xE0);
  h.out8(kTimingRegister, GetParam().timing);
  h.command(ata::kCmdReadMultiple, 0, kBlockSectors);
  ASSERT_TRUE(h.waitDrq());
  h.out8(kControlRegister, kImage | 0x03);  // data port open

  std::vector<uint8_t> block(kBlockBytes);
  Micros before = h.clock().now();
  h.io().readBlock(h.base + kData, 4, block.data(), kBlockBytes / 4);
  uint64_t wire = uint64_t{kBlockBytes / 2} * GetParam().cycleNanos;
  EXPECT_EQ(h.clock().now() - before, wire / 1000);
  EXPECT_EQ(block, h.sectors(0, kBlockSectors));
  const DataPathCount& count = h.machine.channel().dataCount(DataPath::Pio32);
  EXPECT_EQ(count.bytes, kBlockBytes);
  EXPECT_EQ(count.wireNanos, wire);
}

INSTANTIATE_TEST_SUITE_P(TimingBytes, CardBusPioTiming,
                         ::testing::Values(TimingCase{0x13, 120}, TimingCase{0x15, 180},
                                           TimingCase{0x44, 240}, TimingCase{0x85, 390},
                                           TimingCase{0xFF, 900}, TimingCase{0x00, 60}));

// A closed data port moves nothing and takes no wire time; single 16-bit reads add up their
// fractions of a microsecond.
TEST(CardBusPioTimingTest, ClosedPortTakesNothingAndSmallReadsAddUp) {
  CardBusHost h;
  h.attachDisk();
  ASSERT_TRUE(h.waitNotBusy());
  h.out8(kTaskFile + 6, 0xE0);
  h.out8(kTimingRegister, 0x13);
  h.command(ata::kCmdReadSectors, 0, 1);
  ASSERT_TRUE(h.waitDrq());
  h.out8(kControlRegister, kImage | 0x02);  // closed
  Micros before = h.clock().now();
  std::vector<uint8_t> block(ata::kSectorBytes);
  h.io().readBlock(h.base + kData, 2, block.data(), block.size() / 2);
  EXPECT_EQ(h.clock().now(), before);
  EXPECT_EQ(h.machine.channel().dataCount(DataPath::Pio16).bytes, 0u);

  h.out8(kControlRegister, kImage | 0x03);
  for (size_t i = 0; i < ata::kSectorBytes / 2; ++i) {
    h.in16(kData);
  }
  EXPECT_EQ(h.clock().now() - before, 256u * 120 / 1000);  // 30.72 us: 30 whole ones so far
  EXPECT_EQ(h.machine.channel().dataCount(DataPath::Pio16).bytes, ata::kSectorBytes);
}

struct DmaCase {
  uint8_t mode;         // SET FEATURES transfer mode the device accepts
  uint8_t timing;       // the device's timing byte
  uint32_t cycleNanos;  // the slower of the two
};

class EngineDmaTiming : public ::testing::TestWithParam<DmaCase> {};

// One 4096-byte segment: the move lasts its 2048 words at the slower of the device's DMA mode
// and the timing byte (both slower here than the engine's 66 bytes per microsecond).
TEST_P(EngineDmaTiming, SegmentTakesTheSlowerCycle) {
  constexpr uint32_t kTable = 0x00100000;
  constexpr uint32_t kBuffer = 0x00110000;
  CardBusHost h;
  h.attachDisk();
  ASSERT_TRUE(h.waitNotBusy());
  h.out8(kTaskFile + 6, 0xE0);
  h.out8(kTaskFile + 1, ata::kFeatureSetTransferMode);
  h.out8(kTaskFile + 2, GetParam().mode);
  h.out8(kTaskFile + 7, ata::kCmdSetFeatures);
  ASSERT_TRUE(h.waitNotBusy());
  ASSERT_EQ(h.status() & ata::kStatusErr, 0);
  h.out8(kTimingRegister, GetParam().timing);
  h.writeTable(kTable, {{kBuffer, 4096}});
  h.loadEngine(true, true, kTable, 1);
  h.command(ata::kCmdReadDma, 8, 8);
  ASSERT_TRUE(h.runUntil([&] { return h.machine.channel().dmaRequest(); }));
  Micros offered = h.clock().now();
  h.startEngine(true);
  ASSERT_TRUE(h.runUntil([&] { return h.machine.cardbus()->engine().bytesMoved() == 4096; }));
  uint64_t wire = uint64_t{2048} * GetParam().cycleNanos;
  EXPECT_EQ(h.clock().now() - offered, wire / 1000);
  EXPECT_EQ(h.physical(kBuffer, 4096), h.sectors(8, 8));
  EXPECT_EQ(h.machine.channel().dataCount(DataPath::EngineDma).wireNanos, wire);
}

INSTANTIATE_TEST_SUITE_P(Modes, EngineDmaTiming,
                         ::testing::Values(DmaCase{0x22, 0x13, 120},    // multiword 2
                                           DmaCase{0x20, 0x13, 480},    // multiword 0
                                           DmaCase{0x22, 0x44, 240},    // timing byte slower
                                           DmaCase{0x12, 0x44, 240}));  // single-word 2

// The 16-bit card: 255 ns per word on every path.
TEST(Pc16Timing, FixedCycleOnThePort) {
  Pc16Host h;
  h.attachDisk();
  ASSERT_TRUE(h.waitNotBusy());
  h.setCardControl(0x01);  // the data port in 16-bit units
  h.lba(ata::kCmdReadSectors, 0, 1);
  ASSERT_TRUE(h.waitDrq());
  std::vector<uint8_t> block(ata::kSectorBytes);
  Micros before = h.clock().now();
  h.io().readBlock(h.command, 2, block.data(), block.size() / 2);
  EXPECT_EQ(h.clock().now() - before, 256u * kPc16WordCycleNanos / 1000);
  EXPECT_EQ(block, h.sectors(0, 1));
  EXPECT_EQ(h.machine.channel().dataCount(DataPath::Pio16).bytes, ata::kSectorBytes);
}

}  // namespace
}  // namespace pellix::sim
