// Device discovery and identification on the simulated machine. Every build runs its discovery
// routines on an adapter whose register bases are set by hand (the 16-bit builds' own adapter
// discovery is not needed for that); the CardBus builds also start through the substitute port
// driver with their own HwFindAdapter and HwInitialize.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/hw/atapi_cdrom.h"
#include "sim/hw/atapi_tape.h"
#include "sim/hw/io_space.h"
#include "tests/core/driver_machine.h"
#include "tests/support/command_arguments.h"
#include "tests/support/cardbus_bench.h"
#include "tests/support/random_bytes.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

using sim::TraceKind;

// ---- Device models ------------------------------------------------------------------------------

sim::AtaDiskConfig Disk(uint16_t cylinders, uint16_t heads, uint16_t sectors,
                        uint32_t lbaSectors = 0) {
  sim::AtaDiskConfig c;
  c.cylinders = cylinders;
  c.heads = heads;
  c.sectorsPerTrack = sectors;
  c.lbaSectors = lbaSectors;
  return c;
}

// A disk of `config` on a blank medium that takes host memory only for what is written.
std::unique_ptr<sim::AtaDisk> BlankDisk(const sim::AtaDiskConfig& config) {
  uint64_t sectors = config.lbaSectors != 0
                         ? config.lbaSectors
                         : uint64_t{config.cylinders} * config.heads * config.sectorsPerTrack;
  return std::make_unique<sim::AtaDisk>(config, std::make_unique<sim::SparseStore>(sectors * 512));
}

sim::AtapiConfig Cdrom(std::string model = "PELLIX SIMULATED CD-ROM") {
  sim::AtapiConfig c;
  c.model = std::move(model);
  return c;
}

// ---- Fixture
// --------------------------------------------------------------------------------------

// One build on the machine, with an adapter of the test's own whose bases and option fields are
// what HwFindAdapter leaves without options.
class Discovery : public ::testing::Test {
 protected:
  using Adapter = AdapterExtension;
  using Machine = DriverMachine;

  void SetUp() override {
    Pc98Machine = 0;
    adapter_ = std::make_unique<PlacedAdapter>();
    m.SetBases(a());
    a().MultipleLimitOption = 8;
#if PELLIX_BUS_CARDBUS
    for (int d = 0; d < 2; ++d) {
      a().ModeOverride[d] = 255;
      a().UseMultiwordDma[d] = 1;
    }
    a().ControlImage = 0xB0;
#endif
  }
  void TearDown() override {
    Pc98Machine = 0;
  }

  Adapter& a() {
    return adapter_->get();
  }

  sim::AtaDisk* AttachDisk(int position, const sim::AtaDiskConfig& config) {
    return Attach(position, BlankDisk(config));
  }
  sim::AtapiCdrom* AttachCdrom(int position, const sim::AtapiConfig& config = Cdrom()) {
    return Attach(position, std::make_unique<sim::AtapiCdrom>(
                                config, std::make_unique<sim::MemoryStore>(1 << 20)));
  }
  template <typename Device>
  Device* Attach(int position, std::unique_ptr<Device> device) {
    Device* raw = device.get();
    m.machine.channel().attach(position, std::move(device));
    return raw;
  }
  // Lets the devices finish their power-on reset and starts the trace afresh.
  void Settle() {
    m.Settle();
    m.machine.trace().clear();
  }

  std::vector<uint32_t> WritesTo(uint32_t port) {
    return m.machine.trace().writesTo(port);
  }
  std::vector<uint32_t> Commands() {
    return WritesTo(Machine::CommandPort());
  }
  // The Sector Count values that went with each write of `command`.
  std::vector<uint32_t> ArgumentsOf(uint8_t command) {
    return test_support::CommandArguments(m.machine.trace(), Machine::CommandBlock() + 2,
                                          Machine::CommandPort(), command);
  }
  int CountOf(uint8_t command) {
    int n = 0;
    for (uint32_t c : Commands()) {
      n += c == command ? 1 : 0;
    }
    return n;
  }
  sim::Micros Now() {
    return m.machine.clock().now();
  }

  Machine m;
  sim::PortDriver::Scope active{m.port};  // the driver's port routines reach `m`
  std::unique_ptr<PlacedAdapter> adapter_;
};

constexpr uint8_t kIdentifyDevice = 0xEC;
constexpr uint8_t kIdentifyPacket = 0xA1;
constexpr uint8_t kInitializeParameters = 0x91;
constexpr uint8_t kSetMultipleMode = 0xC6;
constexpr uint8_t kDeviceReset = 0x08;

// ---- Identification ----------------------------------------------------------------------------

PELLIX_BUILD_TEST_F(Discovery, IdentifyKeepsTheLeadingWordsOfTheBuild) {
  sim::AtaDisk* disk = AttachDisk(0, Disk(100, 16, 63));
  Settle();
  ASSERT_TRUE(IdentifyDevice(a(), 0, kIdentifyDevice));
  uint16_t words[256];
  disk->identify(words);
  for (unsigned w = 0; w < 256; ++w) {
    EXPECT_EQ(a().IdentifyBuffer[w], words[w]) << "word " << w;
  }
  for (unsigned w = 0; w < kIdentifyWordsKept; ++w) {
    EXPECT_EQ(a().DeviceIdentify[0][w], words[w]) << "word " << w;
  }
  EXPECT_EQ(sizeof(a().DeviceIdentify[0]), kCardBus ? 138u : (kHostNt ? 124u : 118u));
  // The data register was read only inside the data-port bracket.
  std::vector<uint32_t> bracket = WritesTo(Machine::BracketPort());
  ASSERT_GE(bracket.size(), 2u);
  if constexpr (kCardBus) {
    EXPECT_EQ(bracket[0], 0xB3u);
    EXPECT_EQ(bracket[1], 0xB2u);
  } else {
    EXPECT_EQ(bracket[0], 0x01u);
    EXPECT_EQ(bracket[1], 0x00u);
  }
  EXPECT_EQ(a().DevicePresent[0], 0) << "identification alone finds nothing";
}

