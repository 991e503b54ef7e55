// Transfer-mode timing of both CardBus builds: the DMA mode negotiated with SET FEATURES, the
// fall-back to engine-driven PIO, the PIO mode from the cycle-time words, the forced mode, the
// timing bytes, and the byte the command paths write for processor I/O.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/core/driver_machine.h"
#include "tests/support/command_arguments.h"
#include "tests/support/cardbus_bench.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

using sim::TraceKind;

constexpr uint8_t kSetFeatures = 0xEF;
constexpr uint32_t kTimingRegister = kCardBusRegisters + 0x1F;

// Identify words of a device as the test describes them (the timing words only).
struct TimingWords {
  bool dma = true;              // word 49 bit 8
  uint8_t singleWord = 0x07;    // word 62 low byte
  uint8_t multiword = 0x07;     // word 63 low byte
  uint16_t advancedPio = 0x03;  // word 64
  uint16_t cycle = 120;         // word 67
  uint16_t cycleIordy = 120;    // word 68
};

class TransferTiming : public ::testing::Test {
 protected:
  using Adapter = AdapterExtension;
  using Machine = DriverMachine;

  void SetUp() override {
    adapter_ = std::make_unique<Adapter>();
    m.SetBases(a());
    for (int d = 0; d < 2; ++d) {
      a().ModeOverride[d] = 255;
      a().UseMultiwordDma[d] = 1;
      a().TransferMethod[d] = 3;
    }
    a().ControlImage = 0xB0;
  }

  Adapter& a() { return *adapter_; }

  // A disk at `position` that accepts the DMA modes `accepted` describes.
  sim::AtaDisk* AttachDisk(int position, uint8_t acceptedMultiword, uint8_t acceptedSingleWord) {
    sim::AtaDiskConfig config;
    config.cylinders = 100;
    config.multiwordDmaModes = acceptedMultiword;
    config.singleWordDmaModes = acceptedSingleWord;
    sim::AtaDisk* disk = m.AttachDisk(position, config);
    m.Settle();
    // The device is selected, as its identification leaves it.
    m.machine.channel().writeRegister(sim::AtaRegister::Device, position == 0 ? 0xA0 : 0xB0);
    m.machine.trace().clear();
    return disk;
  }
  void SetWords(ULONG device, const TimingWords& w) {
    USHORT* id = a().DeviceIdentify[device];
    id[49] = w.dma ? 0x0300 : 0x0200;
    id[62] = static_cast<USHORT>(0x0100 | w.singleWord);  // high byte: a mode selected
    id[63] = static_cast<USHORT>(0x0400 | w.multiword);
    id[64] = w.advancedPio;
    id[67] = w.cycle;
    id[68] = w.cycleIordy;
  }
  // Sector Count values that went with each SET FEATURES.
  std::vector<uint32_t> SetFeaturesValues() {
    return test_support::CommandArguments(m.machine.trace(), Machine::CommandBlock() + 2,
                                          Machine::CommandPort(), kSetFeatures);
  }
  std::vector<uint32_t> WritesTo(uint32_t port) { return m.machine.trace().writesTo(port); }

  Machine m;
  sim::PortDriver::Scope active{m.port};
  std::unique_ptr<Adapter> adapter_;
};

// ---- DMA negotiation ---------------------------------------------------------------------------

struct DmaCase {
  const char* name;
  UCHAR method;                   // TransferMethod before
  bool multiword;                 // UseMultiwordDma ("sdma" clears it)
  TimingWords words;              // what the identify data announces
  uint8_t acceptsMw;              // multiword modes the device takes
  uint8_t acceptsSw;              // single-word modes the device takes
  std::vector<uint32_t> offered;  // Sector Count of each SET FEATURES
  UCHAR methodAfter;
  UCHAR mode;    // ModeOverride after
  UCHAR timing;  // TimingValue after
};

