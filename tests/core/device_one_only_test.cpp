// A card with a device at position 1 only, through the whole driver of all four builds. Device 1
// answers for the absent device 0 as ATA devices do on such a channel (Status 00h, the other
// registers as written): HwFindAdapter's register check passes through it, discovery finds
// device 0 absent and device 1 present, and device 1 serves its requests, with the card's
// interrupts and by polling, before and after a bus reset, which waits for device 1 itself
// before giving the disk its geometry again; a request to target 0 finds no device there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/scsi_codes.h"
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
using test_support::RandomBytes;
using test_support::SetupWith;

constexpr ULONG kSector = 512;
constexpr UCHAR kTarget = 1;
constexpr uint32_t kDeviceHead = 6;  // Device/Head, from the command block

struct OnlyCase {
  const Build* build;
  bool interrupts;  // the card's interrupts reach the driver; otherwise it polls
};

std::string OnlyCaseName(const ::testing::TestParamInfo<OnlyCase>& info) {
  return std::string(info.param.build->name) + (info.param.interrupts ? "_Interrupts" : "_Polled");
}

std::vector<OnlyCase> OnlyCases() {
  std::vector<OnlyCase> out;
  for (const Build* build : sim::kAllBuilds) {
    out.push_back({build, true});
    out.push_back({build, false});
  }
  return out;
}

// A disk of DriverBench::SevenHeadDisk() on a medium in memory that holds `image`.
std::unique_ptr<sim::AtaDisk> SevenHeadDisk(const std::vector<uint8_t>& image, bool lba,
                                            bool resetRestoresTranslation) {
  sim::AtaDiskConfig config = DriverBench::SevenHeadDisk();
  config.lba = lba;
  config.resetRestoresTranslation = resetRestoresTranslation;
  return DriverBench::DiskHolding(config, image);
}

// The disk's current translation (IDENTIFY words 55 and 56): heads, sectors per track.
std::pair<uint16_t, uint16_t> TranslationOf(const sim::AtaDisk& disk) {
  uint16_t words[256];
  disk.identify(words);
  return {words[55], words[56]};
}

class DeviceOneOnly : public ::testing::TestWithParam<OnlyCase> {
 protected:
  // The driver of the case's build on a card whose only device is `device`, at position 1.
  // `options`: driver options besides those of the case.
  template <typename Device>
  Device* Start(std::unique_ptr<Device> device, const std::string& options = "") {
    const OnlyCase& c = GetParam();
    bench_.reset();  // one bench at a time: each installs the systems' substitutes
    // The 16-bit builds poll with "noint"; the CardBus builds find out that no interrupt comes.
    bench_ = std::make_unique<DriverBench>(*c.build, SetupWith([&](sim::BenchSetup& s) {
      s.options = !c.build->cardBus && !c.interrupts ? "noint " + options : options;
    }));
    Device* raw = bench_->attach(kTarget, std::move(device));
    bench_->machine.setInterruptDelivered(c.build->cardBus ? c.interrupts : true);
    bench_->start();
    return raw;
  }
  void TearDown() override {
    if (bench_) {
      test_support::ExpectNoPortFaults(bench_->port);
    }
  }

  UCHAR Run(sim::ScsiRequest& r) {
    bench_->port.submit(r.srb());
    EXPECT_TRUE(bench_->port.runUntilComplete(r.srb(), 60'000'000)) << "request never completed";
    return r.block().SrbStatus;
  }
  // The register check of HwFindAdapter read Device/Head back as written, at its first attempt,
  // and discovery found device 1 alone, of the kind given.
  void ExpectFoundAtOneOnly(bool atapi) {
    ASSERT_EQ(bench_->port.findAdapterResult(0), SP_RETURN_FOUND);
    ASSERT_TRUE(bench_->port.initialized(0));
    const uint32_t commandBlock = bench_->registerBase() + (GetParam().build->cardBus ? 0x10 : 0);
    EXPECT_EQ(bench_->findAdapterValues(sim::TraceKind::IoRead, commandBlock + kDeviceHead),
              std::vector<uint32_t>{0xA0});
    const sim::FoundDevices found = GetParam().build->devicesFound(bench_->port.extension(0));
    EXPECT_FALSE(found.present[0]);
    EXPECT_TRUE(found.present[1]);
    EXPECT_EQ(found.atapi[1], atapi);
  }

  std::unique_ptr<DriverBench> bench_;
};