PELLIX_BUILD_TEST_F(Discovery, IdentifyWritesTheByteCountAndTheSlowestTiming) {
  AttachDisk(1, Disk(100, 16, 63));
  Settle();
  ASSERT_TRUE(IdentifyDevice(a(), 1, kIdentifyDevice));
  EXPECT_EQ(WritesTo(Machine::DeviceHeadPort()).front(), 0xB0u);
  EXPECT_EQ(WritesTo(Machine::CommandBlock() + 5), std::vector<uint32_t>{0x02});
  EXPECT_EQ(WritesTo(Machine::CommandBlock() + 4), std::vector<uint32_t>{0x00});
  if constexpr (kCardBus) {
    EXPECT_EQ(WritesTo(kCardBusRegisters + 0x1F), std::vector<uint32_t>{0xFF});
  }
}

PELLIX_BUILD_TEST_F(Discovery, IdentifyOfAnAtapiDeviceSetsItsPacketAndTapeFlags) {
  sim::AtapiTapeConfig tape;
  tape.atapi.packetDrqInterrupt = true;
  Attach(0, std::make_unique<sim::AtapiTape>(tape));
  AttachCdrom(1);
  Settle();
  EXPECT_FALSE(IdentifyDevice(a(), 0, kIdentifyDevice))
      << "a packet device aborts IDENTIFY DEVICE with its signature";
  ASSERT_TRUE(IdentifyDevice(a(), 0, kIdentifyPacket));
  ASSERT_TRUE(IdentifyDevice(a(), 1, kIdentifyPacket));
  EXPECT_EQ(a().PacketDrqInterrupt[0], 1);
  EXPECT_EQ(a().DeviceIsTape[0], 1);
  EXPECT_EQ(a().PacketDrqInterrupt[1], 0);
  EXPECT_EQ(a().DeviceIsTape[1], 0);
  EXPECT_EQ(a().DeviceIdentify[1][0] >> 8 & 0x1F, 0x05) << "CD-ROM device type";
}

PELLIX_BUILD_TEST_F(Discovery, IdentifyThatNeverRaisesDataRequestGivesUpAfterTwoAttempts) {
  sim::AtaDisk* disk = AttachDisk(0, Disk(100, 16, 63));
  disk->faults().identifyNeverDrq = true;
  Settle();
  sim::Micros start = Now();
  EXPECT_FALSE(IdentifyDevice(a(), 0, kIdentifyDevice));
  sim::Micros spent = Now() - start;
  EXPECT_EQ(CountOf(kIdentifyDevice), 2);
  EXPECT_EQ(CountOf(kDeviceReset), 1) << "one DEVICE RESET between the attempts";
  // Two attempts of 4 periods of 1000 polls 200 us apart (100 us while the disk is still busy
  // with the command), plus the reset's settle times.
  sim::Micros resetSettle = kHostNt ? 6000 : 1001000;
  EXPECT_GE(spent, 2 * 4 * 1000 * 200 + resetSettle - 1000);
  EXPECT_LT(spent, 2 * 4 * 1000 * 200 + resetSettle + 100000);
}

PELLIX_BUILD_TEST_F(Discovery, IdentifyWaitsThroughSeveralPollingPeriods) {
  sim::AtaDisk* disk = AttachDisk(0, Disk(100, 16, 63));
  disk->faults().identifyDelay = 500000;  // past two periods of 200 ms
  Settle();
  EXPECT_TRUE(IdentifyDevice(a(), 0, kIdentifyDevice));
  EXPECT_EQ(CountOf(kIdentifyDevice), 1);
  EXPECT_EQ(a().DeviceIdentify[0][1], 100);
}

PELLIX_BUILD_TEST_F(Discovery, IdentifyOnAFloatingBusEndsWithinItsBounds) {
  Settle();  // nothing attached: every register reads 0xFF
  sim::Micros start = Now();
  EXPECT_FALSE(IdentifyDevice(a(), 1, kIdentifyDevice))
      << "not ready, and the Device/Head value is not held";
  EXPECT_EQ(CountOf(kIdentifyDevice), 0);
  // IDENTIFY PACKET DEVICE is not preceded by a ready test: BSY and DRQ together on the last
  // poll of the first period count as data, which reads as all ones; the drain of the words
  // past the block stops at its bound.
  EXPECT_TRUE(IdentifyDevice(a(), 1, kIdentifyPacket));
  EXPECT_EQ(CountOf(kIdentifyPacket), 1);
  for (USHORT word : a().IdentifyBuffer) {
    ASSERT_EQ(word, 0xFFFF);
  }
  EXPECT_LT(Now() - start, 20'000'000) << "every wait ran to its bound, none for ever";
}

PELLIX_BUILD_TEST_F(Discovery, RemovedCardEndsDiscoveryAtOnce) {
  AttachDisk(0, Disk(100, 16, 63));
  Settle();
  if constexpr (kCardBus) {
    m.machine.cardbus()->remove();
  } else {
    m.machine.pc16()->remove();
  }
  sim::Micros start = Now();
  EXPECT_EQ(HwInitialize(&a()), TRUE);
  EXPECT_EQ(a().DevicePresent[0], 0);
  EXPECT_LT(Now() - start, 100000) << "the reset pulse of an empty channel only";
}

// ---- Outcomes of FindDevices
// ----------------------------------------------------------------------

PELLIX_BUILD_TEST_F(Discovery, BothPositionsEmptySendNoCommandAndPulseTheReset) {
  Settle();
  EXPECT_FALSE(FindDevices(a()));
  EXPECT_TRUE(Commands().empty());
  std::vector<uint32_t> control = WritesTo(Machine::DevicePort());
  std::vector<uint32_t> expected;
  if constexpr (!kCardBus) {
    expected = {0x0A, 0x0A};  // the presence test of each position
  }
  expected.push_back(kCardBus ? 0x0C : 0x0E);
  expected.push_back(0x08);
  EXPECT_EQ(control, expected);
  EXPECT_EQ(WritesTo(Machine::DeviceHeadPort()).back(), 0xA0u);
  EXPECT_EQ(a().DevicePresent[0] | a().DevicePresent[1], 0);
}

