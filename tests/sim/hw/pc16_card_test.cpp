// The 16-bit card by register sequences: the three data paths that CardControl selects, the
// memory window, what a wrong path does, the card reset, the interrupt-pending test and the
// pulsed interrupt, and a removed card.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/sim/hw/card_host.h"

namespace pellix::sim {
namespace {

using namespace card;
using testing::Pattern;
using testing::Pc16Host;

class Pc16Test : public ::testing::Test {
 protected:
  void SetUp() override {
    h.attachDisk();
    ASSERT_TRUE(h.waitNotBusy());
    h.deviceControl(0x08);
  }
  // IDENTIFY DEVICE up to its DRQ, with the interrupt request read away.
  void identify() {
    h.setReg(6, 0xA0);
    h.setReg(7, ata::kCmdIdentifyDevice);
    ASSERT_TRUE(h.waitDrq());
    h.status();
    h.disk->identify(words);
  }
  Pc16Host h;
  uint16_t words[ata::kIdentifyWords] = {};
};

enum class Access { Port16, Port32, Window };

struct PathCase {
  const char* name;
  uint8_t path;
  Access access;
};

class DataPath : public Pc16Test, public ::testing::WithParamInterface<PathCase> {};

TEST_P(DataPath, IdentifyDataThroughThePath) {
  identify();
  std::vector<uint16_t> got(ata::kIdentifyWords);
  h.setCardControl(GetParam().path);
  switch (GetParam().access) {
    case Access::Port16:
      h.io().readBlock(h.command, 2, got.data(), got.size());
      break;
    case Access::Port32:
      h.io().readBlock(h.command, 4, got.data(), got.size() / 2);
      break;
    case Access::Window:
      h.memory().readBlock(h.window, 4, got.data(), got.size() / 2);
      break;
  }
  h.setCardControl(0x00);
  EXPECT_EQ(std::memcmp(got.data(), words, sizeof words), 0);
  EXPECT_EQ(h.altStatus() & ata::kStatusDrq, 0);
  // The card counts the bytes by the path that moved them.
  Pc16Traffic expected;
  (GetParam().access == Access::Port16   ? expected.port16
   : GetParam().access == Access::Port32 ? expected.port32
                                         : expected.window) = sizeof words;
  EXPECT_EQ(h.machine.pc16()->traffic(), expected);
}

INSTANTIATE_TEST_SUITE_P(Card, DataPath,
                         ::testing::Values(PathCase{"port16", kPathPort16, Access::Port16},
                                           PathCase{"port32", kPathPort32, Access::Port32},
                                           PathCase{"window", kPathWindow, Access::Window}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pc16Test, WindowCopiesOf4096BytesFromItsStart) {
  // READ MULTIPLE with 16-sector blocks: one DRQ block of 8192 bytes, read as two window
  // copies of 2048 words, each from the start of the window.
  h.setReg(2, 16);
  h.setReg(7, ata::kCmdSetMultipleMode);
  ASSERT_TRUE(h.waitNotBusy());
  h.status();
  h.lba(ata::kCmdReadMultiple, 64, 16);
  ASSERT_TRUE(h.waitDrq());
  h.status();
  std::vector<uint8_t> got(8192);
  h.setCardControl(kPathWindow);
  h.memory().readBlock(h.window, 4, got.data(), 1024);
  h.memory().readBlock(h.window, 4, got.data() + 4096, 1024);
  h.setCardControl(0x00);
  EXPECT_EQ(got, h.sectors(64, 16));
  EXPECT_EQ(h.altStatus(), ata::kStatusDrdy | ata::kStatusDsc);
}

TEST_F(Pc16Test, WindowByteAccessesPairUpIntoWords) {
  identify();
  h.setCardControl(kPathWindow);
  uint8_t bytes[4];
  for (uint32_t i = 0; i < 4; ++i) {
    bytes[i] = static_cast<uint8_t>(h.memory().read(h.window + i, 1));
  }
  EXPECT_EQ(bytes[0] | bytes[1] << 8, words[0]);
  EXPECT_EQ(bytes[2] | bytes[3] << 8, words[1]);
  EXPECT_EQ(h.memory().read(h.window + 0x7FE, 2), words[2]);  // any address is the register
}

TEST_F(Pc16Test, WriteThroughTheWindow) {
  auto data = Pattern(512, 41);
  h.lba(ata::kCmdWriteSectors, 200, 1);
  ASSERT_TRUE(h.waitDrq());
  h.setCardControl(kPathWindow);
  h.memory().writeBlock(h.window, 4, data.data(), 128);
  h.setCardControl(0x00);
  ASSERT_TRUE(h.waitNotBusy());
  EXPECT_EQ(h.status() & (ata::kStatusErr | ata::kStatusDrq), 0);
  EXPECT_EQ(h.sectors(200, 1), data);
}

TEST_F(Pc16Test, ThirtyTwoBitPortAccessNeeds0x09) {
  identify();
  uint8_t count = h.reg(2);
  uint8_t sector = h.reg(3);
  // With the 16-bit path the upper half of a 32-bit cycle lands in Sector Count / Number.
  h.setCardControl(kPathPort16);
  uint32_t v = h.io().read32(h.command);
  EXPECT_EQ(v & 0xFFFF, words[0]);
  EXPECT_EQ(v >> 16, static_cast<uint32_t>(count | sector << 8));
  std::vector<uint32_t> rest(127);
  h.io().readBlock(h.command, 4, rest.data(), rest.size());
  h.setCardControl(0x00);
  // Only 128 of the 256 words left the device: it still offers the rest.
  EXPECT_TRUE(h.altStatus() & ata::kStatusDrq);
  EXPECT_EQ(rest[0] & 0xFFFF, words[1]);
}

TEST_F(Pc16Test, ThirtyTwoBitWritesWithoutPort32ClobberTheTaskFile) {
  h.lba(ata::kCmdWriteSectors, 200, 1);
  ASSERT_TRUE(h.waitDrq());
  h.setCardControl(kPathPort16);
  h.io().write32(h.command, 0x0155AAAA);
  h.setCardControl(0x00);
  EXPECT_EQ(h.reg(2), 0x55);  // Sector Count received the upper half's low byte
  EXPECT_TRUE(h.altStatus() & ata::kStatusDrq);
}

struct ClosedCase {
  const char* name;
  uint8_t path;
  bool viaWindow;
};

class ClosedPath : public Pc16Test, public ::testing::WithParamInterface<ClosedCase> {};

TEST_P(ClosedPath, DataRegisterFloatsAndKeepsItsData) {
  identify();
  h.setCardControl(GetParam().path);
  uint32_t v = GetParam().viaWindow ? h.memory().read(h.window, 4) : h.io().read16(h.command);
  EXPECT_EQ(v, GetParam().viaWindow ? 0xFFFFFFFFu : 0xFFFFu);
  h.setCardControl(0x00);
  EXPECT_TRUE(h.altStatus() & ata::kStatusDrq);
  h.setCardControl(kPathPort16);
  EXPECT_EQ(h.io().read16(h.command), words[0]);  // nothing was taken
  EXPECT_EQ(h.machine.pc16()->traffic(), (Pc16Traffic{2, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Card, ClosedPath,
                         ::testing::Values(ClosedCase{"portWithPathOff", 0x00, false},
                                           ClosedCase{"portWithWindowPath", kPathWindow, false},
                                           ClosedCase{"windowWithPortPath", kPathPort32, true},
                                           ClosedCase{"windowWithPathOff", 0x00, true},
                                           ClosedCase{"portInCommandForm", 0x81, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pc16Test, CardResetSequence) {
  h.setCardControl(0x00);
  h.setCardControl(0xA1);
  EXPECT_EQ(h.cardControl(), 0xA1);
  h.clock().advance(1'000'000);
  EXPECT_TRUE(h.altStatus() & ata::kStatusBsy);  // held in reset as long as 0xA1 stands
  h.clock().advance(25);
  h.setCardControl(0x81);
  EXPECT_TRUE(h.altStatus() & ata::kStatusBsy);  // the devices run their reset
  h.clock().advance(2'000'000);
  h.setCardControl(0x00);
  EXPECT_EQ(h.altStatus(), ata::kStatusDrdy | ata::kStatusDsc);
  EXPECT_EQ(h.reg(2), ata::kSignatureCount);
  EXPECT_EQ(h.reg(4), 0x00);
  h.setReg(6, 0xA0);
  EXPECT_EQ(h.reg(6), 0xA0);
}

TEST_F(Pc16Test, InterruptPendingTestAndPulse) {
  uint64_t edges = h.machine.interrupt().risingEdges();
  h.lba(ata::kCmdReadVerifySectors, 0, 1);
  ASSERT_TRUE(h.runUntil([&] { return h.machine.channel().interrupt().level(); }));
  // The host sees one edge; the line itself does not stay up.
  EXPECT_EQ(h.machine.interrupt().risingEdges(), edges + 1);
  EXPECT_FALSE(h.machine.interrupt().level());

  h.setCardControl(0x00);
  EXPECT_EQ(h.cardControl(), 0x00);  // without the status select: the value written
  h.setCardControl(0xC0);
  EXPECT_EQ(h.cardControl(), 0xC0 | kCardInterruptPending);
  h.altStatus();
  EXPECT_EQ(h.cardControl() & kCardInterruptPending, kCardInterruptPending);
  h.status();  // the device's request is taken
  EXPECT_EQ(h.cardControl(), 0xC0);
}

TEST_F(Pc16Test, PendingBitWorksWhenTheLineNeverReachesTheHost) {
  h.machine.setInterruptDelivered(false);
  h.lba(ata::kCmdReadVerifySectors, 0, 1);
  ASSERT_TRUE(h.runUntil([&] { return h.machine.channel().interrupt().level(); }));
  EXPECT_EQ(h.machine.interrupt().risingEdges(), 0u);
  h.setCardControl(0xC0);
  EXPECT_EQ(h.cardControl(), 0xC0 | kCardInterruptPending);
}

TEST(Pc16Removal, RemovedCardReadsAllOnes) {
  MachineConfig c = Pc16Host::Config();
  c.cardRemovedAt = 50'000;
  Pc16Host h(c);
  h.attachDisk();
  ASSERT_TRUE(h.waitNotBusy());
  EXPECT_EQ(h.status(), ata::kStatusDrdy | ata::kStatusDsc);
  h.clock().advanceTo(50'000);
  for (uint32_t i = 0; i < kCommandBlockPorts; ++i) {
    EXPECT_EQ(h.reg(i), 0xFF) << i;
  }
  EXPECT_EQ(h.io().read16(h.command), 0xFFFF);
  EXPECT_EQ(h.altStatus(), 0xFF);
  EXPECT_EQ(h.cardControl(), 0xFF);
  h.setCardControl(kPathWindow);
  EXPECT_EQ(h.memory().read(h.window, 4), 0xFFFFFFFFu);
  // The socket controller sees the card go.
  h.io().write8(0x3E0, 0x01);
  EXPECT_EQ(h.io().read8(0x3E1), 0x00);
}

}  // namespace
}  // namespace pellix::sim