TEST_P(DeviceOneOnly, ADiskAtPositionOneKeepsWhatIsWrittenToIt) {
  auto store = std::make_unique<sim::MemoryStore>(uint64_t{2} * 16 * 64 * kSector);
  sim::MemoryStore* medium = store.get();
  Start(std::make_unique<sim::AtaDisk>(DriverBench::SmallDisk(), std::move(store)));
  ExpectFoundAtOneOnly(false);

  struct Piece {
    uint32_t lba;
    uint16_t sectors;
  };
  const Piece pieces[] = {{0, 1}, {7, 8}, {100, 64}, {2047, 1}};
  uint32_t seed = 11;
  auto writeAndRead = [&](const Piece& p) {
    SCOPED_TRACE(::testing::Message() << "lba " << p.lba << " sectors " << p.sectors);
    const std::vector<uint8_t> pattern = RandomBytes(p.sectors * kSector, seed++);
    sim::ScsiRequest write = sim::ScsiRequest::Write10(kTarget, p.lba, p.sectors, pattern);
    ASSERT_EQ(Run(write), SRB_STATUS_SUCCESS);
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), medium->data() + p.lba * kSector));
    sim::ScsiRequest read = sim::ScsiRequest::Read10(kTarget, p.lba, p.sectors, kSector);
    ASSERT_EQ(Run(read), SRB_STATUS_SUCCESS);
    EXPECT_EQ(read.data(), pattern);
  };
  for (const Piece& p : pieces) {
    writeAndRead(p);
  }
  // A bus reset leaves device 0 selected again; the disk still serves its requests.
  sim::ScsiRequest reset = sim::ScsiRequest::Function(SRB_FUNCTION_RESET_BUS, kTarget);
  EXPECT_EQ(Run(reset), SRB_STATUS_SUCCESS);
  writeAndRead({300, 16});
  sim::ScsiRequest capacity = sim::ScsiRequest::ReadCapacity(kTarget);
  ASSERT_EQ(Run(capacity), SRB_STATUS_SUCCESS);
  EXPECT_EQ(capacity.data()[3], 0xFF);  // last block 2047 = 0x7FF
  EXPECT_EQ(capacity.data()[2], 0x07);

  sim::ScsiRequest absent = sim::ScsiRequest::TestUnitReady(0);
  EXPECT_EQ(Run(absent), SRB_STATUS_SELECTION_TIMEOUT);
  EXPECT_EQ(bench_->port.interrupts().empty(), !GetParam().interrupts);
}

// A bus reset, asked for or after a request's time-out, resets the channel and gives the disk
// its geometry again. Right after the software reset device 0 is selected, and device 1 answers
// 00h for it while it is still busy with its own reset; the driver waits for device 1 before it
// sends INITIALIZE DEVICE PARAMETERS, which the disk would not take while busy. The disk here
// brings back its power-on translation (7 heads, 53 sectors) at every reset, while the driver
// addresses it as 14 heads and 52 sectors: CHS reads land on the right sectors only if the disk
// took its geometry again; LBA reads do in any case.
TEST_P(DeviceOneOnly, ADiskAtPositionOneGetsItsGeometryAgainAfterABusReset) {
  struct Case {
    const char* name;
    bool lba;
    bool timeOut;  // the reset follows a request's time-out; otherwise SRB_FUNCTION_RESET_BUS
  };
  for (const Case& c :
       {Case{"chs, reset asked for", false, false}, Case{"chs, time-out", false, true},
        Case{"lba, reset asked for", true, false}, Case{"lba, time-out", true, true}}) {
    if (c.timeOut && !GetParam().interrupts) {
      continue;  // a polled request does not wait for the interrupt that never comes
    }
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> image = RandomBytes(DriverBench::kSevenHeadSectors * kSector, 23);
    sim::AtaDisk* disk = Start(SevenHeadDisk(image, c.lba, true));
    ExpectFoundAtOneOnly(false);
    std::vector<uint8_t> taken;
    disk->onCommand([&taken](uint64_t, uint8_t command) { taken.push_back(command); });

    if (c.timeOut) {
      disk->faults().noInterrupt = true;
      sim::ScsiRequest stuck = sim::ScsiRequest::Read10(kTarget, 0, 8, kSector);
      EXPECT_EQ(Run(stuck), SRB_STATUS_BUS_RESET);
      ASSERT_EQ(bench_->port.timeOuts().size(), 1u);
      EXPECT_TRUE(bench_->port.timeOuts()[0].resetResult);
      disk->faults().noInterrupt = false;
    } else {
      taken.clear();
      sim::ScsiRequest reset = sim::ScsiRequest::Function(SRB_FUNCTION_RESET_BUS, kTarget);
      EXPECT_EQ(Run(reset), SRB_STATUS_SUCCESS);
    }
    EXPECT_NE(std::find(taken.begin(), taken.end(), 0x91), taken.end())
        << "INITIALIZE DEVICE PARAMETERS not taken after the reset";
    EXPECT_EQ(TranslationOf(*disk), std::make_pair(uint16_t{14}, uint16_t{52}));

    struct Piece {
      uint32_t lba;
      uint16_t sectors;
    };
    // Across a track (52 sectors) and a cylinder (728 sectors) of the driver's geometry.
    for (const Piece& p : {Piece{0, 1}, Piece{50, 4}, Piece{700, 40}, Piece{2900, 8}}) {
      SCOPED_TRACE(::testing::Message() << "lba " << p.lba);
      sim::ScsiRequest read = sim::ScsiRequest::Read10(kTarget, p.lba, p.sectors, kSector);
      ASSERT_EQ(Run(read), SRB_STATUS_SUCCESS);
      EXPECT_TRUE(std::equal(read.data().begin(), read.data().end(),
                             image.begin() + size_t{p.lba} * kSector));
    }
    test_support::ExpectNoPortFaults(bench_->port);
  }
}