PELLIX_BUILD_TEST_F(Discovery, AnAtaDiskIsIdentifiedAndSetUp) {
  AttachDisk(0, Disk(100, 16, 63));
  Settle();
  a().CurrentSrb = reinterpret_cast<PSCSI_REQUEST_BLOCK>(&a());  // stale
  a().InterruptExpected = 1;
  EXPECT_TRUE(FindDevices(a()));
  EXPECT_EQ(a().CurrentSrb, nullptr);
  EXPECT_EQ(a().InterruptExpected, 0);
  EXPECT_EQ(a().DevicePresent[0], 1);
  EXPECT_EQ(a().DeviceIsAtapi[0], 0);
  EXPECT_EQ(a().DevicePresent[1], 0);
  EXPECT_EQ(Commands(),
            (std::vector<uint32_t>{kIdentifyDevice, kInitializeParameters, kSetMultipleMode,
                                   kSetMultipleMode, kSetMultipleMode, kSetMultipleMode}));
  // INITIALIZE DEVICE PARAMETERS: bare device bit with heads - 1, sectors per track.
  EXPECT_EQ(ArgumentsOf(kInitializeParameters), std::vector<uint32_t>{63});
  EXPECT_EQ(a().MultipleSectors[0], 8);
  EXPECT_EQ(WritesTo(Machine::DeviceHeadPort()).back(), 0xA0u);
}

PELLIX_BUILD_TEST_F(Discovery, EmptyPulledDownPositionBehindADiskStaysAbsent) {
  m.machine.channel().setEmptyPosition(sim::EmptyPosition::PulledDown);
  AttachDisk(0, Disk(100, 16, 63));
  Settle();
  sim::Micros start = Now();
  EXPECT_TRUE(FindDevices(a()));
  EXPECT_EQ(a().DevicePresent[0], 1);
  EXPECT_EQ(a().DevicePresent[1], 0);
  EXPECT_EQ(a().DeviceIsAtapi[1], 0);
  // Device 1: a DEVICE RESET when it is not ready, a long channel reset, a DEVICE RESET after
  // IDENTIFY DEVICE failed; no IDENTIFY DEVICE reached it.
  EXPECT_EQ(CountOf(kIdentifyDevice), 1);
  EXPECT_EQ(CountOf(kDeviceReset), 2);
  EXPECT_EQ(CountOf(kIdentifyPacket), 0);
  EXPECT_EQ(a().MultipleSectors[0], 8) << "the disk is set up after the channel reset";
  sim::Micros spent = Now() - start;
  sim::Micros resets = 500000 + 2 * (kHostNt ? 6000 : 1001000);
  EXPECT_GE(spent, resets);
  EXPECT_LT(spent, resets + 200000);
}

PELLIX_BUILD_TEST_F(Discovery, EmptyFloatingPositionCostsNothing) {
  AttachDisk(0, Disk(100, 16, 63));
  Settle();
  sim::Micros start = Now();
  EXPECT_TRUE(FindDevices(a()));
  EXPECT_EQ(a().DevicePresent[1], 0);
  EXPECT_EQ(CountOf(kDeviceReset), 0);
  // Well below one long channel reset (CardBus: the interrupt-clearing wait after IDENTIFY
  // runs to its 100 ms bound, as the disk raises no interrupt after the last block).
  EXPECT_LT(Now() - start, 250000);
}

PELLIX_BUILD_TEST_F(Discovery, AtapiDeviceIsFoundThroughItsSignature) {
  AttachCdrom(0);
  sim::AtaDisk* disk = AttachDisk(1, Disk(100, 16, 63));
  Settle();
  a().BlockSize[0] = 512;
  EXPECT_TRUE(FindDevices(a()));
  EXPECT_EQ(a().DevicePresent[0], 1);
  EXPECT_EQ(a().DeviceIsAtapi[0], 1);
  EXPECT_EQ(a().BlockSize[0], 2048u);
  EXPECT_EQ(a().DeviceIsTape[0], 0);
  EXPECT_EQ(a().DevicePresent[1], 1);
  EXPECT_EQ(a().DeviceIsAtapi[1], 0);
  // The signature shows at the presence test: DEVICE RESET, then IDENTIFY PACKET DEVICE; the
  // disk behind it is identified and alone set up.
  EXPECT_EQ(Commands(),
            (std::vector<uint32_t>{kDeviceReset, kIdentifyPacket, kIdentifyDevice,
                                   kInitializeParameters, kSetMultipleMode, kSetMultipleMode,
                                   kSetMultipleMode, kSetMultipleMode}));
  EXPECT_EQ(disk->multipleSetting(), 8);
}

PELLIX_BUILD_TEST_F(Discovery, AtapiDeviceBehindADiskIsFoundAfterDeviceReset) {
  // The disk's IDENTIFY writes the byte count into both devices' cylinder registers, so the
  // packet device behind it no longer shows its signature at its presence test: the not-ready
  // examination's DEVICE RESET brings it back, and no IDENTIFY DEVICE reaches the device.
  AttachDisk(0, Disk(100, 16, 63));
  AttachCdrom(1);
  Settle();
  EXPECT_TRUE(FindDevices(a()));
  EXPECT_EQ(a().DevicePresent[1], 1);
  EXPECT_EQ(a().DeviceIsAtapi[1], 1);
  EXPECT_EQ(CountOf(kIdentifyDevice), 1) << "the disk's only";
  EXPECT_EQ(CountOf(kIdentifyPacket), 1);
  EXPECT_EQ(ArgumentsOf(kInitializeParameters).size(), 1u) << "only the disk is set up";
}

