// The bench's stuck-entry watch on the real driver of every build: it measures each driver entry
// on its own, and its limit, set from the longest the driver's bounded waits allow, stays quiet
// on the longest entries a device that stops answering causes: the interrupt path's 50-second
// busy wait with the bus reset after it, and discovery of two devices that never leave BSY.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/scsi_codes.h"
#include "sim/bench/bench.h"
#include "sim/port/driver_waits.h"
#include "sim/bench/scsi_request.h"
#include "sim/hw/ata_disk.h"
#include "sim/hw/atapi_cdrom.h"
#include "sim/hw/block_store.h"
#include "tests/support/builds.h"
#include "tests/support/port_faults.h"

namespace pellix {
namespace {

using test_support::Build;

constexpr sim::Micros kSecond = 1'000'000;

// A CD-ROM drive at position 0 and a disk at position 1: a bus reset resets the packet device
// (DEVICE RESET and its settle) before it tries the disk's channel reset.
struct Channel {
  explicit Channel(const Build& build) : bench(build, sim::BenchSetup{}) {
    cd = bench.attach(
        0, std::make_unique<sim::AtapiCdrom>(std::make_unique<sim::MemoryStore>(16 * 2048)));
    disk = bench.attach(1, std::make_unique<sim::AtaDisk>(
                               sim::AtaDiskConfig{}, std::make_unique<sim::MemoryStore>(1 << 20)));
  }
  // Records every entry the watch reports, with the virtual time it reported it.
  void Watch(sim::Micros limit) {
    bench.onStuckEntry(
        [this](const char* entry, const std::string&) {
          reported.push_back(entry);
          reportedAt.push_back(bench.machine().clock().now());
        },
        limit);
  }
  sim::Bench bench;
  sim::AtapiCdrom* cd = nullptr;
  sim::AtaDisk* disk = nullptr;
  std::vector<std::string> reported;
  std::vector<sim::Micros> reportedAt;
};

class EntryLimit : public ::testing::TestWithParam<const Build*> {};

// The disk goes busy after its read command is written: its interrupt finds it busy, the
// interrupt path waits its 50 seconds and resets the bus, and the request ends there.
sim::RequestOutcome BusyAtItsInterrupt(Channel& c) {
  sim::ScsiRequest warm = sim::ScsiRequest::Read10(1, 0, 1, 512);
  EXPECT_EQ(c.bench.execute(warm).srbStatus, SRB_STATUS_SUCCESS);
  c.disk->timing().dataReady = 1000;  // the block takes a millisecond to come
  sim::AtaDisk* disk = c.disk;
  c.bench.machine().clock().scheduleIn(300, [disk] { disk->faults().stayBusy = true; });
  sim::ScsiRequest read = sim::ScsiRequest::Read10(1, 8, 1, 512);
  sim::RequestOutcome outcome = c.bench.execute(read);
  EXPECT_TRUE(outcome.completed);
  return outcome;
}

TEST_P(EntryLimit, TheInterruptPathsBusyWaitAndResetStayWithinTheLimit) {
  Channel c(*GetParam());
  c.Watch(sim::Bench::kEntryLimit);
  c.bench.start();
  ASSERT_TRUE(c.bench.ready());
  const sim::RequestOutcome outcome = BusyAtItsInterrupt(c);
  EXPECT_EQ(SRB_STATUS(outcome.srbStatus), SRB_STATUS_BUS_RESET);
  EXPECT_TRUE(c.reported.empty()) << c.reported.front() << " reported as stuck";
  // More than the busy wait itself: the entry was a long one.
  EXPECT_GT(outcome.ended - outcome.started, sim::driver_waits::kBusyAtInterrupt);
  test_support::ExpectNoPortFaults(c.bench.port());
}

TEST_P(EntryLimit, TheWatchTimesEachEntryOnItsOwn) {
  // Below the interrupt path's busy wait: that one entry, and no other, is reported, once,
  // the limit after it began; the request still ends as without the watch.
  Channel c(*GetParam());
  constexpr sim::Micros kLimit = 40 * kSecond;
  c.Watch(kLimit);
  c.bench.start();
  ASSERT_TRUE(c.bench.ready());
  const sim::RequestOutcome outcome = BusyAtItsInterrupt(c);
  EXPECT_EQ(SRB_STATUS(outcome.srbStatus), SRB_STATUS_BUS_RESET);
  ASSERT_EQ(c.reported, std::vector<std::string>{"HwInterrupt"});
  EXPECT_GT(c.reportedAt[0], outcome.started + kLimit);
  EXPECT_LT(c.reportedAt[0], outcome.started + kLimit + kSecond);
}

TEST_P(EntryLimit, DiscoveryOfTwoDevicesThatNeverLeaveBusyStaysWithinTheLimit) {
  Channel c(*GetParam());
  c.cd->faults().stayBusy = true;
  c.disk->faults().stayBusy = true;
  c.Watch(sim::Bench::kEntryLimit);
  c.bench.start();
  EXPECT_TRUE(c.bench.found());
  EXPECT_TRUE(c.reported.empty()) << c.reported.front() << " reported as stuck";
  // Start-up took its waits (tens of seconds), each entry within the limit.
  EXPECT_GT(c.bench.machine().clock().now(), 20 * kSecond);
}

std::string BuildName(const ::testing::TestParamInfo<const Build*>& info) {
  return info.param->name;
}

INSTANTIATE_TEST_SUITE_P(EveryBuild, EntryLimit, ::testing::ValuesIn(sim::kAllBuilds), BuildName);

}  // namespace
}  // namespace pellix