// A disk at position 1 alone that stays busy after the software reset: the 00h that device 1
// answers for device 0 does not end the wait, and the bus reset fails once the reset's bound has
// run out, without a command written to the busy disk.
TEST_P(DeviceOneOnly, ADiskAtPositionOneThatStaysBusyFailsTheBusReset) {
  sim::AtaDisk* disk = Start(std::make_unique<sim::AtaDisk>(DriverBench::SmallDisk()));
  ExpectFoundAtOneOnly(false);
  disk->faults().stayBusy = true;
  bench_->machine.trace().enable(false);  // a million polls need no trace
  const uint64_t commandsBefore = bench_->machine.channel().commandWrites();
  const sim::Micros before = bench_->machine.clock().now();
  sim::ScsiRequest reset = sim::ScsiRequest::Function(SRB_FUNCTION_RESET_BUS, kTarget);
  EXPECT_EQ(Run(reset), SRB_STATUS_ERROR);
  const sim::Micros took = bench_->machine.clock().now() - before;
  EXPECT_GE(took, 5'000'000u);  // the software reset's whole bound
  EXPECT_LT(took, 6'000'000u);
  EXPECT_EQ(bench_->machine.channel().commandWrites(), commandsBefore);
  ASSERT_EQ(bench_->port.errorLog().size(), 1u);
  EXPECT_EQ(bench_->port.errorLog()[0].errorCode, ULONG{SP_INTERNAL_ADAPTER_ERROR});
}

// CardBus builds with "dmabm": a disk at position 1 alone that takes no DMA mode is left with
// ERR from its last SET FEATURES, so discovery resets the channel before INITIALIZE DEVICE
// PARAMETERS. Device 1 answers 00h for device 0 at once after that reset, while still busy; the
// driver waits for device 1 itself, and the disk takes its geometry (14 heads, 52 sectors for
// the 7 and 53 it reports): CHS reads land on the right sectors.
TEST_P(DeviceOneOnly, ADiskAtPositionOneThatTakesNoDmaModeGetsItsGeometryAtDiscovery) {
  if (!GetParam().build->cardBus) {
    GTEST_SKIP() << "the 16-bit builds send no SET FEATURES";
  }
  const std::vector<uint8_t> image = RandomBytes(DriverBench::kSevenHeadSectors * kSector, 37);
  std::unique_ptr<sim::AtaDisk> disk = SevenHeadDisk(image, false, false);
  disk->faults().abortCommands = {0xEF};  // SET FEATURES
  std::vector<uint8_t> taken;
  disk->onCommand([&taken](uint64_t, uint8_t command) { taken.push_back(command); });
  sim::AtaDisk* raw = Start(std::move(disk), "dmabm");
  ExpectFoundAtOneOnly(false);
  EXPECT_NE(std::find(taken.begin(), taken.end(), 0x91), taken.end())
      << "INITIALIZE DEVICE PARAMETERS not taken at discovery";
  EXPECT_EQ(TranslationOf(*raw), std::make_pair(uint16_t{14}, uint16_t{52}));
  sim::ScsiRequest read = sim::ScsiRequest::Read10(kTarget, 700, 40, kSector);
  ASSERT_EQ(Run(read), SRB_STATUS_SUCCESS);
  EXPECT_TRUE(std::equal(read.data().begin(), read.data().end(), image.begin() + 700 * kSector));
}

TEST_P(DeviceOneOnly, ACdromAtPositionOneReadsItsDisc) {
  constexpr uint32_t kBlocks = 40;
  const std::vector<uint8_t> disc = RandomBytes(kBlocks * sim::AtapiCdrom::kBlockBytes, 5);
  auto store = std::make_unique<sim::MemoryStore>(disc.size());
  store->write(0, disc.data(), disc.size());
  Start(std::make_unique<sim::AtapiCdrom>(std::move(store)));
  ExpectFoundAtOneOnly(true);

  UCHAR status = SRB_STATUS_ERROR;
  for (int attempt = 0; attempt < 3 && status != SRB_STATUS_SUCCESS; ++attempt) {
    sim::ScsiRequest ready = sim::ScsiRequest::TestUnitReady(kTarget);
    status = Run(ready);  // the first command after the disc went in reports the change
  }
  ASSERT_EQ(status, SRB_STATUS_SUCCESS);
  sim::ScsiRequest read = sim::ScsiRequest::Read10(kTarget, 3, 16, sim::AtapiCdrom::kBlockBytes);
  ASSERT_EQ(Run(read), SRB_STATUS_SUCCESS);
  EXPECT_TRUE(std::equal(read.data().begin(), read.data().end(),
                         disc.begin() + 3 * sim::AtapiCdrom::kBlockBytes));
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, DeviceOneOnly, ::testing::ValuesIn(OnlyCases()), OnlyCaseName);

}  // namespace
}  // namespace pellix