PELLIX_BUILD_TEST_F(Discovery, TwoPacketDevicesTellTheirKinds) {
  sim::AtapiConfig cd = Cdrom();
  cd.packetDrqInterrupt = true;
  AttachCdrom(0, cd);
  Attach(1, std::make_unique<sim::AtapiTape>());
  Settle();
  EXPECT_TRUE(FindDevices(a()));
  for (int d = 0; d < 2; ++d) {
    EXPECT_EQ(a().DevicePresent[d], 1);
    EXPECT_EQ(a().DeviceIsAtapi[d], 1);
    EXPECT_EQ(a().BlockSize[d], 2048u);
  }
  EXPECT_EQ(a().PacketDrqInterrupt[0], 1);
  EXPECT_EQ(a().DeviceIsTape[0], 0);
  EXPECT_EQ(a().PacketDrqInterrupt[1], 0);
  EXPECT_EQ(a().DeviceIsTape[1], 1);
  EXPECT_EQ(CountOf(kIdentifyDevice), 0);
  EXPECT_EQ(CountOf(kInitializeParameters), 0);
  EXPECT_EQ(CountOf(kSetMultipleMode), 0);
}

PELLIX_BUILD_TEST_F(Discovery, AtapiDeviceThatLostItsSignatureIsFoundAfterIdentifyDeviceFails) {
  AttachCdrom(0);
  Settle();
  // A command since power-on has overwritten the signature in the cylinder registers.
  m.machine.channel().writeRegister(sim::AtaRegister::LbaMid, 0x00);
  m.machine.channel().writeRegister(sim::AtaRegister::LbaHigh, 0x00);
  m.machine.trace().clear();
  EXPECT_TRUE(FindDevices(a()));
  EXPECT_EQ(a().DevicePresent[0], 1);
  EXPECT_EQ(a().DeviceIsAtapi[0], 1);
  EXPECT_GE(CountOf(kDeviceReset), 1);
  EXPECT_EQ(CountOf(kIdentifyPacket), 1);
  EXPECT_EQ(CountOf(kInitializeParameters), 0);
}

// A disk at position 1 alone that is not ready when discovery first reads its status (here busy
// until the driver's DEVICE RESET for it): the position is examined with a long channel reset,
// after which device 1 answers 00h for device 0 at once while still busy. The driver waits for
// device 1 itself before it tests it for ready, and finds it.
PELLIX_BUILD_TEST_F(Discovery, DiskAtPositionOneAloneNotReadyAtFirstIsFoundAfterTheChannelReset) {
  sim::AtaDisk* disk = AttachDisk(1, Disk(100, 16, 63));
  Settle();
  disk->faults().stayBusy = true;
  // Ends the busy spell at the first DEVICE RESET written with device 1 selected.
  class BusyUntilDeviceReset : public sim::AccessObserver {
   public:
    explicit BusyUntilDeviceReset(sim::AtaDisk* disk) : disk_(disk) {}
    void accessed(TraceKind kind, uint32_t address, uint8_t, uint32_t value, bool) override {
      if (kind != TraceKind::IoWrite) {
        return;
      }
      if (address == Machine::DeviceHeadPort()) {
        device1_ = (value & 0x10) != 0;
      } else if (address == Machine::CommandPort() && value == kDeviceReset && device1_) {
        disk_->faults().stayBusy = false;
      }
    }
    void settled() override {}

   private:
    sim::AtaDisk* disk_;
    bool device1_ = false;
  } observer(disk);
  m.machine.trace().observe(&observer);
  EXPECT_TRUE(FindDevices(a()));
  m.machine.trace().observe(nullptr);
  EXPECT_FALSE(disk->faults().stayBusy) << "no DEVICE RESET reached device 1";
  EXPECT_EQ(a().DevicePresent[0], 0);
  EXPECT_EQ(a().DevicePresent[1], 1);
  EXPECT_EQ(a().DeviceIsAtapi[1], 0);
  EXPECT_EQ(CountOf(kIdentifyDevice), 1);
  EXPECT_EQ(ArgumentsOf(kInitializeParameters), std::vector<uint32_t>{63});
}

PELLIX_BUILD_TEST_F(Discovery, DiskRejectingInitializeDeviceParametersIsMarkedAbsent) {
  sim::AtaDisk* disk = AttachDisk(0, Disk(100, 16, 63));
  disk->faults().abortCommands = {kInitializeParameters};
  AttachDisk(1, Disk(100, 16, 63));
  Settle();
  EXPECT_TRUE(FindDevices(a()));
  EXPECT_EQ(a().DevicePresent[0], 0);
  EXPECT_EQ(a().DevicePresent[1], 1);
  EXPECT_EQ(a().MultipleSectors[1], 8);
  EXPECT_EQ(ArgumentsOf(kSetMultipleMode).size(), 4u) << "only device 1 probed";
}

PELLIX_BUILD_TEST_F(Discovery, InitializeDeviceParametersWritesTheBareDeviceBitAndHeads) {
  AttachDisk(1, Disk(100, 16, 63));
  Settle();
  a().DeviceIdentify[1][3] = 15;
  a().DeviceIdentify[1][6] = 0x13F;  // only the low byte is written
  EXPECT_TRUE(InitializeDeviceParameters(a(), 1));
  EXPECT_EQ(WritesTo(Machine::DeviceHeadPort()), std::vector<uint32_t>{0x1E});
  EXPECT_EQ(ArgumentsOf(kInitializeParameters), std::vector<uint32_t>{0x3F});
}

PELLIX_BUILD_TEST_F(Discovery, InitializeDeviceParametersKeepsTheHeadsOutOfTheDeviceBit) {
  AttachDisk(0, Disk(100, 16, 63));
  Settle();
  // A disk that reports no heads (or more than 16) must not address the other device.
  a().DeviceIdentify[0][3] = 0;
  a().DeviceIdentify[0][6] = 63;
  InitializeDeviceParameters(a(), 0);
  EXPECT_EQ(WritesTo(Machine::DeviceHeadPort()), std::vector<uint32_t>{0x0F});
}

// ---- Geometry
// -------------------------------------------------------------------------------------

struct GeometryCase {
  const char* name;
  sim::AtaDiskConfig disk;
  bool pc98;
  // Expected cylinders, heads, sectors in the Windows NT and in the Windows 9x builds.
  uint16_t nt[3];
  uint16_t w9x[3];
  bool setUp;  // INITIALIZE DEVICE PARAMETERS and SET MULTIPLE MODE sent
};

