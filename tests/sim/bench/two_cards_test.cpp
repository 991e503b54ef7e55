// Two cards in one machine and a card put back into its socket, on every build: the port driver
// calls HwFindAdapter once per card on an extension of its own, each adapter serves its own
// disk with its data apart from the other's, and a card pulled out and put back serves its data
// again where the system starts PC Cards that arrive (Windows 9x, Windows 2000), while under
// Windows NT 4.0 it stays unconfigured.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/scsi_codes.h"
#include "sim/bench/bench.h"
#include "sim/bench/scsi_request.h"
#include "sim/hw/ata_disk.h"
#include "sim/hw/block_store.h"
#include "sim/nt/nt_registry.h"
#include "tests/support/builds.h"

namespace pellix {
namespace {

using test_support::Build;

constexpr ULONG kSector = 512;
constexpr uint32_t kLba = 24;
constexpr uint16_t kBlocks = 8;
constexpr uint32_t kDiskSectors = 2048;  // 1 MiB

std::vector<uint8_t> Pattern(uint8_t seed) {
  std::vector<uint8_t> bytes(size_t{kBlocks} * kSector);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / kSector);
  }
  return bytes;
}

struct Disk {
  sim::MemoryStore* store = nullptr;
};

// A disk of 1 MiB in memory at position 0 of the card's channel.
Disk AttachDisk(sim::Bench& bench, size_t card) {
  auto store = std::make_unique<sim::MemoryStore>(std::vector<uint8_t>(kDiskSectors * kSector, 0));
  Disk d{store.get()};
  sim::AtaDiskConfig config;
  config.cylinders = 32;
  config.heads = 4;
  config.sectorsPerTrack = 16;
  config.lbaSectors = kDiskSectors;
  bench.attachTo(card, 0, std::make_unique<sim::AtaDisk>(config, std::move(store)));
  return d;
}

std::vector<uint8_t> Blocks(const Disk& disk) {
  std::vector<uint8_t> out(size_t{kBlocks} * kSector);
  disk.store->read(uint64_t{kLba} * kSector, out.data(), out.size());
  return out;
}

sim::BenchSetup TwoCardSetup() {
  sim::BenchSetup setup;
  setup.secondCard = sim::SecondCardSetup{};
  return setup;
}

UCHAR Write(sim::Bench& bench, size_t card, const std::vector<uint8_t>& data) {
  sim::ScsiRequest write = sim::ScsiRequest::Write10(0, kLba, kBlocks, data);
  sim::RequestOutcome o = bench.execute(write, sim::Bench::kRequestLimit, card);
  return o.completed ? o.srbStatus : 0xFF;
}

// The blocks as a read through the card's adapter returns them; empty when the read fails.
std::vector<uint8_t> Read(sim::Bench& bench, size_t card, UCHAR* status = nullptr) {
  sim::ScsiRequest read = sim::ScsiRequest::Read10(0, kLba, kBlocks, kSector);
  sim::RequestOutcome o = bench.execute(read, sim::Bench::kRequestLimit, card);
  if (status != nullptr) {
    *status = o.srbStatus;
  }
  if (!o.completed || o.srbStatus != SRB_STATUS_SUCCESS) {
    return {};
  }
  return {read.data().begin(), read.data().end()};
}

class TwoCards : public ::testing::TestWithParam<const Build*> {
 protected:
  const Build& build() const { return *GetParam(); }
};

