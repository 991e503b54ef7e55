// The machine's assembly: the reset-vector ROM, the PCI bus with the host's bridges and other
// functions beside the card, RAM, and the wiring of the channel's empty positions.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tests/sim/hw/card_host.h"

namespace pellix::sim {
namespace {

using testing::CardBusHost;

// One reset-vector kind with the bytes expected at the reset entry. In the two real vectors these
// are an x86 far jump: opcode 0xEA, then offset and segment, low byte first, so EA 5B E0 00 F0
// jumps to F000:E05B and EA 00 00 80 FD to FD80:0000.
struct VectorCase {
  const char* name;
  ResetVector kind;
  std::vector<uint8_t> first5;
};

class ResetVectorRom : public ::testing::TestWithParam<VectorCase> {};

TEST_P(ResetVectorRom, SixteenBytesAtTheResetEntry) {
  MachineConfig c;
  c.resetVector = GetParam().kind;
  Machine m(c);
  std::vector<uint8_t> first5(5);
  m.memory().readBlock(kResetVectorAddress, 1, first5.data(), 5);
  EXPECT_EQ(first5, GetParam().first5);
  // Read only.
  m.memory().write(kResetVectorAddress + 3, 1, 0x12);
  // Byte 3 is 0x00, 0x80 or 0xFF in the three cases, so the 0x12 just written would show if the
  // write had taken effect.
  EXPECT_EQ(m.memory().read(kResetVectorAddress + 3, 1), GetParam().first5[3]);
  // Offset 15 is the last of the sixteen bytes, which the five-byte comparison does not reach.
  EXPECT_EQ(m.memory().read(kResetVectorAddress + 15, 1), ResetVectorImage(GetParam().kind)[15]);
}

INSTANTIATE_TEST_SUITE_P(
    Machine, ResetVectorRom,
    ::testing::Values(VectorCase{"pcAt", ResetVector::PcAt, {0xEA, 0x5B, 0xE0, 0x00, 0xF0}},
                      VectorCase{"pc98", ResetVector::Pc98, {0xEA, 0x00, 0x00, 0x80, 0xFD}},
                      VectorCase{"none", ResetVector::None, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Machine, ResetVectorBytesOfTheCallersChoice) {
  MachineConfig c;
  c.resetVectorBytes = std::array<uint8_t, kResetVectorBytes>{0xEA, 0x00, 0x00, 0x00, 0xFD};
  Machine m(c);
  // Bytes 3 and 4 are 0x00 and 0xFD, the jump's segment; read as one little-endian word they give
  // 0xFD00.
  EXPECT_EQ(m.memory().read(kResetVectorAddress + 3, 2), 0xFD00u);
}

TEST(Machine, PciBusHoldsBridgesAndOtherFunctionsBesideTheCard) {
  MachineConfig c;
  // The card sits on bus 2 while the other functions are on bus 0, so the lookups below have to
  // cross buses.
  c.cardbus.location = {2, 0, 0};
  c.pciFunctions.push_back({{0, 3, 0}, CardBusBridgeConfig(0x1180, 0x0478)});
  c.pciFunctions.push_back({{0, 3, 1}, CardBusBridgeConfig(0x1217, 0x6872)});
  c.pciFunctions.push_back({{0, 7, 0}, PlainPciConfig(0x8086, 0x1235, pci::kClassHostBridge)});
  Machine m(c);

  PciLocation found;
  ASSERT_TRUE(m.pci().find(0x1180, 0x0478, 0, &found));
  EXPECT_EQ(found, (PciLocation{0, 3, 0}));
  ASSERT_TRUE(m.pci().find(0x8086, 0x1235, 0, &found));
  EXPECT_EQ(found, (PciLocation{0, 7, 0}));
  ASSERT_TRUE(m.pci().find(card::kVendorId, card::kDeviceId, 0, &found));
  EXPECT_EQ(found, (PciLocation{2, 0, 0}));
  // The third argument counts matches from 0. Index 1 asks for a second card, and there is only
  // one.
  EXPECT_FALSE(m.pci().find(card::kVendorId, card::kDeviceId, 1, &found));

  // Sixteen bytes reach from the vendor identifier through the class code to the header type.
  uint8_t header[16];
  m.pci().read({0, 3, 1}, 0, header, sizeof header);
  EXPECT_EQ(header[0] | header[1] << 8, 0x1217);
  EXPECT_EQ(header[2] | header[3] << 8, 0x6872);
  EXPECT_EQ(header[pci::kClassCode + 2], 0x06);  // bridge
  EXPECT_EQ(header[pci::kClassCode + 1], 0x07);  // PCI-to-CardBus
  EXPECT_EQ(header[pci::kHeaderType], pci::kHeaderCardBusBridge);
  // A function the machine configured keeps its identifiers read only and its latency timer
  // writable.
  uint8_t latency = 0x40;
  m.pci().write({0, 7, 0}, pci::kLatencyTimer, &latency, 1);
  // The vendor write uses zero, so a register that accepted it would no longer read 0x8086.
  uint16_t vendor = 0;
  m.pci().write({0, 7, 0}, pci::kVendorId, &vendor, 2);
  m.pci().read({0, 7, 0}, 0, header, sizeof header);
  EXPECT_EQ(header[pci::kLatencyTimer], 0x40);
  EXPECT_EQ(header[0] | header[1] << 8, 0x8086);
}

TEST(Machine, RamForTests) {
  MachineConfig c;
  c.ramBase = 0x00200000;
  c.ramBytes = 0x10000;
  Machine m(c);
  ASSERT_NE(m.ram(), nullptr);
  m.memory().write(0x00200010, 4, 0xCAFEF00D);
  uint32_t v;
  // The value written through the memory space is fetched through the host pointer, which shows
  // that both reach the same storage.
  std::memcpy(&v, m.ram() + 0x10, 4);
  EXPECT_EQ(v, 0xCAFEF00Du);
  // RAM ends at 0x0020FFFF; this is the first address past it, where nothing answers and the read
  // gives all ones.
  EXPECT_EQ(m.memory().read(0x00210000, 4), 0xFFFFFFFFu);
}

// How the empty position is wired, and the byte its status registers then return.
struct WiringCase {
  EmptyPosition wiring;
  uint8_t reads;
};

class EmptyWiring : public ::testing::TestWithParam<WiringCase> {};

TEST_P(EmptyWiring, AnEmptyPositionReadsAsTheMachineIsWired) {
  MachineConfig c;
  c.emptyPosition = GetParam().wiring;
  CardBusHost h(c);
  h.attachDisk(0);
  // The wait comes before position 1 is selected: 0xFF has the busy bit set, so a floating
  // position would look busy for good.
  ASSERT_TRUE(h.waitNotBusy());
  // Bit 4 of the Device/Head register picks the position: 0xB0 selects the empty position 1, and
  // 0xA0 below returns to the disk at 0.
  h.out8(card::kTaskFile + 6, 0xB0);
  EXPECT_EQ(h.status(), GetParam().reads);
  EXPECT_EQ(h.altStatus(), GetParam().reads);
  h.out8(card::kTaskFile + 6, 0xA0);
  EXPECT_EQ(h.status(), ata::kStatusDrdy | ata::kStatusDsc);
}

INSTANTIATE_TEST_SUITE_P(Machine, EmptyWiring,
                         ::testing::Values(WiringCase{EmptyPosition::Floating, 0xFF},
                                           WiringCase{EmptyPosition::PulledDown, 0x00}));

}  // namespace
}  // namespace pellix::sim