const GeometryCase kGeometryCases[] = {
    {"large LBA disk: cylinders from the LBA capacity (NT)",
     Disk(16383, 16, 63, 20000000),
     false,
     {19841, 16, 63},
     {16383, 16, 63},
     true},
    {"53 sectors, 7 heads", Disk(1000, 7, 53), false, {509, 14, 52}, {509, 14, 52}, true},
    {"53 sectors, 15 heads", Disk(1000, 15, 53), false, {1019, 15, 52}, {1019, 15, 52}, true},
    {"54 sectors, 7 heads: 16 x 63 and no set-up",
     Disk(1000, 7, 54),
     false,
     {375, 16, 63},
     {375, 16, 63},
     false},
    {"PC-98, small disk", Disk(3968, 16, 63, 4000000), true, {29411, 8, 17}, {29409, 8, 17}, true},
    {"PC-98, large disk: kept by NT, 8 x 17 with 16-bit cylinders by Windows 9x",
     Disk(9920, 16, 63, 10000000),
     true,
     {9920, 16, 63},
     {7988, 8, 17},
     true},
    {"not a PC-98, 4,000,000 sectors",
     Disk(3968, 16, 63, 4000000),
     false,
     {3968, 16, 63},
     {3968, 16, 63},
     true},
    {"no LBA: the product in every build",
     [] {
       sim::AtaDiskConfig c = Disk(1000, 16, 63, 0);
       c.lba = false;
       return c;
     }(),
     false,
     {1000, 16, 63},
     {1000, 16, 63},
     true},
};

PELLIX_BUILD_TEST_F(Discovery, GeometryRewrites) {
  for (const GeometryCase& c : kGeometryCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    m.machine.channel().attach(0, nullptr);
    AttachDisk(0, c.disk);
    Settle();
    Pc98Machine = c.pc98 ? 1 : 0;
    ASSERT_TRUE(FindDevices(a()));
    const uint16_t* expected = kHostNt ? c.nt : c.w9x;
    const USHORT* words = a().DeviceIdentify[0];
    EXPECT_EQ(words[1], expected[0]) << "cylinders";
    EXPECT_EQ(words[3], expected[1]) << "heads";
    EXPECT_EQ(words[6], expected[2]) << "sectors";
    EXPECT_EQ(CountOf(kInitializeParameters), c.setUp ? 1 : 0);
    EXPECT_EQ(CountOf(kSetMultipleMode), c.setUp ? 4 : 0);
    if (c.setUp) {
      EXPECT_EQ(ArgumentsOf(kInitializeParameters), std::vector<uint32_t>{expected[2]});
    }
    EXPECT_EQ(a().DevicePresent[0], 1);
  }
}

PELLIX_BUILD_TEST_F(Discovery, SkippedTranslationAlsoSkipsTheNextDisk) {
  AttachDisk(0, Disk(1000, 7, 54));
  AttachDisk(1, Disk(100, 16, 63));
  Settle();
  a().MultipleSectors[0] = 3;  // kept from before
  a().MultipleSectors[1] = 5;
  ASSERT_TRUE(FindDevices(a()));
  EXPECT_EQ(CountOf(kInitializeParameters), 0);
  EXPECT_EQ(CountOf(kSetMultipleMode), 0);
  EXPECT_EQ(a().DevicePresent[0], 1);
  EXPECT_EQ(a().DevicePresent[1], 1);
  EXPECT_EQ(a().MultipleSectors[0], 3);
  EXPECT_EQ(a().MultipleSectors[1], 5);
  EXPECT_EQ(a().DeviceIdentify[1][1], 100) << "cylinders still recomputed";
}

PELLIX_BUILD_TEST_F(Discovery, DiskWithoutSectorsPerTrackKeepsItsCylinders) {
  // The identify data reports no sectors per track: no cylinder count can be derived, and the
  // disk refuses INITIALIZE DEVICE PARAMETERS with zero sectors.
  AttachDisk(0, Disk(100, 16, 0, 100 * 16 * 63));
  Settle();
  EXPECT_TRUE(FindDevices(a()));
  EXPECT_EQ(a().DeviceIdentify[0][1], 100);
  EXPECT_EQ(a().DeviceIdentify[0][6], 0);
  EXPECT_EQ(a().DevicePresent[0], 0);
}

// ---- READ/WRITE MULTIPLE -------------------------------------------------------------------

struct MultipleCase {
  const char* name;
  ULONG limit;                  // MultipleLimitOption
  uint8_t diskLimit;            // word 47: 0 = no READ/WRITE MULTIPLE
  bool rejectsAll;              // SET MULTIPLE MODE aborted whatever the size
  bool noMultiple;              // option "nomult"
  std::vector<uint32_t> sizes;  // Sector Count of each SET MULTIPLE MODE
  uint8_t result;
};

const MultipleCase kMultipleCases[] = {
    {"default limit, disk takes everything", 8, 16, false, false, {2, 4, 8, 8}, 8},
    {"limit 32, disk takes up to 16", 32, 16, false, false, {2, 4, 8, 16, 32, 16}, 16},
    {"disk takes only 4", 8, 4, false, false, {2, 4, 8, 4}, 4},
    {"disk rejects 2, takes 1", 8, 1, false, false, {2, 1}, 1},
    {"disk rejects every size", 8, 16, true, false, {2, 1}, 0},
    {"limit above 128 stops doubling at 128",
     1024,
     128,
     false,
     false,
     {2, 4, 8, 16, 32, 64, 128, 128},
     128},
    {"limit 2", 2, 16, false, false, {2, 2}, 2},
    {"word 47 zero", 8, 0, false, false, {}, 0},
    {"nomult", 8, 16, false, true, {}, 0},
};

PELLIX_BUILD_TEST_F(Discovery, MultipleBlockSizes) {
  for (const MultipleCase& c : kMultipleCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    m.machine.channel().attach(0, nullptr);
    sim::AtaDiskConfig config = Disk(100, 16, 63);
    config.multipleLimit = c.diskLimit;
    sim::AtaDisk* disk = AttachDisk(0, config);
    if (c.rejectsAll) {
      disk->faults().abortCommands = {kSetMultipleMode};
    }
    Settle();
    a().MultipleLimitOption = c.limit;
    a().NoMultipleOption = c.noMultiple ? 1 : 0;
    a().MultipleSectors[0] = 99;
    ASSERT_TRUE(FindDevices(a()));
    EXPECT_EQ(ArgumentsOf(kSetMultipleMode), c.sizes);
    EXPECT_EQ(a().MultipleSectors[0], c.result);
    if (!c.rejectsAll && c.result != 0) {
      EXPECT_EQ(disk->multipleSetting(), c.result) << "the disk holds the size kept";
    }
  }
}