const DmaCase kDmaCases[] = {
    {"multiword 2 rejected, 1 accepted", 3, true, {}, 0x03, 0x07, {0x22, 0x21}, 3, 1, 0x23},
    {"multiword 2 accepted", 3, true, {}, 0x07, 0x07, {0x22}, 3, 2, 0x13},
    {"multiword 0 only", 3, true, {.multiword = 0x01}, 0x07, 0x07, {0x20}, 3, 0, 0x88},
    {"single-word 2 accepted", 3, false, {}, 0x07, 0x07, {0x12}, 3, 2, 0x44},
    {"single-word 1", 3, false, {.singleWord = 0x02}, 0x07, 0x07, {0x11}, 3, 1, 0x88},
    {"single-word 0", 3, false, {.singleWord = 0x01}, 0x07, 0x07, {0x10}, 3, 0, 0xFF},
    {"no DMA in word 49: PIO through the engine",
     3,
     true,
     {.dma = false},
     0x07,
     0x07,
     {},
     4,
     4,
     0x13},
    {"every mode rejected", 3, true, {}, 0x00, 0x00, {0x22, 0x21, 0x20}, 4, 4, 0x13},
    {"only modes above 2 announced", 3, true, {.multiword = 0xF8}, 0x07, 0x07, {}, 4, 4, 0x13},
    {"rejected, then PIO from slow cycle times",
     3,
     true,
     {.advancedPio = 0, .cycle = 383, .cycleIordy = 120},
     0x00,
     0x00,
     {0x22, 0x21, 0x20},
     4,
     1,
     0x85},
    {"method 0 is not negotiated", 0, true, {}, 0x07, 0x07, {}, 0, 4, 0x13},
    {"method 4 is not negotiated", 4, true, {}, 0x07, 0x07, {}, 4, 4, 0x13},
};

PELLIX_BUILD_TEST_F(TransferTiming, DmaModeNegotiation) {
  for (const DmaCase& c : kDmaCases) {
    for (ULONG device = 0; device < 2; ++device) {
      SCOPED_TRACE(std::string(c.name) + ", device " + std::to_string(device));
      SetUp();
      m.machine.channel().attach(0, nullptr);
      m.machine.channel().attach(1, nullptr);
      sim::AtaDisk* disk = AttachDisk(static_cast<int>(device), c.acceptsMw, c.acceptsSw);
      SetWords(device, c.words);
      a().TransferMethod[device] = c.method;
      a().UseMultiwordDma[device] = c.multiword ? 1 : 0;
      SetTransferMode(a(), device);
      EXPECT_EQ(SetFeaturesValues(), c.offered);
      EXPECT_EQ(a().TransferMethod[device], c.methodAfter);
      EXPECT_EQ(a().ModeOverride[device], c.mode);
      EXPECT_EQ(a().TimingValue[device], c.timing);
      EXPECT_EQ(WritesTo(kTimingRegister), std::vector<uint32_t>{c.timing});
      EXPECT_EQ(m.machine.cardbus()->timing(static_cast<int>(device)), c.timing);
      EXPECT_EQ(a().ModeOverride[1 - device], 255) << "the other device untouched";
      if (c.methodAfter == 3) {
        EXPECT_EQ(disk->transferMode(), c.offered.back()) << "the device runs the mode chosen";
      }
    }
  }
}

PELLIX_BUILD_TEST_F(TransferTiming, SetFeaturesCarriesTheBareDeviceBit) {
  AttachDisk(1, 0x07, 0x07);
  SetWords(1, {});
  SetTransferMode(a(), 1);
  EXPECT_EQ(WritesTo(Machine::DeviceHeadPort()), std::vector<uint32_t>{0x10});
  EXPECT_EQ(WritesTo(Machine::CommandBlock() + 1), std::vector<uint32_t>{0x03});
  EXPECT_EQ(WritesTo(Machine::CommandPort()), std::vector<uint32_t>{0xEF});
  // The completion's interrupt was taken away, device interrupts masked again.
  EXPECT_EQ(WritesTo(Machine::DevicePort()), (std::vector<uint32_t>{0x08, 0x0A}));
  EXPECT_FALSE(m.machine.channel().interrupt().level());
}

PELLIX_BUILD_TEST_F(TransferTiming, SetFeaturesWithoutAnInterruptIsJudgedByTheLastStatus) {
  sim::AtaDisk* disk = AttachDisk(0, 0x03, 0x07);
  disk->faults().noInterrupt = true;
  SetWords(0, {});
  SetTransferMode(a(), 0);
  EXPECT_EQ(SetFeaturesValues(), (std::vector<uint32_t>{0x22, 0x21}));
  EXPECT_EQ(a().ModeOverride[0], 1);
  EXPECT_EQ(a().TimingValue[0], 0x23);
}

// ---- PIO timing --------------------------------------------------------------------------------

struct PioCase {
  uint16_t word64;
  uint16_t word67;
  uint16_t word68;
  UCHAR override;  // ModeOverride before: 255 automatic
  UCHAR mode;
  UCHAR timing;
};

