// The card's bus-master engine driven as the CardBus driver drives it: DMA reads and writes
// through fragmented PRD tables, single PIO blocks through the engine, its position and event,
// and what it does with tables and settings a driver can get wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/sim/hw/card_host.h"

namespace pellix::sim {
namespace {

using namespace card;
using testing::CardBusHost;
using testing::Pattern;

constexpr uint32_t kTable = 0x00100000;    // first page of RAM
constexpr uint32_t kRamEnd = 0x01100000;   // 16 MiB of RAM from 0x00100000
constexpr uint32_t kHostRegion = kRamEnd;  // a caller's buffer right after RAM
constexpr uint8_t kImage = 0xB0;           // the driver's ControlImage with no options

class EngineTest : public ::testing::Test {
 protected:
  explicit EngineTest(MachineConfig config = {}) : h(config) {}
  void SetUp() override {
    h.attachDisk();
    ASSERT_TRUE(h.waitNotBusy());
    ASSERT_TRUE(h.memory().mapHost(kHostRegion, hostBuffer.data(),
                                   static_cast<uint32_t>(hostBuffer.size())));
    h.out8(kControlRegister, kImage | 0x02);
    h.out8(kInterruptControl, 0x05);
    h.out8(kDeviceControl, 0x08);
  }
  bool waitEvent() {
    return h.runUntil([&] { return (h.controllerStatus() & kStatusEngineEvent) != 0; });
  }
  // Reads `bytes` of physical memory along the fragments of a table.
  std::vector<uint8_t> gather(const std::vector<std::pair<uint32_t, uint32_t>>& fragments) {
    std::vector<uint8_t> out;
    for (auto [address, bytes] : fragments) {
      auto part = h.physical(address, bytes);
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  }

  std::vector<uint8_t> hostBuffer = std::vector<uint8_t>(0x10000);
  CardBusHost h;
};

// Three fragments, none adjacent to another; the last one runs from the end of RAM into the
// caller's buffer that follows it (one segment across two memory regions).
const std::vector<std::pair<uint32_t, uint32_t>> kFragments = {
    {0x00110000, 1024}, {0x00123400, 2048}, {kRamEnd - 512, 1024}};

TEST_F(EngineTest, DmaReadThroughAFragmentedTable) {
  h.writeTable(kTable, kFragments);
  h.loadEngine(true, true, kTable, 3);
  h.command(ata::kCmdReadDma, 100, 8);
  h.startEngine(true);
  EXPECT_TRUE(h.controllerStatus() & kStatusEngineActive);

  ASSERT_TRUE(h.waitLine());
  // The engine reports once the device has given everything and left BSY, together with the
  // device's completion interrupt.
  ASSERT_TRUE(h.runUntil(
      [&] { return h.controllerStatus() == (kStatusEngineEvent | kStatusDeviceInterrupt); }));
  EXPECT_EQ(gather(kFragments), h.sectors(100, 8));
  EXPECT_EQ(h.in8(kEnginePosition), static_cast<uint8_t>(kTable + 3 * kPrdEntryBytes));
  // Read back as written, except bit 2, which is the busy flag (clear now).
  EXPECT_EQ(h.in8(kEngineControl), kEngineEnable | kEngineStart | kEngineToMemory);
  EXPECT_EQ(h.machine.cardbus()->engine().bytesMoved(), 4096u);

  // The driver's end of transfer: clear the start bit, then read the device's Status.
  h.stopEngine();
  EXPECT_EQ(h.controllerStatus(), kStatusDeviceInterrupt);
  EXPECT_TRUE(h.machine.interrupt().level());
  EXPECT_EQ(h.status(), ata::kStatusDrdy | ata::kStatusDsc);
  EXPECT_EQ(h.controllerStatus(), 0);
  EXPECT_FALSE(h.machine.interrupt().level());
  EXPECT_EQ(h.in8(kEnginePosition), static_cast<uint8_t>(kTable + 3 * kPrdEntryBytes));
}

TEST_F(EngineTest, DmaWriteThroughAFragmentedTable) {
  auto data = Pattern(4096, 77);
  size_t at = 0;
  for (auto [address, bytes] : kFragments) {
    h.memory().dmaToMemory(address, data.data() + at, bytes);
    at += bytes;
  }
  h.writeTable(kTable, kFragments);
  h.out8(kControlRegister, kImage | 0x03);
  h.loadEngine(true, false, kTable, 3);
  h.command(ata::kCmdWriteDma, 40, 8);
  h.startEngine(false);
  ASSERT_TRUE(waitEvent());
  EXPECT_EQ(h.controllerStatus(), kStatusEngineEvent | kStatusDeviceInterrupt);
  h.stopEngine();
  EXPECT_EQ(h.status() & (ata::kStatusErr | ata::kStatusDrq | ata::kStatusBsy), 0);
  EXPECT_EQ(h.sectors(40, 8), data);
  EXPECT_NE(h.sectors(48, 1), std::vector<uint8_t>(data.begin(), data.begin() + 512));
}

TEST_F(EngineTest, SegmentOf64KiBHasCount0x10000) {
  // The count is bits 30:0 of the second dword: 0x10000 is 64 KiB.
  h.memory().write(kTable, 4, 0x00200000);
  h.memory().write(kTable + 4, 4, 0x10000u | kPrdEndOfTable);
  h.loadEngine(true, true, kTable, 1);
  h.command(ata::kCmdReadDma, 0, 128);
  h.startEngine(true);
  ASSERT_TRUE(waitEvent());
  EXPECT_EQ(h.controllerStatus() & kStatusEngineError, 0);
  h.stopEngine();
  EXPECT_EQ(h.status(), ata::kStatusDrdy | ata::kStatusDsc);
  EXPECT_EQ(h.physical(0x00200000, 65536), h.sectors(0, 128));
}

TEST_F(EngineTest, SegmentCountOfZeroOrAbove64KiBIsATableFault) {
  for (uint32_t count : {0x00000u, 0x10002u, 0x20000u}) {
    SCOPED_TRACE(count);
    const std::vector<uint8_t> untouched(512, 0x3C);
    h.memory().dmaToMemory(0x00200000, untouched.data(), untouched.size());
    h.memory().write(kTable, 4, 0x00200000);
    h.memory().write(kTable + 4, 4, count | kPrdEndOfTable);
    h.loadEngine(true, true, kTable, 1);
    h.command(ata::kCmdReadDma, 0, 1);
    h.startEngine(true);
    ASSERT_TRUE(waitEvent());
    EXPECT_TRUE(h.controllerStatus() & kStatusEngineError);
    EXPECT_EQ(h.physical(0x00200000, 512), untouched);  // nothing moved
    h.stopEngine();
    // The device still offers its sector: the driver's reset would end the command.
    h.machine.channel().writeDeviceControl(0x0C);
    h.clock().advance(10);
    h.machine.channel().writeDeviceControl(0x08);
    ASSERT_TRUE(h.waitNotBusy());
  }
}

TEST_F(EngineTest, PioBlockHandedOverBeforeTheDeviceOffersItIsLost) {
  // The engine's PIO cycles do not wait for DRQ: a block started while the device is still
  // busy reads the undriven bus, and the device's sector stays unread.
  h.command(ata::kCmdReadSectors, 7, 1);
  ASSERT_TRUE(h.altStatus() & ata::kStatusBsy);
  h.writeTable(kTable, {{0x00300000, 512}});
  h.out8(kControlRegister, kImage | 0x03);
  h.loadEngine(false, true, kTable, 1);
  h.startEngine(true);
  ASSERT_TRUE(waitEvent());
  EXPECT_NE(h.physical(0x00300000, 512), h.sectors(7, 1));
  ASSERT_TRUE(h.waitDrq());  // the device offers its sector afterwards, unread
}

TEST_F(EngineTest, PioBlocksThroughTheEngine) {
  // READ SECTORS of three sectors; each DRQ block is handed to the engine as the driver's
  // method 4 does, each into its own buffer.
  const uint32_t buffers[3] = {0x00300000, 0x00300A00, 0x00301600};
  const uint32_t blockTable = kTable + 0x100;
  h.command(ata::kCmdReadSectors, 7, 3);
  for (int block = 0; block < 3; ++block) {
    if (block == 0) {
      ASSERT_TRUE(h.waitLine());
    }
    ASSERT_TRUE(h.controllerStatus() & kStatusDeviceInterrupt) << block;
    ASSERT_EQ(h.status() & ata::kStatusDrq, ata::kStatusDrq);  // clears the device's request
    h.writeTable(blockTable, {{buffers[block], 512}});
    h.out8(kControlRegister, kImage | 0x03);
    h.loadEngine(false, true, blockTable, 1);
    h.startEngine(true);
    ASSERT_TRUE(waitEvent()) << block;
    uint8_t s = h.controllerStatus();
    if (block < 2) {
      // The device has the next block ready: event and device interrupt together.
      EXPECT_EQ(s, kStatusEngineEvent | kStatusDeviceInterrupt) << block;
    } else {
      // After the last block the device is ready and raises nothing: only the engine tells.
      EXPECT_EQ(s, kStatusEngineEvent);
      EXPECT_EQ(h.altStatus(), ata::kStatusDrdy | ata::kStatusDsc);
    }
    EXPECT_TRUE(h.machine.interrupt().level());
    EXPECT_EQ(h.in8(kEngineControl) & kEngineToMemory, kEngineToMemory);
    h.stopEngine();
  }
  h.out8(kControlRegister, kImage | 0x02);
  EXPECT_FALSE(h.machine.interrupt().level());
  for (int block = 0; block < 3; ++block) {
    EXPECT_EQ(h.physical(buffers[block], 512), h.sectors(7 + block, 1)) << block;
  }
}

TEST_F(EngineTest, PioWriteBlockThroughTheEngine) {
  auto data = Pattern(1024, 9);
  h.memory().dmaToMemory(0x00400000, data.data(), data.size());
  h.command(ata::kCmdWriteSectors, 300, 2);
  ASSERT_TRUE(h.waitDrq());  // the first block of a write is asked for without an interrupt
  for (int block = 0; block < 2; ++block) {
    h.writeTable(kTable, {{0x00400000u + 512u * block, 512}});
    h.out8(kControlRegister, kImage | 0x03);
    h.loadEngine(false, false, kTable, 1);
    h.startEngine(false);
    ASSERT_TRUE(waitEvent()) << block;
    // The device took the block and asks for the next one, or has written both.
    EXPECT_EQ(h.controllerStatus(), kStatusEngineEvent | kStatusDeviceInterrupt) << block;
    h.stopEngine();
    uint8_t status = h.status();
    EXPECT_EQ(status & ata::kStatusDrq, block == 0 ? ata::kStatusDrq : 0) << block;
  }
  EXPECT_EQ(h.sectors(300, 2), data);
}

TEST_F(EngineTest, ClosedDataPortLosesThePioBlock) {
  h.command(ata::kCmdReadSectors, 7, 1);
  ASSERT_TRUE(h.waitDrq());
  h.status();
  h.writeTable(kTable, {{0x00300000, 512}});
  h.out8(kControlRegister, kImage | 0x02);  // bracket not opened
  h.loadEngine(false, true, kTable, 1);
  h.startEngine(true);
  ASSERT_TRUE(waitEvent());
  EXPECT_EQ(h.physical(0x00300000, 512), std::vector<uint8_t>(512, 0xFF));
  EXPECT_TRUE(h.altStatus() & ata::kStatusDrq);  // the device still holds its block
}

class SlowEngineTest : public EngineTest {
 protected:
  static MachineConfig Slow() {
    MachineConfig c;
    c.cardbus.engineBytesPerMicrosecond = 1;  // 1 MB/s: a 512-byte segment takes 512 us
    return c;
  }
  SlowEngineTest() : EngineTest(Slow()) {}
};

TEST_F(SlowEngineTest, PositionChangesWhileMovingAndStopsWhenDone) {
  h.writeTable(kTable, {{0x00500000, 512}, {0x00600000, 512}});
  h.loadEngine(true, true, kTable, 2);
  h.command(ata::kCmdReadDma, 0, 2);
  h.startEngine(true);
  EXPECT_EQ(h.in8(kEnginePosition), static_cast<uint8_t>(kTable));
  ASSERT_TRUE(h.runUntil([&] { return (h.in8(kEngineControl) & kEngineBusy) != 0; }));
  Micros started = h.clock().now();
  EXPECT_EQ(h.in8(kEnginePosition), static_cast<uint8_t>(kTable));
  h.clock().advanceTo(started + 512);
  EXPECT_EQ(h.in8(kEnginePosition), static_cast<uint8_t>(kTable + 8));
  EXPECT_FALSE(h.controllerStatus() & kStatusEngineEvent);
  ASSERT_TRUE(waitEvent());
  uint8_t done = h.in8(kEnginePosition);
  EXPECT_EQ(done, static_cast<uint8_t>(kTable + 16));
  EXPECT_EQ(h.in8(kEngineControl) & kEngineBusy, 0);
  h.clock().advance(10'000);
  EXPECT_EQ(h.in8(kEnginePosition), done);
  // The driver's progress check: position minus table address, low 7 bits.
  int p = (h.in8(kEnginePosition) & 0x7F) - static_cast<int>(h.in32(kPrdAddress) & 0x7F);
  EXPECT_EQ(p < 0 ? p + 128 : p, 16);
  EXPECT_EQ(h.physical(0x00600000, 512), h.sectors(1, 1));
}

TEST_F(EngineTest, TableWithoutEndBitFaultsAtPrdLength) {
  h.writeTable(kTable, {{0x00500000, 512}}, /*endBit=*/false);
  h.loadEngine(true, true, kTable, 1);
  h.command(ata::kCmdReadDma, 0, 2);
  h.startEngine(true);
  ASSERT_TRUE(waitEvent());
  EXPECT_EQ(h.controllerStatus() & (kStatusEngineError | kStatusEngineActive), kStatusEngineError);
  EXPECT_EQ(h.physical(0x00500000, 512), h.sectors(0, 1));
  h.stopEngine();
  EXPECT_TRUE(h.controllerStatus() & kStatusEngineError);  // kept until the next start
  h.writeTable(kTable, {{0x00500000, 512}});
  h.loadEngine(true, true, kTable, 1);
  h.startEngine(true);
  EXPECT_EQ(h.controllerStatus() & kStatusEngineError, 0);
}

TEST_F(EngineTest, StartWithoutArmOnlyLatchesTheStartBit) {
  // What the driver writes for requests before its first interrupt: start and direction
  // without the enable bit, an empty table.
  h.out32(kPrdAddress, kTable);
  h.out32(kPrdLength, 0);
  h.out8(kEngineControl, 0x0A);
  h.clock().advance(1000);
  EXPECT_EQ(h.in8(kEngineControl), 0x0A);
  EXPECT_EQ(h.controllerStatus(), 0);
  EXPECT_FALSE(h.machine.interrupt().level());
  h.out8(kEngineControl, 0x00);
  EXPECT_EQ(h.in8(kEngineControl), 0x00);
}

TEST_F(EngineTest, StartWithoutEventEnableMovesDataSilently) {
  h.writeTable(kTable, {{0x00500000, 512}});
  h.loadEngine(true, true, kTable, 1);
  h.command(ata::kCmdReadDma, 3, 1);
  h.out8(kEngineControl, kEngineEnable | kEngineToMemory | kEngineStart);
  ASSERT_TRUE(h.waitLine());  // the device's completion
  h.settle();
  EXPECT_EQ(h.controllerStatus(), kStatusDeviceInterrupt);
  EXPECT_EQ(h.physical(0x00500000, 512), h.sectors(3, 1));
}

TEST_F(EngineTest, WrongDirectionMovesNothingAndKeepsTimeMoving) {
  h.writeTable(kTable, {{0x00500000, 512}});
  h.memory().write(0x00500000, 4, 0x12345678);
  h.loadEngine(true, false, kTable, 1);  // from memory, for a READ DMA
  h.command(ata::kCmdReadDma, 3, 1);
  h.startEngine(false);
  h.clock().advance(100'000);
  EXPECT_GE(h.clock().now(), Micros{100'000});
  EXPECT_EQ(h.controllerStatus(), kStatusEngineActive);
  EXPECT_EQ(h.memory().read(0x00500000, 4), 0x12345678u);
  EXPECT_TRUE(h.machine.channel().dmaRequest());
}

TEST_F(EngineTest, BusMasteringMustBeEnabled) {
  PciLocation at = h.machine.config().cardbus.location;
  uint16_t noMaster = pci::kCommandIo | pci::kCommandMemory;
  h.machine.pci().write(at, pci::kCommand, &noMaster, 2);
  h.writeTable(kTable, {{0x00500000, 512}});
  h.loadEngine(true, true, kTable, 1);
  h.command(ata::kCmdReadDma, 3, 1);
  h.startEngine(true);
  h.clock().advance(100'000);
  EXPECT_EQ(h.controllerStatus(), kStatusEngineActive);
  uint16_t all = noMaster | pci::kCommandBusMaster;
  h.machine.pci().write(at, pci::kCommand, &all, 2);
  ASSERT_TRUE(waitEvent());
  EXPECT_EQ(h.physical(0x00500000, 512), h.sectors(3, 1));
}

TEST_F(EngineTest, MemoryHoleEndsTheTableWithAFault) {
  h.writeTable(kTable, {{0x40000000, 512}});  // nothing answers there
  h.loadEngine(true, true, kTable, 1);
  h.command(ata::kCmdReadDma, 3, 1);
  h.startEngine(true);
  ASSERT_TRUE(waitEvent());
  EXPECT_TRUE(h.controllerStatus() & kStatusEngineError);
}

struct AlignmentCase {
  uint16_t deviceId;
  uint32_t lands;  // where a segment given at buffer + 2 really starts
};

class SegmentAlignment : public ::testing::TestWithParam<AlignmentCase> {};

TEST_P(SegmentAlignment, StandardControllerMovesDwordsOnDwordBoundaries) {
  MachineConfig c;
  c.cardbus.deviceId = GetParam().deviceId;
  CardBusHost h(c);
  h.attachDisk();
  ASSERT_TRUE(h.waitNotBusy());
  const uint32_t buffer = 0x00700000;
  h.writeTable(kTable, {{buffer + 2, 512}});
  h.loadEngine(true, true, kTable, 1);
  h.command(ata::kCmdReadDma, 11, 1);
  h.startEngine(true);
  ASSERT_TRUE(h.runUntil([&] { return (h.controllerStatus() & kStatusEngineEvent) != 0; }));
  EXPECT_EQ(h.physical(GetParam().lands, 512), h.sectors(11, 1));
}

INSTANTIATE_TEST_SUITE_P(Card, SegmentAlignment,
                         ::testing::Values(AlignmentCase{0x8008, 0x00700000},
                                           AlignmentCase{0x8007, 0x00700002}));

TEST_F(EngineTest, RemovedCardStopsTheEngine) {
  h.machine.trace().enable();
  h.writeTable(kTable, {{0x00500000, 512}});
  h.memory().write(0x00500000, 4, 0x12345678);
  h.loadEngine(true, true, kTable, 1);
  h.command(ata::kCmdReadDma, 3, 1);
  h.startEngine(true);
  h.machine.removeCard();
  h.clock().advance(100'000);
  EXPECT_EQ(h.memory().read(0x00500000, 4), 0x12345678u);
  EXPECT_EQ(h.in8(kEngineControl), 0xFF);
  EXPECT_FALSE(h.machine.interrupt().level());
  EXPECT_TRUE(h.machine.trace().at(TraceKind::DmaWrite, 0x00500000).empty());
}

TEST_F(EngineTest, DeviceErrorEndsTheCommandBeforeTheTable) {
  // Sector 103 cannot be read: the disk gives sectors 100..102 and ends the command with ERR.
  h.disk->faults().badBlocks.push_back({103, 1, BadBlockRange::Kind::Uncorrectable});
  h.writeTable(kTable, {{0x00500000, 1024}, {0x00600000, 1024}});
  h.loadEngine(true, true, kTable, 2);
  h.command(ata::kCmdReadDma, 100, 4);
  h.startEngine(true);
  ASSERT_TRUE(h.waitLine());
  h.settle();
  // No engine event: its table is not done. The device's interrupt tells the driver.
  EXPECT_EQ(h.controllerStatus(), kStatusDeviceInterrupt | kStatusEngineActive);
  EXPECT_EQ(h.in8(kEnginePosition), static_cast<uint8_t>(kTable + 8));
  EXPECT_EQ(h.physical(0x00500000, 1024), h.sectors(100, 2));
  h.stopEngine();
  EXPECT_EQ(h.controllerStatus(), kStatusDeviceInterrupt);
  EXPECT_TRUE(h.status() & ata::kStatusErr);
  EXPECT_FALSE(h.machine.interrupt().level());
}

TEST_F(EngineTest, AdapterStopQuietsEngineAndInterrupt) {
  h.writeTable(kTable, {{0x00500000, 512}});
  h.loadEngine(true, true, kTable, 1);
  h.command(ata::kCmdReadDma, 3, 1);
  h.startEngine(true);
  ASSERT_TRUE(waitEvent());
  ASSERT_TRUE(h.machine.interrupt().level());
  // A stop: EngineControl, EngineSelect and InterruptControl written 0.
  h.out8(kEngineControl, 0x00);
  h.out8(kEngineSelect, 0x00);
  h.out8(kInterruptControl, 0x00);
  EXPECT_FALSE(h.machine.interrupt().level());
  EXPECT_EQ(h.controllerStatus(), kStatusDeviceInterrupt);  // the device's request is still there
  // A restart: Status read until the controller's device bit clears, then interrupts back on.
  int reads = 0;
  do {
    h.status();
    ++reads;
  } while ((h.controllerStatus() & kStatusDeviceInterrupt) && reads < 10);
  EXPECT_EQ(reads, 1);
  h.out8(kDeviceControl, 0x08);
  h.out8(kInterruptControl, 0x05);
  EXPECT_FALSE(h.machine.interrupt().level());
  EXPECT_EQ(h.controllerStatus(), 0);
}

TEST_F(EngineTest, EngineTransfersAreTraced) {
  h.machine.trace().enable();
  h.writeTable(kTable, kFragments);
  h.loadEngine(true, true, kTable, 3);
  h.command(ata::kCmdReadDma, 100, 8);
  h.startEngine(true);
  ASSERT_TRUE(waitEvent());
  const Trace& t = h.machine.trace();
  EXPECT_EQ(t.at(TraceKind::DmaRead, kTable).size(), 1u);  // the first PRD entry fetched
  for (auto [address, bytes] : kFragments) {
    auto moves = t.at(TraceKind::DmaWrite, address);
    ASSERT_EQ(moves.size(), 1u) << address;
    EXPECT_EQ(moves[0].value, bytes);
    EXPECT_TRUE(moves[0].block);
  }
  auto events = t.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "engine: table done");
}

}  // namespace
}  // namespace pellix::sim