PELLIX_BUILD_TEST_F(Discovery, ProbeMultipleRunsWithDeviceInterruptsOff) {
  AttachDisk(1, Disk(100, 16, 63));
  Settle();
  ProbeMultiple(a(), 1);
  EXPECT_EQ(WritesTo(Machine::DevicePort()), (std::vector<uint32_t>{0x0A, 0x08}));
  EXPECT_EQ(WritesTo(Machine::DeviceHeadPort()), std::vector<uint32_t>{0xB0});
  EXPECT_EQ(a().MultipleSectors[1], 8);
  EXPECT_FALSE(m.machine.channel().interrupt().level())
      << "the probe's completions were cleared by its Status reads";
}

// ---- Model quirks
// --------------------------------------------------------------------------------

struct QuirkCase {
  const char* model;
  // ModeSelectPageQuirk (= LongTimeoutQuirk), PdQuirk, per build: W9x CardBus, NT CardBus,
  // W9x 16-bit, NT 16-bit.
  uint8_t page[4];
  uint8_t pd[4];
  bool mode2OnNtCardBus;  // ModeOverride of device 0 becomes 2 in the Windows NT CardBus build
};

const QuirkCase kQuirkCases[] = {
    {"UJDA110", {1, 1, 1, 1}, {0, 0, 0, 0}, false},
    {"KME CD-ROM", {1, 1, 0, 0}, {0, 0, 0, 0}, false},
    {"UJDA310", {1, 0, 1, 1}, {0, 0, 0, 0}, true},
    {"KMEX310", {1, 0, 0, 0}, {0, 0, 0, 0}, true},
    {"UJD 31", {1, 1, 1, 1}, {0, 0, 0, 0}, false},
    {"LF-D200", {0, 0, 0, 0}, {1, 1, 1, 1}, false},
    {"XUJD", {0, 0, 0, 0}, {0, 0, 0, 0}, false},
    {"ujd lower case", {0, 0, 0, 0}, {0, 0, 0, 0}, false},
};

// The column of this build in the tables above.
constexpr int kBuildIndex = (kCardBus ? 0 : 2) + (kHostNt ? 1 : 0);

PELLIX_BUILD_TEST_F(Discovery, ModelQuirks) {
  for (const QuirkCase& c : kQuirkCases) {
    for (int position = 0; position < 2; ++position) {
      SCOPED_TRACE(std::string(c.model) + " at position " + std::to_string(position));
      SetUp();
      m.machine.channel().attach(0, nullptr);
      m.machine.channel().attach(1, nullptr);
      AttachCdrom(position, Cdrom(c.model));
      Settle();
      // Stale flags from an earlier discovery are cleared first.
      a().ModeSelectPageQuirk[position] = 1;
      a().LongTimeoutQuirk[position] = 1;
      a().PdQuirk[position] = 1;
      ASSERT_TRUE(FindDevices(a()));
      const int b = kBuildIndex;
      EXPECT_EQ(a().ModeSelectPageQuirk[position], c.page[b]);
      EXPECT_EQ(a().LongTimeoutQuirk[position], c.page[b]);
      EXPECT_EQ(a().PdQuirk[position], c.pd[b]);
#if PELLIX_BUS_CARDBUS
      // Device 0 holds the mode chosen for it, or the forced mode 2 when the drive is device
      // 1 and position 0 is empty.
      const bool forced = kHostNt && c.mode2OnNtCardBus;
      if (position == 0) {
        EXPECT_EQ(a().ModeOverride[0], forced ? 2 : 4);
        EXPECT_EQ(a().TimingValue[0], forced ? 0x44 : 0x13);
      } else {
        EXPECT_EQ(a().ModeOverride[0], forced ? 2 : 255);
        EXPECT_EQ(a().ModeOverride[1], 4);
      }
#endif
    }
  }
}

#if !PELLIX_BUS_CARDBUS
class Pc16Discovery : public Discovery {};

PELLIX_BUILD_TEST_F(Pc16Discovery, HwInitializeReadsStatusOnceMoreForAPageQuirkDrive) {
  AttachCdrom(0, Cdrom("UJDA110"));
  Settle();
  EXPECT_EQ(HwInitialize(&a()), TRUE);
  ASSERT_EQ(a().ModeSelectPageQuirk[0], 1);
  // The last accesses: Device Control 0x08 after device 0 is selected, then after 100 us one
  // Status read.
  const std::vector<sim::TraceEntry>& e = m.machine.trace().entries();
  ASSERT_GE(e.size(), 3u);
  EXPECT_EQ(e.back().kind, TraceKind::IoRead);
  EXPECT_EQ(e.back().address, Machine::CommandPort());
  EXPECT_EQ(e.end()[-2].kind, TraceKind::IoWrite);
  EXPECT_EQ(e.end()[-2].address, Machine::DevicePort());
  EXPECT_EQ(e.end()[-3].address, Machine::DeviceHeadPort());
  EXPECT_EQ(e.end()[-3].value, 0xA0u);
  EXPECT_EQ(e.back().time - e.end()[-2].time, 100);
}

PELLIX_BUILD_TEST_F(Pc16Discovery, HwInitializeWithoutAPageQuirkDriveEndsWithTheSelection) {
  AttachCdrom(0, Cdrom("LF-D200"));
  Settle();
  EXPECT_EQ(HwInitialize(&a()), TRUE);
  const sim::TraceEntry& last = m.machine.trace().entries().back();
  EXPECT_EQ(last.kind, TraceKind::IoWrite);
  EXPECT_EQ(last.address, Machine::DevicePort());
}

#endif  // !PELLIX_BUS_CARDBUS

