// The CardBus card by register sequences as a driver makes them: its PCI function and the window
// mirror, the controller reset, interrupt masking and the level line, the timing register, the
// data-port bracket, decoding by the command register, and a removed card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/sim/hw/card_host.h"

namespace pellix::sim {
namespace {

using namespace card;
using testing::CardBusHost;

uint16_t Config16(Machine& m, PciLocation at, uint8_t offset) {
  uint16_t v = 0;
  m.pci().read(at, offset, &v, sizeof v);
  return v;
}

uint32_t Config32(Machine& m, PciLocation at, uint8_t offset) {
  uint32_t v = 0;
  m.pci().read(at, offset, &v, sizeof v);
  return v;
}

TEST(CardBusConfig, HeaderAtTheChosenLocationWithSizedBars) {
  MachineConfig c;
  c.cardbus.location = {2, 5, 3};
  c.cardbus.registerBase = 0xE000;
  c.cardbus.windowBase = 0xFE001000;
  c.cardbus.interruptLine = 10;
  Machine m(c);
  PciLocation at{2, 5, 3};

  EXPECT_EQ(Config16(m, at, pci::kVendorId), kVendorId);
  EXPECT_EQ(Config16(m, at, pci::kDeviceId), kDeviceId);
  EXPECT_EQ(Config16(m, {2, 5, 2}, pci::kVendorId), 0xFFFF);  // the slot beside it is empty
  EXPECT_EQ(Config16(m, at, pci::kCommand),
            pci::kCommandIo | pci::kCommandMemory | pci::kCommandBusMaster);
  EXPECT_EQ(Config32(m, at, pci::kBar0), 0xE000u | pci::kBarIo);
  EXPECT_EQ(Config32(m, at, pci::kBar0 + 4), 0xFE001000u);
  uint8_t irq[2];
  m.pci().read(at, pci::kInterruptLine, irq, 2);
  EXPECT_EQ(irq[0], 10);
  EXPECT_EQ(irq[1], pci::kInterruptPinA);

  // Sizing: all ones written, the size mask read back, the base restored.
  uint32_t ones = 0xFFFFFFFF;
  m.pci().write(at, pci::kBar0, &ones, 4);
  m.pci().write(at, pci::kBar0 + 4, &ones, 4);
  EXPECT_EQ(Config32(m, at, pci::kBar0), 0xFFFFFFE1u);      // 32 ports, I/O
  EXPECT_EQ(Config32(m, at, pci::kBar0 + 4), 0xFFFFF000u);  // 4096 bytes, memory
  uint32_t bar0 = 0xE000, bar1 = 0xFE001000;
  m.pci().write(at, pci::kBar0, &bar0, 4);
  m.pci().write(at, pci::kBar0 + 4, &bar1, 4);
  EXPECT_EQ(m.io().read32(0xE000 + kWindowAddress), 0xFE001000u);

  // Identifiers are read only; the latency timer is not.
  uint16_t other = 0x1234;
  m.pci().write(at, pci::kVendorId, &other, 2);
  EXPECT_EQ(Config16(m, at, pci::kVendorId), kVendorId);
  uint8_t latency = 32;
  m.pci().write(at, pci::kLatencyTimer, &latency, 1);
  EXPECT_EQ(m.cardbus()->latencyTimer(), 32);
}

TEST(CardBusConfig, MovingBar0MovesTheRegisterBlock) {
  CardBusHost h;
  PciLocation at = h.machine.config().cardbus.location;
  uint32_t moved = 0xC800;
  h.machine.pci().write(at, pci::kBar0, &moved, 4);
  EXPECT_EQ(h.in8(kInterruptControl), 0xFF);  // nothing at the old base any more
  h.io().write8(moved + kInterruptControl, 0x05);
  EXPECT_EQ(h.io().read8(moved + kInterruptControl), 0x05);
  EXPECT_EQ(h.machine.cardbus()->registerBase(), moved);
}

struct MirrorCase {
  const char* name;
  bool mirror;
  uint16_t vendorAt800;
};

class WindowMirror : public ::testing::TestWithParam<MirrorCase> {};

TEST_P(WindowMirror, OffsetsFrom0x800MirrorTheConfigurationHeader) {
  MachineConfig c;
  c.cardbus.configMirror = GetParam().mirror;
  c.cardbus.deviceId = 0x8007;
  CardBusHost h(c);
  uint32_t window = c.cardbus.windowBase;
  PciLocation at = c.cardbus.location;

  EXPECT_EQ(h.memory().read(window + kWindowConfigMirror, 2), GetParam().vendorAt800);
  EXPECT_EQ(h.memory().read(window, 4), 0u);  // the rest of the window holds nothing
  if (!GetParam().mirror) {
    h.memory().write(window + kWindowConfigMirror + pci::kLatencyTimer, 1, 4);
    EXPECT_EQ(h.machine.cardbus()->latencyTimer(), 0);  // writes reach nothing either
    return;
  }
  EXPECT_EQ(h.memory().read(window + kWindowConfigMirror + 2, 2), 0x8007u);
  EXPECT_EQ(h.memory().read(window + kWindowConfigMirror, 4), 0x80071145u);

  // The driver's sequence: the latency timer at 0x80D, then memory space off at 0x804.
  h.memory().write(window + kWindowConfigMirror + pci::kLatencyTimer, 1, 4);
  EXPECT_EQ(h.machine.cardbus()->latencyTimer(), 4);
  uint16_t command = static_cast<uint16_t>(h.memory().read(window + 0x804, 2));
  h.memory().write(window + 0x804, 2, command & ~pci::kCommandMemory);
  EXPECT_EQ(Config16(h.machine, at, pci::kCommand), pci::kCommandIo | pci::kCommandBusMaster);
  // With memory decoding off the window no longer answers; the register block still does.
  EXPECT_EQ(h.memory().read(window + kWindowConfigMirror, 2), 0xFFFFu);
  EXPECT_EQ(h.in32(kWindowAddress), window);
}

INSTANTIATE_TEST_SUITE_P(Card, WindowMirror,
                         ::testing::Values(MirrorCase{"mirror", true, kVendorId},
                                           MirrorCase{"noMirror", false, 0x0000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CardBusDecode, CommandRegisterGatesTheRegisterBlock) {
  CardBusHost h;
  PciLocation at = h.machine.config().cardbus.location;
  h.out8(kInterruptControl, 0x05);
  uint16_t memoryOnly = pci::kCommandMemory;
  h.machine.pci().write(at, pci::kCommand, &memoryOnly, 2);
  EXPECT_EQ(h.in8(kInterruptControl), 0xFF);
  h.out8(kInterruptControl, 0x00);  // dropped
  uint16_t all = pci::kCommandIo | pci::kCommandMemory | pci::kCommandBusMaster;
  h.machine.pci().write(at, pci::kCommand, &all, 2);
  EXPECT_EQ(h.in8(kInterruptControl), 0x05);
}

// ---- Controller registers ----

class CardBusCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.attachDisk();
    ASSERT_TRUE(h.waitNotBusy());
  }
  CardBusHost h;
};

// The engine's table address and length read and write alike as double words and as their four
// byte lanes (and as words), and take nothing while the controller is held in reset.
TEST_F(CardBusCardTest, EngineTableRegistersAgreeInEveryWidth) {
  for (uint32_t reg : {kPrdAddress, kPrdLength}) {
    h.out32(reg, 0x12345678);
    EXPECT_EQ(h.in8(reg), 0x78);
    EXPECT_EQ(h.in8(reg + 3), 0x12);
    EXPECT_EQ(h.in16(reg + 2), 0x1234);
    h.out8(reg + 1, 0xAB);
    h.out16(reg + 2, 0xCDEF);
    EXPECT_EQ(h.in32(reg), 0xCDEFAB78u) << "register " << reg;
  }
  h.out8(kEngineSelect, kEngineSelectReset);
  h.out32(kPrdAddress, 0x00400000);
  h.out32(kPrdLength, 8);
  EXPECT_EQ(h.in32(kPrdAddress), 0u);
  EXPECT_EQ(h.in32(kPrdLength), 0u);
}

TEST_F(CardBusCardTest, ControllerResetHoldsTheChannelAndClearsTheEngine) {
  h.out8(kInterruptControl, 0x05);
  h.out32(kPrdAddress, 0x00123458);
  h.out32(kPrdLength, 16);
  h.out8(kEngineControl, 0x05);
  h.out8(kControlRegister, 0xBA);

  h.out8(kEngineSelect, kEngineSelectReset);
  EXPECT_EQ(h.in8(kEngineSelect), kEngineSelectReset);
  EXPECT_EQ(h.in8(kInterruptControl), 0x00);
  EXPECT_EQ(h.in32(kPrdAddress), 0u);
  EXPECT_EQ(h.in8(kEngineControl), 0x00);
  EXPECT_EQ(h.in8(kTaskFile + 6), 0xFF);  // the task file is cut off while reset is held
  h.out8(kTaskFile + 6, 0xA0);
  h.out8(kInterruptControl, 0x05);  // held
  EXPECT_EQ(h.in8(kInterruptControl), 0x00);
  h.clock().advance(25);

  h.out8(kEngineSelect, 0x00);
  EXPECT_EQ(h.in8(kControlRegister), 0xBA);      // configuration survives the reset
  EXPECT_TRUE(h.altStatus() & ata::kStatusBsy);  // the devices run their reset
  ASSERT_TRUE(h.waitNotBusy());
  EXPECT_EQ(h.altStatus(), ata::kStatusDrdy | ata::kStatusDsc);
  EXPECT_EQ(h.in8(kTaskFile + 2), ata::kSignatureCount);
  h.out8(kTaskFile + 6, 0xA0);
  EXPECT_EQ(h.in8(kTaskFile + 6), 0xA0);  // the presence check now succeeds
}

struct MaskCase {
  uint8_t interruptControl;
  bool line;
};

class InterruptMask : public CardBusCardTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(InterruptMask, DeviceInterruptDrivesTheLevelLineOnlyWhenEnabled) {
  h.out8(kInterruptControl, GetParam().interruptControl);
  h.out8(kDeviceControl, 0x08);
  h.command(ata::kCmdReadVerifySectors, 0, 1);
  ASSERT_TRUE(h.runUntil([&] { return (h.controllerStatus() & kStatusDeviceInterrupt) != 0; }));
  EXPECT_EQ(h.machine.cardbus()->interrupt().level(), GetParam().line);
  EXPECT_EQ(h.machine.interrupt().level(), GetParam().line);
  // The level stays while nothing is done about it.
  h.clock().advance(1000);
  EXPECT_EQ(h.machine.interrupt().level(), GetParam().line);
  // Alternate Status leaves it; Status clears the device's request and with it the line.
  h.altStatus();
  EXPECT_TRUE(h.controllerStatus() & kStatusDeviceInterrupt);
  h.status();
  EXPECT_EQ(h.controllerStatus() & kStatusDeviceInterrupt, 0);
  EXPECT_FALSE(h.machine.interrupt().level());
}

INSTANTIATE_TEST_SUITE_P(Card, InterruptMask,
                         ::testing::Values(MaskCase{0x00, false}, MaskCase{0x05, true},
                                           MaskCase{0x04, true}, MaskCase{0x01, false}));

TEST_F(CardBusCardTest, MaskingAndUnmaskingAnAssertedInterrupt) {
  h.out8(kInterruptControl, 0x05);
  h.out8(kDeviceControl, 0x08);
  h.command(ata::kCmdReadVerifySectors, 0, 1);
  ASSERT_TRUE(h.waitLine());
  uint64_t edges = h.machine.interrupt().risingEdges();
  h.out8(kInterruptControl, 0x00);  // the interrupt routine masks the controller first
  EXPECT_FALSE(h.machine.interrupt().level());
  h.out8(kInterruptControl, 0x05);  // unclaimed: the line comes straight back
  EXPECT_TRUE(h.machine.interrupt().level());
  EXPECT_EQ(h.machine.interrupt().risingEdges(), edges + 1);
  // nIEN hides the device's request from the controller.
  h.out8(kDeviceControl, 0x0A);
  EXPECT_EQ(h.controllerStatus() & kStatusDeviceInterrupt, 0);
  EXPECT_FALSE(h.machine.interrupt().level());
  h.out8(kDeviceControl, 0x08);
  EXPECT_TRUE(h.controllerStatus() & kStatusDeviceInterrupt);
}

TEST_F(CardBusCardTest, InterruptThatNeverReachesTheHost) {
  h.machine.setInterruptDelivered(false);
  h.out8(kInterruptControl, 0x05);
  h.command(ata::kCmdReadVerifySectors, 0, 1);
  ASSERT_TRUE(h.waitLine());
  EXPECT_TRUE(h.controllerStatus() & kStatusDeviceInterrupt);
  EXPECT_FALSE(h.machine.interrupt().level());
  EXPECT_EQ(h.machine.interrupt().risingEdges(), 0u);
  h.machine.setInterruptDelivered(true);
  EXPECT_TRUE(h.machine.interrupt().level());
}

TEST_F(CardBusCardTest, TimingRegisterKeepsOneValuePerDevice) {
  h.out8(kTaskFile + 6, 0xA0);
  h.out8(kTimingRegister, 0xFF);
  h.out8(kTimingRegister, 0x13);
  h.out8(kTaskFile + 6, 0xB0);
  h.out8(kTimingRegister, 0x44);
  EXPECT_EQ(h.machine.cardbus()->timing(0), 0x13);
  EXPECT_EQ(h.machine.cardbus()->timing(1), 0x44);
  EXPECT_EQ(h.in8(kTimingRegister), 0x44);
  h.out8(kTaskFile + 6, 0xA0);
  EXPECT_EQ(h.in8(kTimingRegister), 0x13);
}

TEST_F(CardBusCardTest, DataPortBracketOpensTheDataRegister) {
  h.out8(kTaskFile + 6, 0xA0);
  h.out8(kTaskFile + 7, ata::kCmdIdentifyDevice);
  ASSERT_TRUE(h.waitDrq());
  uint16_t words[ata::kIdentifyWords];
  h.disk->identify(words);

  // Closed (bit 0 clear): the bus floats and the device keeps its data.
  h.out8(kControlRegister, 0xB2);
  EXPECT_EQ(h.in16(kData), 0xFFFF);
  EXPECT_EQ(h.in32(kData), 0xFFFFFFFFu);
  EXPECT_TRUE(h.altStatus() & ata::kStatusDrq);

  // Open: 32-bit units, then 16-bit ones, then a block, all from one DRQ block.
  h.out8(kControlRegister, 0xB3);
  uint32_t first = h.in32(kData);
  EXPECT_EQ(first, uint32_t{words[0]} | uint32_t{words[1]} << 16);
  EXPECT_EQ(h.in16(kData), words[2]);
  std::vector<uint16_t> rest(ata::kIdentifyWords - 3);
  h.io().readBlock(h.base + kData, 2, rest.data(), rest.size());
  EXPECT_EQ(std::memcmp(rest.data(), words + 3, rest.size() * 2), 0);
  h.out8(kControlRegister, 0xB2);
  EXPECT_EQ(h.altStatus() & ata::kStatusDrq, 0);
}

TEST_F(CardBusCardTest, RegisterAccessesAreTracedAndQueryable) {
  Trace& t = h.machine.trace();
  t.enable();
  h.out8(kInterruptControl, 0x05);
  h.out32(kPrdAddress, 0x00200000);
  h.in8(kControllerStatus);
  h.clock().advance(7);
  Micros resetAt = h.clock().now();
  h.out8(kEngineSelect, kEngineSelectReset);
  h.out8(kEngineSelect, 0);
  uint8_t latency = 4;
  h.machine.pci().write(h.machine.config().cardbus.location, pci::kLatencyTimer, &latency, 1);

  EXPECT_EQ(t.writesTo(h.base + kInterruptControl), std::vector<uint32_t>{0x05});
  EXPECT_EQ(t.writesTo(h.base + kEngineSelect), (std::vector<uint32_t>{0x80, 0x00}));
  EXPECT_EQ(t.readsFrom(h.base + kControllerStatus), std::vector<uint32_t>{0x00});
  auto prd = t.at(TraceKind::IoWrite, h.base + kPrdAddress);
  ASSERT_EQ(prd.size(), 1u);
  EXPECT_EQ(prd[0].width, 4);
  EXPECT_EQ(prd[0].value, 0x00200000u);
  auto reset = t.at(TraceKind::IoWrite, h.base + kEngineSelect);
  EXPECT_EQ(reset[0].time, resetAt);
  auto cfg = t.at(TraceKind::PciWrite,
                  PciBus::configAddress(h.machine.config().cardbus.location, pci::kLatencyTimer));
  ASSERT_EQ(cfg.size(), 1u);
  EXPECT_EQ(cfg[0].value, 4u);
  auto events = t.events();
  EXPECT_NE(std::find(events.begin(), events.end(), "card: controller reset asserted"),
            events.end());
}

// ---- A removed card ----

TEST_F(CardBusCardTest, RemovedCardReadsAllOnesEverywhere) {
  h.out8(kInterruptControl, 0x05);
  h.command(ata::kCmdReadVerifySectors, 0, 1);
  ASSERT_TRUE(h.waitLine());
  h.machine.removeCard();

  EXPECT_FALSE(h.machine.interrupt().level());
  for (uint32_t offset = 0; offset < kRegisterBlockBytes; ++offset) {
    EXPECT_EQ(h.in8(offset), 0xFF) << "offset " << offset;
  }
  EXPECT_EQ(h.in16(kData), 0xFFFF);
  EXPECT_EQ(h.in32(kPrdAddress), 0xFFFFFFFFu);
  uint32_t window = h.machine.config().cardbus.windowBase;
  EXPECT_EQ(h.memory().read(window + kWindowConfigMirror, 4), 0xFFFFFFFFu);
  PciLocation at = h.machine.config().cardbus.location;
  EXPECT_EQ(Config32(h.machine, at, pci::kVendorId), 0xFFFFFFFFu);
  uint8_t header[64];
  h.machine.pci().read(at, 0, header, sizeof header);
  for (uint8_t b : header) {
    EXPECT_EQ(b, 0xFF);
  }
  // Writes go nowhere.
  h.out8(kInterruptControl, 0x05);
  h.out8(kTaskFile + 7, ata::kCmdIdentifyDevice);
  EXPECT_EQ(h.machine.channel().readAlternateStatus() & ata::kStatusBsy, 0);
  EXPECT_FALSE(h.machine.interrupt().level());
}

TEST(CardBusRemoval, CardPulledOutAtAVirtualTime) {
  MachineConfig c;
  c.cardRemovedAt = 10'000;
  CardBusHost h(c);
  h.attachDisk();
  ASSERT_TRUE(h.waitNotBusy());
  h.out8(kTaskFile + 6, 0xA0);
  EXPECT_EQ(h.in8(kTaskFile + 6), 0xA0);
  EXPECT_FALSE(h.machine.cardRemoved());
  h.clock().advanceTo(9'999);
  EXPECT_EQ(h.status(), ata::kStatusDrdy | ata::kStatusDsc);
  h.clock().advanceTo(10'000);
  EXPECT_TRUE(h.machine.cardRemoved());
  EXPECT_EQ(h.status(), 0xFF);
  EXPECT_EQ(h.controllerStatus(), 0xFF);
  EXPECT_EQ(h.in8(kTaskFile + 6), 0xFF);
}

}  // namespace
}  // namespace pellix::sim
