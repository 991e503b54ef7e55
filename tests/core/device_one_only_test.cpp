// A card with a device at position 1 only, through the whole driver of all four builds. Device 1
// answers for the absent device 0 as ATA devices do on such a channel (Status 00h, the other
// registers as written): HwFindAdapter's register check passes through it, discovery finds
// device 0 absent and device 1 present, and device 1 serves its requests, with the card's
// interrupts and by polling, before and after a bus reset; a request to target 0 finds no
// device there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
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

class DeviceOneOnly : public ::testing::TestWithParam<OnlyCase> {
 protected:
  // The driver of the case's build on a card whose only device is `device`, at position 1.
  template <typename Device>
  Device* Start(std::unique_ptr<Device> device) {
    const OnlyCase& c = GetParam();
    // The 16-bit builds poll with "noint"; the CardBus builds find out that no interrupt comes.
    bench_ = std::make_unique<DriverBench>(*c.build, SetupWith([&](sim::BenchSetup& s) {
      s.options = !c.build->cardBus && !c.interrupts ? "noint" : "";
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