// ---- End of discovery ------------------------------------------------------------------------

PELLIX_BUILD_TEST_F(Discovery, HwInitializeLeavesTheChannelWithDevice0SelectedAndInterruptsOn) {
  AttachDisk(0, Disk(100, 16, 63));
  AttachDisk(1, Disk(100, 16, 63));
  Settle();
#if PELLIX_HOST_NT
  a().AdapterStopped = 0xFF;
#endif
#if PELLIX_BUS_CARDBUS && PELLIX_HOST_NT
  a().PioBusMasterActive = 1;
#endif
  EXPECT_EQ(HwInitialize(&a()), TRUE);
#if PELLIX_BUS_CARDBUS && PELLIX_HOST_NT
  EXPECT_EQ(a().PioBusMasterActive, 0);
#endif
  EXPECT_EQ(a().DevicePresent[0] + a().DevicePresent[1], 2);
  EXPECT_EQ(WritesTo(Machine::DeviceHeadPort()).back(), 0xA0u);
  EXPECT_EQ(WritesTo(Machine::DevicePort()).back(), 0x08u);
  EXPECT_EQ(m.machine.channel().selected(), 0);
#if PELLIX_HOST_NT
  EXPECT_EQ(a().AdapterStopped, 0);
#endif
#if PELLIX_BUS_CARDBUS
  EXPECT_EQ(a().InterruptState, kInterruptsUnknown);
  EXPECT_EQ(a().ControlImage, 0xB8);
  EXPECT_EQ(WritesTo(kCardBusRegisters + 0x02).back(), 0xBAu);
  EXPECT_EQ(WritesTo(kCardBusRegisters + 0x01), std::vector<uint32_t>{0x05});
  EXPECT_EQ(m.machine.cardbus()->controllerStatus() & 0x04, 0)
      << "no device interrupt left pending";
#endif
}

PELLIX_BUILD_TEST_F(Discovery, DeviceInterruptsAreEnabledAfterFindingOnlyAnAtapiDevice) {
  AttachCdrom(0);
  Settle();
  EXPECT_TRUE(FindDevices(a()));
  EXPECT_EQ(a().DeviceIsAtapi[0], 1);
  std::vector<uint32_t> control = WritesTo(Machine::DevicePort());
  ASSERT_FALSE(control.empty());
  EXPECT_EQ(control.back(), kCardBus ? 0x0Au : 0x08u)
      << "CardBus: HwInitialize enables them after the pending interrupts are discarded";
}

PELLIX_BUILD_TEST_F(Discovery, HwInitializeWithoutDevicesStillSucceeds) {
  Settle();
  EXPECT_EQ(HwInitialize(&a()), TRUE);
#if PELLIX_BUS_CARDBUS
  EXPECT_TRUE(WritesTo(kCardBusRegisters + 0x01).empty())
      << "the controller interrupt stays masked";
  EXPECT_EQ(a().InterruptState, kInterruptsUnknown);
  EXPECT_EQ(a().ControlImage & 0x08, 0x08);
#endif
}

#if PELLIX_BUS_CARDBUS

// ---- The wait for pending interrupts (CardBus) -----------------------------------------------

// Stands for the card's register block: every register reads `value`.
class StuckRegisters : public sim::IoTarget {
 public:
  explicit StuckRegisters(uint8_t value) : value_(value) {}
  uint32_t ioRead(uint32_t, unsigned) override { return value_; }
  void ioWrite(uint32_t offset, unsigned, uint32_t value) override {
    writes.push_back({offset, value});
  }
  std::vector<std::pair<uint32_t, uint32_t>> writes;

 private:
  uint8_t value_;
};

class PendingInterruptWait : public Discovery {};

PELLIX_BUILD_TEST_F(PendingInterruptWait, EndsAtItsBoundWhenTheControllerKeepsTheInterrupt) {
  StuckRegisters stuck(0x54);  // device interrupt pending, whatever is read
  m.machine.io().unmap(kCardBusRegisters);
  ASSERT_TRUE(m.machine.io().map(kCardBusRegisters, 0x20, &stuck));
  EnableChannelInterrupts(a());
  const uint32_t controller = kCardBusRegisters;
  EXPECT_EQ(m.machine.trace().readsFrom(controller).size(), 1000u);
  EXPECT_EQ(m.machine.trace().readsFrom(controller + 0x17).size(), 1000u);
  EXPECT_EQ(stuck.writes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x1E, 0x08}, {0x01, 0x05}}));
}

PELLIX_BUILD_TEST_F(PendingInterruptWait, EndsAtOnceWhenTheCardIsGone) {
  AttachDisk(0, Disk(100, 16, 63));
  Settle();
  m.machine.cardbus()->remove();
  EnableChannelInterrupts(a());
  EXPECT_EQ(m.machine.trace().readsFrom(kCardBusRegisters).size(), 1u);
}

PELLIX_BUILD_TEST_F(PendingInterruptWait, DiscardsTheInterruptOfTheLastCommand) {
  AttachDisk(0, Disk(100, 16, 63));
  Settle();
  // A command finished with its interrupt request raised, as a discovery command leaves it.
  m.machine.channel().writeDeviceControl(0x08);
  m.machine.channel().writeRegister(sim::AtaRegister::Device, 0xA0);
  m.machine.channel().writeRegister(sim::AtaRegister::StatusCommand, 0xEC);
  m.machine.clock().advance(1000);
  m.machine.channel().readData(a().IdentifyBuffer, 512);
  m.machine.clock().advance(1000);
  ASSERT_NE(m.machine.cardbus()->controllerStatus() & 0x04, 0);
  m.machine.trace().clear();
  EnableChannelInterrupts(a());
  EXPECT_EQ(m.machine.cardbus()->controllerStatus() & 0x04, 0);
  EXPECT_EQ(m.machine.cardbus()->interruptControl(), 0x05);
  EXPECT_FALSE(m.machine.cardbus()->interrupt().level());
}

// ---- The CardBus builds started by the port driver --------------------------------------------

class CardBusStart : public ::testing::Test {
 protected:
  void SetUp() override { Pc98Machine = 0; }
  void TearDown() override { Pc98Machine = 0; }