const PioCase kPioCases[] = {
    {0x0003, 120, 120, 255, 4, 0x13},  // IORDY cycle 120 ns
    {0x0003, 240, 120, 255, 4, 0x33},  // mode 4 but 240 ns without flow control
    {0x0003, 180, 120, 255, 4, 0x33},  //
    {0x0003, 179, 120, 255, 4, 0x13},  //
    {0x0001, 600, 100, 255, 4, 0x33},  // bit 0 alone selects word 68
    {0x0002, 0, 383, 255, 1, 0x85},    // bit 1 alone too
    {0x0000, 0, 120, 255, 2, 0x44},    // no cycle time: mode 2
    {0x0003, 0, 0, 255, 2, 0x44},      //
    {0x0000, 383, 120, 255, 1, 0x85},  // word 67 when word 64 has neither bit
    {0x0000, 382, 0, 255, 2, 0x44},    //
    {0x0000, 600, 0, 255, 0, 0xD6},    //
    {0x0000, 65535, 0, 255, 0, 0xD6},  //
    {0x0000, 240, 0, 255, 2, 0x44},    //
    {0x0000, 239, 0, 255, 3, 0x33},    //
    {0x0000, 180, 0, 255, 3, 0x33},    //
    {0x0000, 179, 0, 255, 4, 0x13},    // mode 4 below 180 ns keeps its own byte
    {0x0000, 1, 0, 255, 4, 0x13},      //
    {0x0003, 120, 120, 1, 1, 0x85},    // forced modes ("mode" option, or an earlier choice)
    {0x0003, 120, 120, 0, 0, 0xD6},    //
    {0x0000, 600, 0, 4, 4, 0x33},      // forced 4 with a slow device: the mode-3 byte
    {0x0003, 120, 120, 3, 3, 0x33},    //
    {0x0003, 120, 120, 2, 2, 0x44},    //
};

PELLIX_BUILD_TEST_F(TransferTiming, PioModeFromTheCycleTimeWords) {
  for (const PioCase& c : kPioCases) {
    SCOPED_TRACE(::testing::Message() << "word 64 " << c.word64 << ", word 67 " << c.word67
                                      << ", word 68 " << c.word68 << ", mode " << int{c.override});
    SetUp();
    m.machine.channel().attach(0, nullptr);
    AttachDisk(0, 0x07, 0x07);
    SetWords(0, {.advancedPio = c.word64, .cycle = c.word67, .cycleIordy = c.word68});
    a().TransferMethod[0] = 0;
    a().ModeOverride[0] = c.override;
    SetTransferMode(a(), 0);
    EXPECT_EQ(a().ModeOverride[0], c.mode);
    EXPECT_EQ(a().TimingValue[0], c.timing);
    EXPECT_EQ(WritesTo(kTimingRegister), std::vector<uint32_t>{c.timing});
    EXPECT_TRUE(SetFeaturesValues().empty()) << "no SET FEATURES for PIO modes";
    EXPECT_EQ(a().TransferMethod[0], 0);
  }
}

PELLIX_BUILD_TEST_F(TransferTiming, ModeOutsideTheTableIsTakenAsMode4) {
  AttachDisk(0, 0x07, 0x07);
  SetWords(0, {});
  a().TransferMethod[0] = 1;
  a().ModeOverride[0] = 9;
  SetTransferMode(a(), 0);
  EXPECT_EQ(a().ModeOverride[0], 4);
  EXPECT_EQ(a().TimingValue[0], 0x13);
}

PELLIX_BUILD_TEST_F(TransferTiming, AnEarlierChoiceIsKeptAsTheForcedMode) {
  AttachDisk(0, 0x00, 0x00);
  SetWords(0, {});
  a().TransferMethod[0] = 0;
  SetTransferMode(a(), 0);
  ASSERT_EQ(a().ModeOverride[0], 4);
  // A slower device in the same place after a reset: the chosen mode stays.
  SetWords(0, {.advancedPio = 0, .cycle = 600});
  SetTransferMode(a(), 0);
  EXPECT_EQ(a().ModeOverride[0], 4);
  EXPECT_EQ(a().TimingValue[0], 0x33);
}

PELLIX_BUILD_TEST_F(TransferTiming, DmaModeNumberBecomesTheForcedPioModeOnceDmaIsGone) {
  AttachDisk(0, 0x03, 0x07);
  SetWords(0, {});
  SetTransferMode(a(), 0);
  ASSERT_EQ(a().ModeOverride[0], 1);
  ASSERT_EQ(a().TransferMethod[0], 3);
  // The device no longer announces DMA: the method is lowered and DMA mode 1 is taken as PIO 1.
  SetWords(0, {.dma = false});
  SetTransferMode(a(), 0);
  EXPECT_EQ(a().TransferMethod[0], 4);
  EXPECT_EQ(a().ModeOverride[0], 1);
  EXPECT_EQ(a().TimingValue[0], 0x85);
}