TEST_P(TwoCards, EachAdapterHasItsOwnExtensionAndServesItsOwnDisk) {
  sim::Bench bench(build(), TwoCardSetup());
  Disk disks[2] = {AttachDisk(bench, 0), AttachDisk(bench, 1)};
  bench.start();
  sim::PortDriver& port = bench.port();

  // HwFindAdapter once per card, each on its own zeroed extension, and neither asks again.
  ASSERT_EQ(port.adapterCount(), 2u);
  ASSERT_TRUE(bench.ready(0));
  ASSERT_TRUE(bench.ready(1));
  EXPECT_NE(bench.extension(0), bench.extension(1));
  for (size_t card = 0; card < 2; ++card) {
    size_t adapter = *bench.adapterOf(card);
    EXPECT_EQ(port.offerOf(adapter), card);
    EXPECT_EQ(port.again(adapter), FALSE);
    EXPECT_EQ(port.accessRanges(adapter)[0].RangeStart.QuadPart, bench.registerBase(card));
    EXPECT_TRUE(build().devicesFound(bench.extension(card)).present[0]);
  }
  EXPECT_NE(bench.registerBase(0), bench.registerBase(1));

  const std::vector<uint8_t> first = Pattern(0x11);
  const std::vector<uint8_t> second = Pattern(0x5A);
  ASSERT_EQ(Write(bench, 0, first), SRB_STATUS_SUCCESS);
  ASSERT_EQ(Write(bench, 1, second), SRB_STATUS_SUCCESS);
  EXPECT_EQ(Blocks(disks[0]), first);
  EXPECT_EQ(Blocks(disks[1]), second);
  EXPECT_EQ(Read(bench, 0), first);
  EXPECT_EQ(Read(bench, 1), second);
  EXPECT_TRUE(port.faults().empty());
  EXPECT_TRUE(port.interruptStorms().empty());
}

TEST_P(TwoCards, NtBuildsFindTheirOwnPortKeyByTheirIoAddress) {
  if (!build().hostNt) {
    GTEST_SKIP() << "the Windows 9x builds write no device map";
  }
  sim::BenchSetup setup = TwoCardSetup();
  sim::Bench bench(build(), setup);
  AttachDisk(bench, 0);
  AttachDisk(bench, 1);
  // A later start: the Plug and Play interface key exists, so the device map entry is written.
  bench.kernel().registry().createKey(sim::PnpInterfaceKey(build()));
  bench.start();
  ASSERT_TRUE(bench.ready(0) && bench.ready(1));
  ASSERT_FALSE(Read(bench, 1).empty());
  ASSERT_FALSE(Read(bench, 0).empty());
  bench.port().runFor(1000);  // the work items of the device map

  const sim::nt::NtRegistry& registry = bench.kernel().registry();
  const std::string scsi = std::string(sim::nt::NtRegistry::kDeviceMap) + "\\Scsi\\Scsi Port ";
  for (unsigned port = 0; port < 2; ++port) {
    SCOPED_TRACE(port);
    EXPECT_EQ(registry.dword(scsi + std::to_string(port), "IOAddress"),
              std::optional<ULONG>(bench.registerBase(port)));
    EXPECT_TRUE(registry.exists(scsi + std::to_string(port) + "\\Scsi Bus 0\\Initiator Id 255"));
  }
}

TEST_P(TwoCards, CardBusCardsSharingOneInterruptLineServeTogether) {
  if (!build().cardBus) {
    GTEST_SKIP() << "16-bit cards have latched interrupts of their own";
  }
  sim::BenchSetup setup = TwoCardSetup();
  setup.secondCard->card.cardbus.interruptLine = setup.card.interruptLine;
  sim::Bench bench(build(), setup);
  Disk disks[2] = {AttachDisk(bench, 0), AttachDisk(bench, 1)};
  bench.start();
  ASSERT_TRUE(bench.ready(0) && bench.ready(1));
  EXPECT_EQ(&bench.machine().interrupt(0), &bench.machine().interrupt(1));
  const std::vector<uint8_t> first = Pattern(0x21);
  const std::vector<uint8_t> second = Pattern(0x42);
  ASSERT_EQ(Write(bench, 1, second), SRB_STATUS_SUCCESS);
  ASSERT_EQ(Write(bench, 0, first), SRB_STATUS_SUCCESS);
  EXPECT_EQ(Read(bench, 1), second);
  EXPECT_EQ(Read(bench, 0), first);
  EXPECT_EQ(Blocks(disks[0]), first);
  EXPECT_EQ(Blocks(disks[1]), second);
  EXPECT_TRUE(bench.port().interruptStorms().empty());
  EXPECT_TRUE(bench.port().faults().empty());
}