  test_support::CardBusBench& Bench(std::optional<std::string> options = std::nullopt,
                                    sim::ResetVector vector = sim::ResetVector::PcAt) {
    test_support::CardBusSetup setup;
    setup.options = std::move(options);
    setup.resetVector = vector;
    bench_.emplace(kDriverBuild, std::move(setup));
    return *bench_;
  }
  AdapterExtension& Ext() { return bench_->extension<AdapterExtension>(); }

  std::optional<test_support::CardBusBench> bench_;
};

PELLIX_BUILD_TEST_F(CardBusStart, FindsAndSetsUpAnAtaDisk) {
  test_support::CardBusBench& bench = Bench();
  sim::AtaDisk* disk = bench.attachDisk(0);
  bench.start();
  ASSERT_TRUE(bench.found());
  auto& a = Ext();
  EXPECT_EQ(a.DevicePresent[0], 1);
  EXPECT_EQ(a.DeviceIsAtapi[0], 0);
  EXPECT_EQ(a.DevicePresent[1], 0);
  EXPECT_EQ(a.MultipleSectors[0], 8);
  EXPECT_EQ(disk->multipleSetting(), 8);
  EXPECT_EQ(a.InterruptState, kInterruptsUnknown);
  EXPECT_EQ(a.TransferMethod[0], 4) << "the default method, no DMA negotiated";
  EXPECT_EQ(a.ModeOverride[0], 4);
  EXPECT_EQ(a.TimingValue[0], 0x13);
  EXPECT_EQ(bench.card().timing(0), 0x13);
  EXPECT_EQ(bench.card().interruptControl(), 0x05);
  EXPECT_EQ(a.ControlImage & 0x08, 0x08);
  EXPECT_FALSE(bench.card().interrupt().level()) << "no interrupt storm after start";
}

PELLIX_BUILD_TEST_F(CardBusStart, DmaOptionNegotiatesTheFastestMultiwordMode) {
  test_support::CardBusBench& bench = Bench("dmabm");
  sim::AtaDisk* disk = bench.attachDisk(0);
  bench.attach(1, std::make_unique<sim::AtapiCdrom>(std::make_unique<sim::MemoryStore>(1 << 20)));
  bench.start();
  ASSERT_TRUE(bench.found());
  auto& a = Ext();
  EXPECT_EQ(a.TransferMethod[0], 3);
  EXPECT_EQ(a.ModeOverride[0], 2);
  EXPECT_EQ(a.TimingValue[0], 0x13);
  EXPECT_EQ(disk->transferMode(), 0x22);
  EXPECT_EQ(a.DeviceIsAtapi[1], 1);
  EXPECT_EQ(a.TransferMethod[1], 3);
  EXPECT_EQ(bench.card().timing(1), 0x13);
}

// "dmabm" with two disks, device 1 one that takes no DMA mode and is left with ERR by its last
// SET FEATURES: discovery resets the channel before device 1's INITIALIZE DEVICE PARAMETERS, and
// that reset reaches device 0, which brings back its power-on translation (7 heads, 53 sectors)
// at a reset. Device 0 takes its geometry (14 heads, 52 sectors) again after the reset, so its
// CHS reads land on the sectors the driver means.
PELLIX_BUILD_TEST_F(CardBusStart, TheChannelResetForTheSecondDiskLeavesTheFirstWithItsGeometry) {
  test_support::CardBusBench& bench = Bench("dmabm");
  sim::AtaDiskConfig config = test_support::DriverBench::SevenHeadDisk();
  config.resetRestoresTranslation = true;
  const std::vector<uint8_t> image =
      test_support::RandomBytes(test_support::DriverBench::kSevenHeadSectors * 512, 43);
  sim::AtaDisk* first = bench.attach(0, test_support::DriverBench::DiskHolding(config, image));
  sim::AtaDisk* second = bench.attachDisk(1);
  second->faults().abortCommands = {0xEF};  // SET FEATURES
  std::vector<uint8_t> secondTook;
  second->onCommand([&secondTook](uint64_t, uint8_t command) { secondTook.push_back(command); });
  bench.start();
  ASSERT_TRUE(bench.found());
  ASSERT_EQ(Ext().DevicePresent[0], 1);
  ASSERT_EQ(Ext().DevicePresent[1], 1);
  ASSERT_NE(std::find(secondTook.begin(), secondTook.end(), kInitializeParameters),
            secondTook.end());
  uint16_t words[256];
  first->identify(words);
  EXPECT_EQ(words[55], 14);  // the current translation
  EXPECT_EQ(words[56], 52);
  sim::ScsiRequest read = sim::ScsiRequest::Read10(0, 700, 40, 512);
  bench.port.submit(read.srb());
  ASSERT_TRUE(bench.port.runUntilComplete(read.srb(), 60'000'000));
  ASSERT_EQ(read.block().SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_TRUE(std::equal(read.data().begin(), read.data().end(), image.begin() + 700 * 512));
}

PELLIX_BUILD_TEST_F(CardBusStart, SingleWordDmaOption) {
  test_support::CardBusBench& bench = Bench("dmabm sdma");
  sim::AtaDisk* disk = bench.attachDisk(0);
  bench.start();
  ASSERT_TRUE(bench.found());
  EXPECT_EQ(Ext().TimingValue[0], 0x44);
  EXPECT_EQ(disk->transferMode(), 0x12);
}

PELLIX_BUILD_TEST_F(CardBusStart, Pc98MachineGetsThePc98Geometry) {
  test_support::CardBusBench& bench = Bench(std::nullopt, sim::ResetVector::Pc98);
  bench.attach(0, BlankDisk(Disk(3968, 16, 63, 4000000)));
  bench.start();
  ASSERT_TRUE(bench.found());
  ASSERT_EQ(Pc98Machine, 1);
  EXPECT_EQ(Ext().DeviceIdentify[0][3], 8);
  EXPECT_EQ(Ext().DeviceIdentify[0][6], 17);
}

#endif  // PELLIX_BUS_CARDBUS

}  // namespace
}  // namespace pellix::PELLIX_BUILD_NAMESPACE