// ---- The command path's timing byte
// --------------------------------------------------------------

struct CommandTimingCase {
  UCHAR value;
  UCHAR method;
  UCHAR written;
};

const CommandTimingCase kCommandTimingCases[] = {
    {0x13, 0, 0x15}, {0x13, 1, 0x15}, {0x13, 3, 0x13}, {0x13, 4, 0x13}, {0x44, 0, 0x45},
    {0x44, 1, 0x45}, {0x85, 0, 0x85}, {0xD6, 1, 0xD6}, {0x23, 0, 0x25}, {0x88, 0, 0x88},
    {0xFF, 0, 0xFF}, {0x33, 1, 0x35}, {0x10, 0, 0x15}, {0x12, 1, 0x15}, {0x1A, 0, 0x1A},
    {0x05, 0, 0x05}, {0x04, 0, 0x05}, {0x44, 3, 0x44},
};

PELLIX_BUILD_TEST_F(TransferTiming, CommandTimingRaisesTheLowBitsForProcessorIo) {
  for (const CommandTimingCase& c : kCommandTimingCases) {
    SCOPED_TRACE(::testing::Message() << "value " << int{c.value} << ", method " << int{c.method});
    a().TimingValue[1] = c.value;
    a().TimingValue[0] = 0x00;
    EXPECT_EQ(CommandTimingValue(a(), 1, c.method), c.written);
    m.machine.trace().clear();
    WriteCommandTiming(a(), 1, c.method);
    EXPECT_EQ(WritesTo(kTimingRegister), std::vector<uint32_t>{c.written});
    EXPECT_EQ(a().TimingValue[1], c.value) << "the kept byte is not changed";
  }
}

// ---- Through HwInitialize with the option string ------------------------------------------------

class TimingAtStart : public ::testing::Test {
 protected:
  test_support::CardBusBench& Start(std::string options) {
    test_support::CardBusSetup setup;
    setup.options = std::move(options);
    bench_.emplace(kDriverBuild, std::move(setup));
    disk_ = bench_->attachDisk(0);
    bench_->attachDisk(1);
    bench_->start();
    return *bench_;
  }
  AdapterExtension& Ext() { return bench_->extension<AdapterExtension>(); }
  int SetFeaturesCount() {
    int n = 0;
    for (uint32_t c : bench_->machine.trace().writesTo(bench_->registerBase() + 0x17)) {
      n += c == kSetFeatures ? 1 : 0;
    }
    return n;
  }

  std::optional<test_support::CardBusBench> bench_;
  sim::AtaDisk* disk_ = nullptr;
};

PELLIX_BUILD_TEST_F(TimingAtStart, ModeOptionForcesThePioTimingOfBothDevices) {
  test_support::CardBusBench& bench = Start("mode=1");
  ASSERT_TRUE(bench.found());
  for (int d = 0; d < 2; ++d) {
    EXPECT_EQ(Ext().ModeOverride[d], 1);
    EXPECT_EQ(Ext().TimingValue[d], 0x85);
    EXPECT_EQ(bench.card().timing(d), 0x85);
  }
  EXPECT_EQ(SetFeaturesCount(), 0);
}

PELLIX_BUILD_TEST_F(TimingAtStart, DmaOptionNegotiatesBothDevices) {
  test_support::CardBusBench& bench = Start("dmabm mode=1");
  ASSERT_TRUE(bench.found());
  for (int d = 0; d < 2; ++d) {
    EXPECT_EQ(Ext().TransferMethod[d], 3);
    EXPECT_EQ(Ext().ModeOverride[d], 2) << "the mode option concerns PIO only";
    EXPECT_EQ(Ext().TimingValue[d], 0x13);
  }
  EXPECT_EQ(SetFeaturesCount(), 2);
  EXPECT_EQ(disk_->transferMode(), 0x22);
}

PELLIX_BUILD_TEST_F(TimingAtStart, SingleWordOptionUsesTheSingleWordColumn) {
  test_support::CardBusBench& bench = Start("dmabm sdma");
  ASSERT_TRUE(bench.found());
  EXPECT_EQ(Ext().TimingValue[0], 0x44);
  EXPECT_EQ(disk_->transferMode(), 0x12);
}

}  // namespace
}  // namespace pellix::PELLIX_BUILD_NAMESPACE
