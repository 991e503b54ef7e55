// HwResetBus of every build, on the bench after a real start: the devices found at discovery are
// reset in their order (the channel's software reset for a disk, DEVICE RESET for a packet
// device), the disks get their geometry again, the packet devices that show the reset done are
// identified again, the CardBus builds write each device's timing again and end with Device
// Control 0x08; a disk that does not come ready makes the reset fail at once; a request in
// progress is ended and the next one works with the settings of discovery.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/scsi_codes.h"
#include "sim/bench/all_builds.h"
#include "sim/bench/scsi_request.h"
#include "sim/hw/atapi_cdrom.h"
#include "sim/hw/block_store.h"
#include "tests/support/driver_bench.h"
#include "tests/support/port_faults.h"
#include "tests/support/random_bytes.h"

namespace pellix {
namespace {

using test_support::Build;
using test_support::DriverBench;
using test_support::SetupWith;

constexpr UCHAR kInitializeDeviceParameters = 0x91;
constexpr UCHAR kDeviceReset = 0x08;
constexpr UCHAR kIdentifyPacketDevice = 0xA1;
constexpr UCHAR kReadSectors = 0x20;
constexpr UCHAR kReadMultiple = 0xC4;
constexpr uint32_t kCardBusTiming = 0x1F;  // TimingRegister, from the register block
constexpr uint32_t kCardBusControl = 0x1E;
constexpr ULONG kSector = 512;

// One build started on the bench with the devices a test attaches; the register accesses of a
// reset are those after mark().
class ResetBench {
 public:
  explicit ResetBench(const Build& build, std::string options = "")
      : bench(build, SetupWith([&](sim::BenchSetup& s) { s.options = options; })) {}
  ~ResetBench() { test_support::ExpectNoPortFaults(bench.port); }

  sim::AtapiCdrom* AttachCdrom(int position, sim::AtapiConfig config = {}) {
    return bench.attach(position, std::make_unique<sim::AtapiCdrom>(
                                      config, std::make_unique<sim::MemoryStore>(1 << 20)));
  }
  void Start() {
    bench.start();
    ASSERT_TRUE(bench.found());
  }
  void Mark() { mark = bench.machine.trace().entries().size(); }

  // The bus reset as the operating system asks for it; its SRB status.
  UCHAR ResetBus() {
    sim::ScsiRequest r = sim::ScsiRequest::Function(SRB_FUNCTION_RESET_BUS, 0);
    Mark();
    bench.port.submit(r.srb());
    EXPECT_TRUE(bench.port.runUntilComplete(r.srb(), 60'000'000));
    return r.block().SrbStatus;
  }

  uint32_t CommandPort() const { return bench.registerBase() + 7 + (cardBus() ? 0x10 : 0); }
  uint32_t DeviceHeadPort() const { return CommandPort() - 1; }
  uint32_t DeviceControlPort() const {
    return cardBus() ? bench.registerBase() + kCardBusControl : bench.setup().pc16.controlBase;
  }
  bool cardBus() const { return bench.setup().card.registerBase == bench.registerBase(); }