// A card pulled out and put back, with the other card of the machine serving throughout.
TEST_P(TwoCards, CardPutBackServesItsDataAgainWhereTheSystemStartsIt) {
  struct System {
    const char* name;
    std::optional<sim::NtVersion> nt;
  };
  std::vector<System> systems = {{"default", std::nullopt}};
  if (build().hostNt) {
    systems = {{"Windows 2000", sim::kWindows2000}, {"Windows NT 4.0", sim::kWindowsNt4}};
  }
  for (const System& system : systems) {
    SCOPED_TRACE(system.name);
    sim::BenchSetup setup = TwoCardSetup();
    setup.ntVersion = system.nt;
    sim::Bench bench(build(), setup);
    Disk disks[2] = {AttachDisk(bench, 0), AttachDisk(bench, 1)};
    bench.start();
    ASSERT_TRUE(bench.ready(0) && bench.ready(1));
    const std::vector<uint8_t> first = Pattern(0x33);
    const std::vector<uint8_t> second = Pattern(0x77);
    ASSERT_EQ(Write(bench, 0, first), SRB_STATUS_SUCCESS);
    ASSERT_EQ(Write(bench, 1, second), SRB_STATUS_SUCCESS);
    const size_t before = *bench.adapterOf(1);

    ASSERT_TRUE(bench.removeCard(1));
    EXPECT_FALSE(bench.removeCard(1));
    UCHAR status = 0;
    EXPECT_TRUE(Read(bench, 1, &status).empty());
    EXPECT_EQ(SRB_STATUS(status), SRB_STATUS_NO_DEVICE);
    EXPECT_EQ(Read(bench, 0), first);

    ASSERT_TRUE(bench.insertCard(1));
    EXPECT_FALSE(bench.insertCard(1));
    EXPECT_EQ(Read(bench, 0), first);
    if (bench.systemHotPlug()) {
      // Plug and Play: the old adapter is gone, a new one found the card on a new extension.
      ASSERT_TRUE(bench.adapterOf(1).has_value());
      EXPECT_NE(*bench.adapterOf(1), before);
      EXPECT_TRUE(bench.port().removed(before));
      ASSERT_TRUE(bench.ready(1));
      EXPECT_EQ(Read(bench, 1), second);
      const std::vector<uint8_t> third = Pattern(0x99);
      ASSERT_EQ(Write(bench, 1, third), SRB_STATUS_SUCCESS);
      EXPECT_EQ(Blocks(disks[1]), third);
    } else {
      // Windows NT 4.0: nobody configures the card; the old adapter reads all ones on.
      EXPECT_EQ(bench.adapterOf(1), std::optional<size_t>(before));
      EXPECT_TRUE(Read(bench, 1, &status).empty());
      EXPECT_EQ(SRB_STATUS(status), SRB_STATUS_NO_DEVICE);
      EXPECT_EQ(Blocks(disks[1]), second);
    }
    EXPECT_EQ(Blocks(disks[0]), first);
    EXPECT_TRUE(bench.port().faults().empty());
  }
}

TEST_P(TwoCards, CardPutBackAtAVirtualTimeIsStartedBetweenEntries) {
  sim::BenchSetup setup;
  setup.cardRemovedAt = 4'000'000;   // during the first request's wait below
  setup.cardInsertedAt = 6'000'000;  // while nothing runs
  sim::Bench bench(build(), setup);
  Disk disk = AttachDisk(bench, 0);
  bench.start();
  ASSERT_TRUE(bench.ready(0));
  const std::vector<uint8_t> data = Pattern(0x44);
  ASSERT_EQ(Write(bench, 0, data), SRB_STATUS_SUCCESS);
  const size_t before = *bench.adapterOf(0);
  bench.port().runFor(8'000'000 - bench.machine().clock().now());
  EXPECT_FALSE(bench.machine().cardRemoved(0));
  if (!bench.systemHotPlug()) {
    return;
  }
  ASSERT_TRUE(bench.adapterOf(0).has_value());
  EXPECT_NE(*bench.adapterOf(0), before);
  EXPECT_EQ(Read(bench, 0), data);
  EXPECT_EQ(Blocks(disk), data);
}

std::string BuildName(const ::testing::TestParamInfo<const Build*>& info) {
  return info.param->name;
}

INSTANTIATE_TEST_SUITE_P(Builds, TwoCards,
                         ::testing::Values(&sim::kW9xCardBus, &sim::kNtCardBus, &sim::kW9xPc16,
                                           &sim::kNtPc16),
                         BuildName);

}  // namespace
}  // namespace pellix