  // Register writes after the mark.
  std::vector<sim::TraceEntry> Writes() const {
    std::vector<sim::TraceEntry> out;
    const std::vector<sim::TraceEntry>& all = bench.machine.trace().entries();
    for (size_t i = mark; i < all.size(); ++i) {
      if (all[i].kind == sim::TraceKind::IoWrite && !all[i].block) {
        out.push_back(all[i]);
      }
    }
    return out;
  }
  std::vector<uint32_t> WritesTo(uint32_t port) const {
    std::vector<uint32_t> out;
    for (const sim::TraceEntry& e : Writes()) {
      if (e.address == port) {
        out.push_back(e.value);
      }
    }
    return out;
  }
  // Index among Writes() of the first write of `value` to `port` at or after `from`; -1: none.
  int FindWrite(uint32_t port, uint32_t value, int from = 0) const {
    std::vector<sim::TraceEntry> w = Writes();
    for (size_t i = static_cast<size_t>(from); i < w.size(); ++i) {
      if (w[i].address == port && w[i].value == value) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }
  size_t CountNotifications(SCSI_NOTIFICATION_TYPE type) const {
    size_t n = 0;
    for (const sim::Notification& note : bench.port.notifications()) {
      n += note.type == type ? 1 : 0;
    }
    return n;
  }

  DriverBench bench;
  size_t mark = 0;
};

std::string BuildName(const ::testing::TestParamInfo<const Build*>& info) {
  return info.param->name;
}

class BusReset : public ::testing::TestWithParam<const Build*> {};

TEST_P(BusReset, DiskThenPacketDeviceEachResetAndSetUpAgain) {
  ResetBench r(*GetParam());
  r.bench.attachDisk(0);
  r.AttachCdrom(1);
  r.Start();
  const size_t nextBefore = r.CountNotifications(NextRequest);
  ASSERT_EQ(r.ResetBus(), SRB_STATUS_SUCCESS);

  // No request was in progress: nothing ended by the reset, one NextRequest (the reset's own).
  EXPECT_TRUE(r.bench.port.completeRequestCalls().empty());
  EXPECT_EQ(r.CountNotifications(NextRequest), nextBefore + 1);
  EXPECT_TRUE(r.bench.port.errorLog().empty());

  // The disk first: the channel's software reset, then its geometry.
  const uint32_t control = r.DeviceControlPort();
  const int srst = r.FindWrite(control, r.cardBus() ? 0x0C : 0x0E);
  ASSERT_GE(srst, 0);
  const int released = r.FindWrite(control, 0x08, srst);
  ASSERT_GT(released, srst);
  const int geometry = r.FindWrite(r.CommandPort(), kInitializeDeviceParameters, released);
  ASSERT_GT(geometry, released);
  // Then the packet device: DEVICE RESET and its identification.
  const int deviceReset = r.FindWrite(r.CommandPort(), kDeviceReset, geometry);
  ASSERT_GT(deviceReset, geometry);
  const int identify = r.FindWrite(r.CommandPort(), kIdentifyPacketDevice, deviceReset);
  ASSERT_GT(identify, deviceReset);
  // The disk has one software reset, no second one for the packet device.
  EXPECT_EQ(r.FindWrite(control, r.cardBus() ? 0x0C : 0x0E, srst + 1), -1);

  const std::vector<sim::TraceEntry> writes = r.Writes();
  if (r.cardBus()) {
    // Each device's timing again: after the disk's geometry and after the identification.
    const uint32_t timing = r.bench.registerBase() + kCardBusTiming;
    int diskTiming = -1;
    int packetTiming = -1;
    for (int i = geometry; i < static_cast<int>(writes.size()); ++i) {
      if (writes[i].address == timing && writes[i].value != 0xFF) {
        (i < deviceReset ? diskTiming : packetTiming) = i;
      }
    }
    EXPECT_GT(diskTiming, geometry);
    EXPECT_GT(packetTiming, identify);
    // The last register write of the reset: Device Control 0x08.
    int lastWrite = -1;
    for (int i = 0; i < static_cast<int>(writes.size()); ++i) {
      if (writes[i].address >= r.bench.registerBase() &&
          writes[i].address < r.bench.registerBase() + 0x20) {
        lastWrite = i;
      }
    }
    ASSERT_GE(lastWrite, 0);
    EXPECT_EQ(writes[lastWrite].address, control);
    EXPECT_EQ(writes[lastWrite].value, 0x08u);
  }
}

TEST_P(BusReset, DeviceControlAtTheEndFollowsTheBusMode) {
  ResetBench r(*GetParam());
  r.bench.attachDisk(0);
  r.Start();
  ASSERT_EQ(r.ResetBus(), SRB_STATUS_SUCCESS);
  const std::vector<uint32_t> control = r.WritesTo(r.DeviceControlPort());
  if (r.cardBus()) {
    // The reset ends with Device Control 0x08, after everything the disk's setup wrote.
    const std::vector<sim::TraceEntry> writes = r.Writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().address, r.DeviceControlPort());
    EXPECT_EQ(writes.back().value, 0x08u);
  } else {
    // Left as the software reset left it: asserted, released, nothing after.
    EXPECT_EQ(control, (std::vector<uint32_t>{0x0E, 0x08}));
  }
}

struct PacketResetCase {
  const char* name;
  bool readyAfterReset;  // Alternate Status 0x50 after DEVICE RESET, else 0x00
};

class PacketReset : public ::testing::TestWithParam<std::tuple<const Build*, PacketResetCase>> {};

TEST_P(PacketReset, IdentifiedAndTimedAgainOnlyWhenTheResetShowsDone) {
  const auto& [build, c] = GetParam();
  ResetBench r(*build);
  sim::AtapiConfig config;
  config.readyAfterReset = c.readyAfterReset;
  r.AttachCdrom(0, config);
  r.Start();
  ASSERT_EQ(r.ResetBus(), SRB_STATUS_SUCCESS);
  const int deviceReset = r.FindWrite(r.CommandPort(), kDeviceReset);
  ASSERT_GE(deviceReset, 0);
  const bool identified = r.FindWrite(r.CommandPort(), kIdentifyPacketDevice, deviceReset) >= 0;
  EXPECT_EQ(identified, !c.readyAfterReset);
  if (r.cardBus()) {
    const std::vector<uint32_t> timing = r.WritesTo(r.bench.registerBase() + kCardBusTiming);
    EXPECT_EQ(timing.empty(), c.readyAfterReset);
  }
  // Either way it stays counted present: the next reset resets it again.
  ASSERT_EQ(r.ResetBus(), SRB_STATUS_SUCCESS);
  EXPECT_GE(r.FindWrite(r.CommandPort(), kDeviceReset), 0);
}

std::vector<std::tuple<const Build*, PacketResetCase>> PacketResetCases() {
  std::vector<std::tuple<const Build*, PacketResetCase>> out;
  for (const Build* build : sim::kAllBuilds) {
    out.push_back({build, {"Done", false}});
    out.push_back({build, {"Ready", true}});
  }
  return out;
}

TEST_P(BusReset, FirstOfTwoDisksNotReadyFailsAtOnceAndLeavesTheSecondAlone) {
  ResetBench r(*GetParam());
  sim::AtaDisk* first = r.bench.attachDisk(0);
  r.bench.attachDisk(1);
  r.Start();
  first->faults().stayBusy = true;
  const sim::Micros before = r.bench.machine.clock().now();
  ASSERT_EQ(r.ResetBus(), SRB_STATUS_ERROR);
  const sim::Micros took = r.bench.machine.clock().now() - before;
  EXPECT_GE(took, 5'000'000u);   // the software reset's whole bound
  EXPECT_LT(took, 10'000'000u);  // and no second one
  ASSERT_EQ(r.bench.port.errorLog().size(), 1u);
  EXPECT_EQ(r.bench.port.errorLog()[0].errorCode, ULONG{SP_INTERNAL_ADAPTER_ERROR});
  EXPECT_EQ(r.bench.port.errorLog()[0].uniqueId, 0x500u);
  // Neither disk got its geometry; the second was never selected.
  EXPECT_EQ(r.FindWrite(r.CommandPort(), kInitializeDeviceParameters), -1);
  for (uint32_t value : r.WritesTo(r.DeviceHeadPort())) {
    EXPECT_EQ(value & 0x10u, 0u) << "device 1 selected: " << value;
  }
}

// Two disks, one of them a disk that brings back its power-on translation (7 heads, 53 sectors)
// at every reset, which the driver addresses as 14 heads, 52 sectors: its CHS reads land on the
// right sectors only if it took its geometry after the last reset that reached it.
// - At position 1, slower out of the software reset than device 0: the reset for device 1 waits
//   for device 1 itself, not only for the ready device 0, before its geometry is sent, which a
//   disk busy with its reset would not take.
// - At position 0: the software reset made for device 1 reaches device 0 too, after device 0 was
//   given its geometry, so device 0 takes it again after that reset; device 1 takes its own once.
TEST_P(BusReset, ADiskThatRevertsItsTranslationHasItsGeometryBesideASecondDisk) {
  for (int reverting : {1, 0}) {
    SCOPED_TRACE(::testing::Message() << "reverting disk at position " << reverting);
    ResetBench r(*GetParam());
    sim::AtaDiskConfig config = DriverBench::SevenHeadDisk();
    config.resetRestoresTranslation = true;
    config.timing.reset = reverting == 1 ? 3000 : config.timing.reset;
    const std::vector<uint8_t> image =
        test_support::RandomBytes(DriverBench::kSevenHeadSectors * kSector, 31 + reverting);
    sim::AtaDisk* disk = r.bench.attach(reverting, DriverBench::DiskHolding(config, image));
    sim::AtaDisk* other = r.bench.attachDisk(1 - reverting);
    r.Start();
    std::vector<uint8_t> taken;
    disk->onCommand([&taken](uint64_t, uint8_t command) { taken.push_back(command); });
    std::vector<uint8_t> otherTook;
    other->onCommand([&otherTook](uint64_t, uint8_t command) { otherTook.push_back(command); });

    ASSERT_EQ(r.ResetBus(), SRB_STATUS_SUCCESS);
    EXPECT_NE(std::find(taken.begin(), taken.end(), kInitializeDeviceParameters), taken.end());
    if (reverting == 0) {
      EXPECT_EQ(std::count(otherTook.begin(), otherTook.end(), kInitializeDeviceParameters), 1);
    }
    uint16_t words[256];
    disk->identify(words);
    EXPECT_EQ(words[55], 14);  // the current translation
    EXPECT_EQ(words[56], 52);
    sim::ScsiRequest read =
        sim::ScsiRequest::Read10(static_cast<UCHAR>(reverting), 700, 40, kSector);
    r.bench.port.submit(read.srb());
    ASSERT_TRUE(r.bench.port.runUntilComplete(read.srb(), 60'000'000));
    ASSERT_EQ(read.block().SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_TRUE(std::equal(read.data().begin(), read.data().end(), image.begin() + 700 * kSector));
  }
}

TEST_P(BusReset, ADeviceAttachedAfterDiscoveryIsNotTouched) {
  ResetBench r(*GetParam());
  r.bench.attachDisk(0);
  r.Start();
  r.AttachCdrom(1);
  ASSERT_EQ(r.ResetBus(), SRB_STATUS_SUCCESS);
  EXPECT_EQ(r.FindWrite(r.CommandPort(), kDeviceReset), -1);
  EXPECT_EQ(r.FindWrite(r.CommandPort(), kIdentifyPacketDevice), -1);
  for (uint32_t value : r.WritesTo(r.DeviceHeadPort())) {
    EXPECT_EQ(value & 0x10u, 0u) << "device 1 selected: " << value;
  }
}

// The data command a read of several sectors used, from the writes after the mark.
UCHAR ReadCommandOf(const ResetBench& r) {
  for (uint32_t value : r.WritesTo(r.CommandPort())) {
    if (value == kReadSectors || value == kReadMultiple || value == 0xC8) {
      return static_cast<UCHAR>(value);
    }
  }
  return 0;
}

TEST_P(BusReset, ARequestInProgressEndsAndTheNextKeepsTheSettingsOfDiscovery) {
  ResetBench r(*GetParam());
  sim::AtaDisk* disk = r.bench.attachDisk(0);
  r.Start();
  // A read before the reset shows the command discovery chose.
  sim::ScsiRequest warm = sim::ScsiRequest::Read10(0, 0, 8, kSector);
  r.Mark();
  ASSERT_EQ(r.bench.port.completed(warm.srb()), false);
  r.bench.port.submit(warm.srb());
  ASSERT_TRUE(r.bench.port.runUntilComplete(warm.srb(), 60'000'000));
  ASSERT_EQ(warm.block().SrbStatus, SRB_STATUS_SUCCESS);
  const UCHAR chosen = ReadCommandOf(r);
  ASSERT_NE(chosen, 0);

  // The disk stops asserting its interrupt: the request runs into the port driver's time-out,
  // whose HwResetBus ends it.
  disk->faults().noInterrupt = true;
  sim::ScsiRequest stuck = sim::ScsiRequest::Read10(0, 8, 8, kSector);
  r.bench.port.submit(stuck.srb());
  ASSERT_TRUE(r.bench.port.runUntilComplete(stuck.srb(), 60'000'000));
  EXPECT_NE(stuck.block().SrbStatus, SRB_STATUS_SUCCESS);
  ASSERT_EQ(r.bench.port.timeOuts().size(), 1u);
  ASSERT_EQ(r.bench.port.completeRequestCalls().size(), 1u);
  EXPECT_EQ(r.bench.port.completeRequestCalls()[0].status, SRB_STATUS_BUS_RESET);
  EXPECT_EQ(r.bench.port.completeRequestCalls()[0].ended, 1u);
  EXPECT_EQ(stuck.block().SrbStatus, SRB_STATUS_BUS_RESET);

  disk->faults().noInterrupt = false;
  sim::ScsiRequest after = sim::ScsiRequest::Read10(0, 16, 8, kSector);
  r.Mark();
  r.bench.port.submit(after.srb());
  ASSERT_TRUE(r.bench.port.runUntilComplete(after.srb(), 60'000'000));
  EXPECT_EQ(after.block().SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(ReadCommandOf(r), chosen);
}

// A card pulled out in the middle of a read: the request ends through the port driver's
// time-out, and the reset that follows spends no time waiting on the all-ones status.
TEST_P(BusReset, ACardPulledOutEndsTheRequestWithoutWaitingOnAllOnes) {
  ResetBench r(*GetParam());
  r.bench.attachDisk(0);
  r.Start();
  sim::ScsiRequest warm = sim::ScsiRequest::Read10(0, 0, 1, kSector);
  r.bench.port.submit(warm.srb());
  ASSERT_TRUE(r.bench.port.runUntilComplete(warm.srb(), 60'000'000));
  sim::Machine& machine = r.bench.machine;
  machine.clock().scheduleIn(200, [&machine] { machine.removeCard(); });
  sim::ScsiRequest read = sim::ScsiRequest::Read10(0, 0, 64, kSector);
  const sim::Micros start = machine.clock().now();
  r.bench.port.submit(read.srb());
  ASSERT_TRUE(r.bench.port.runUntilComplete(read.srb(), 60'000'000));
  EXPECT_NE(SRB_STATUS(read.block().SrbStatus), SRB_STATUS_SUCCESS);
  // Ended by the time-out's reset, which returns after its pulse, well short of a 5 s poll.
  ASSERT_EQ(r.bench.port.timeOuts().size(), 1u);
  const sim::Micros resetDone = r.bench.port.timeOuts()[0].time - start;
  EXPECT_LT(resetDone, (sim::ScsiRequest::kTimeOutSeconds + 1) * 1'000'000);
  EXPECT_FALSE(r.bench.port.timeOuts()[0].resetResult);  // no disk came ready
}

// While the port driver has the adapter stopped, the Windows NT 16-bit build resets a packet
// device without identifying it again; the Windows NT CardBus build identifies it either way.
TEST(BusResetStopped, OnlyTheNt16BitBuildSkipsTheIdentificationOfAStoppedAdapter) {
  {
    ResetBench r(test_support::kNtPc16);
    r.AttachCdrom(0);
    r.Start();
    r.bench.extension<nt_pc16::AdapterExtension>().AdapterStopped = 0xFF;
    ASSERT_EQ(r.ResetBus(), SRB_STATUS_SUCCESS);
    const int deviceReset = r.FindWrite(r.CommandPort(), kDeviceReset);
    ASSERT_GE(deviceReset, 0);
    EXPECT_EQ(r.FindWrite(r.CommandPort(), kIdentifyPacketDevice, deviceReset), -1);
  }
  {
    ResetBench r(test_support::kNtCardBus);
    r.AttachCdrom(0);
    r.Start();
    r.bench.extension<nt_cardbus::AdapterExtension>().AdapterStopped = 0xFF;
    ASSERT_EQ(r.ResetBus(), SRB_STATUS_SUCCESS);
    const int deviceReset = r.FindWrite(r.CommandPort(), kDeviceReset);
    ASSERT_GE(deviceReset, 0);
    EXPECT_GT(r.FindWrite(r.CommandPort(), kIdentifyPacketDevice, deviceReset), deviceReset);
  }
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, BusReset, ::testing::ValuesIn(sim::kAllBuilds), BuildName);
INSTANTIATE_TEST_SUITE_P(AllBuilds, PacketReset, ::testing::ValuesIn(PacketResetCases()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)->name) + "_" +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace pellix
