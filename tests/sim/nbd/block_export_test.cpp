// The NBD export of a bench disk or CD-ROM: byte ranges through the driver, the request blocks
// they become, and the errors a client sees.
#include "sim/nbd/block_export.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/bench/bench.h"
#include "sim/bench/builds.h"
#include "sim/hw/ata_disk.h"
#include "sim/hw/atapi_cdrom.h"
#include "sim/hw/block_store.h"
#include "tests/support/random_bytes.h"

namespace pellix::nbd {
namespace {

using test_support::RandomBytes;

// A 256 KiB disk: 8 cylinders, 4 heads, 16 sectors per track, so that every build's READ
// CAPACITY (the LBA count or the CHS product) covers all of it.
constexpr uint32_t kDiskSectors = 512;
constexpr uint64_t kDiskBytes = uint64_t{kDiskSectors} * 512;
constexpr uint8_t kReadMultiple = 0xC4;  // ATA commands of the disk path
constexpr uint8_t kReadSectors = 0x20;
constexpr uint8_t kWriteMultiple = 0xC5;
constexpr uint8_t kWriteSectors = 0x30;

// A memory medium that counts its flushes and can be told to fail them.
class FlushCountingStore : public sim::MemoryStore {
 public:
  using MemoryStore::MemoryStore;
  bool flush() override {
    ++flushes;
    return !failFlush;
  }
  int flushes = 0;
  bool failFlush = false;
};

sim::AtaDiskConfig SmallDisk() {
  sim::AtaDiskConfig config;
  config.cylinders = 8;
  config.heads = 4;
  config.sectorsPerTrack = 16;
  config.lbaSectors = kDiskSectors;
  return config;
}

// One build on the bench with a disk at position 0 (its medium kept here to look at) and, when
// asked, a CD-ROM at position 1; the export of the target is opened after the start.
struct ExportBench {
  explicit ExportBench(const sim::DriverBuild& build, sim::AtaDiskConfig disk = SmallDisk(),
                       std::vector<uint8_t> disc = {})
      : bench(build, sim::BenchSetup{}) {
    auto store = std::make_unique<FlushCountingStore>(RandomBytes(kDiskBytes, 7));
    medium = store.get();
    this->disk = bench.attach(0, std::make_unique<sim::AtaDisk>(disk, std::move(store)));
    this->disk->onCommand([this](uint64_t, uint8_t command) { commands.push_back(command); });
    if (!disc.empty()) {
      sim::AtapiConfig config;
      config.unitAttentionAtPowerOn = true;
      cdrom = bench.attach(1, std::make_unique<sim::AtapiCdrom>(
                                  config, std::make_unique<sim::MemoryStore>(std::move(disc))));
    }
    bench.start();
  }

  // The export, kept here: it outlives the bench (a request that never completed stays the
  // port driver's).
  BlockExport* open(uint8_t target, ExportSettings settings = {}) {
    if (target == 0 && settings.medium == nullptr) {
      settings.medium = medium;
    }
    std::string error;
    exported = BlockExport::open(bench, target, settings, &error);
    EXPECT_NE(exported, nullptr) << error;
    commands.clear();
    return exported.get();
  }

  std::vector<uint8_t> mediumBytes() const { return {medium->data(), medium->data() + kDiskBytes}; }
  // The disk's read or write commands since the export was opened.
  size_t commandsOf(uint8_t multiple, uint8_t single) const {
    size_t n = 0;
    for (uint8_t c : commands) {
      n += c == multiple || c == single ? 1 : 0;
    }
    return n;
  }

  std::unique_ptr<BlockExport> exported;  // declared before the bench, destroyed after it
  sim::Bench bench;
  FlushCountingStore* medium = nullptr;
  sim::AtaDisk* disk = nullptr;
  sim::AtapiCdrom* cdrom = nullptr;
  std::vector<uint8_t> commands;
};

struct Range {
  uint64_t offset;
  uint32_t count;
};
// Whole blocks, a range with a partial block at each end, a range inside one block, two bytes
// across a block boundary, more than one request block (64 KiB), the last bytes of the disk.
constexpr Range kRanges[] = {
    {0, 512},        {100, 700},      {1000, 1},           {511, 2},
    {0, 200 * 1024}, {12345, 150000}, {kDiskBytes - 3, 3}, {kDiskBytes - 1024, 1024},
};

TEST(BlockExport, WritesAndReadsAnyByteRangeThroughEveryBuild) {
  for (const sim::DriverBuild* build : sim::kAllBuilds) {
    SCOPED_TRACE(build->name);
    ExportBench b(*build);
    BlockExport* disk = b.open(0);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->size(), kDiskBytes);
    EXPECT_EQ(disk->blockBytes(), 512u);
    EXPECT_FALSE(disk->readOnly());
    std::vector<uint8_t> expected = b.mediumBytes();
    uint32_t seed = 1;
    for (const Range& r : kRanges) {
      SCOPED_TRACE(std::to_string(r.offset) + "+" + std::to_string(r.count));
      std::vector<uint8_t> bytes = RandomBytes(r.count, ++seed);
      Result w = disk->write(bytes.data(), r.count, r.offset);
      ASSERT_TRUE(w.ok()) << w.message;
      std::memcpy(expected.data() + r.offset, bytes.data(), r.count);
      // The medium changed in exactly the bytes written.
      ASSERT_EQ(b.mediumBytes(), expected);
      std::vector<uint8_t> back(r.count);
      Result rd = disk->read(back.data(), r.count, r.offset);
      ASSERT_TRUE(rd.ok()) << rd.message;
      EXPECT_EQ(back, bytes);
    }
  }
}

TEST(BlockExport, SplitsTransfersAtTheAdapterLimitAndReadsPartialBlocksBeforeWriting) {
  ExportBench b(sim::kNtCardBus);
  BlockExport* disk = b.open(0);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->maxTransferBytes(), 64u * 1024);
  struct Case {
    Range range;
    size_t reads;   // READ commands the disk takes
    size_t writes;  // WRITE commands
  };
  const Case cases[] = {
      {{0, 200 * 1024}, 0, 4},  // 400 sectors: 128 + 128 + 128 + 16
      {{512, 512}, 0, 1},       // one whole block
      {{600, 100}, 1, 1},       // inside one block: read it, write it back
      {{100, 1000}, 2, 3},      // partial head and tail around one whole block
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.range.offset) + "+" + std::to_string(c.range.count));
    b.commands.clear();
    std::vector<uint8_t> bytes(c.range.count, 0x5A);
    ASSERT_TRUE(disk->write(bytes.data(), c.range.count, c.range.offset).ok());
    EXPECT_EQ(b.commandsOf(kReadMultiple, kReadSectors), c.reads);
    EXPECT_EQ(b.commandsOf(kWriteMultiple, kWriteSectors), c.writes);
  }
  b.commands.clear();
  std::vector<uint8_t> back(200 * 1024);
  ASSERT_TRUE(disk->read(back.data(), 200 * 1024, 0).ok());
  EXPECT_EQ(b.commandsOf(kReadMultiple, kReadSectors), 4u);
}

TEST(BlockExport, RefusesRangesPastTheEndWithoutAskingTheDisk) {
  ExportBench b(sim::kW9xCardBus);
  BlockExport* disk = b.open(0);
  ASSERT_NE(disk, nullptr);
  std::vector<uint8_t> bytes(1024);
  Result read = disk->read(bytes.data(), 1024, kDiskBytes - 512);
  EXPECT_EQ(read.error, EINVAL);
  EXPECT_NE(read.message.find("past the end"), std::string::npos) << read.message;
  EXPECT_EQ(disk->write(bytes.data(), 1, kDiskBytes).error, ENOSPC);
  EXPECT_TRUE(b.commands.empty());
  std::vector<uint8_t> before = b.mediumBytes();
  EXPECT_EQ(disk->write(bytes.data(), 1024, kDiskBytes - 512).error, ENOSPC);
  EXPECT_EQ(b.mediumBytes(), before);
}

TEST(BlockExport, ReportsTheDriversSenseDataOfABadBlockAsAnIoError) {
  ExportBench b(sim::kNtPc16);
  BlockExport* disk = b.open(0);
  ASSERT_NE(disk, nullptr);
  b.disk->faults().badBlocks.push_back({40, 2, sim::BadBlockRange::Kind::Uncorrectable});
  std::vector<uint8_t> bytes(4096);
  Result r = disk->read(bytes.data(), 4096, 38 * 512);
  EXPECT_EQ(r.error, EIO);
  EXPECT_NE(r.message.find("READ(10) of blocks 38 to 45"), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("sense key 0x3"), std::string::npos) << r.message;  // MEDIUM ERROR
  // The blocks before the bad ones still read.
  EXPECT_TRUE(disk->read(bytes.data(), 1024, 38 * 512).ok());
}

TEST(BlockExport, AChangedRemovableMediumIsReportedOnceAndTheRequestSentAgain) {
  sim::AtaDiskConfig config = SmallDisk();
  config.removable = true;
  for (const sim::DriverBuild* build : sim::kAllBuilds) {
    SCOPED_TRACE(build->name);
    ExportBench b(*build, config);
    BlockExport* disk = b.open(0);
    ASSERT_NE(disk, nullptr);
    b.disk->faults().mediumChanged = true;
    std::vector<uint8_t> bytes(512);
    Result r = disk->read(bytes.data(), 512, 1024);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_FALSE(b.disk->faults().mediumChanged);  // the disk reported it
    EXPECT_EQ(0, std::memcmp(bytes.data(), b.medium->data() + 1024, 512));
  }
}

TEST(BlockExport, AReadOnlyDeviceTakesNoWrites) {
  ExportBench b(sim::kW9xPc16);
  ExportSettings settings;
  settings.readOnly = true;
  BlockExport* disk = b.open(0, settings);
  ASSERT_NE(disk, nullptr);
  EXPECT_TRUE(disk->readOnly());
  std::vector<uint8_t> bytes(512);
  EXPECT_EQ(disk->write(bytes.data(), 512, 0).error, EROFS);
  EXPECT_TRUE(b.commands.empty());
  EXPECT_TRUE(disk->flush().ok());
  EXPECT_EQ(b.medium->flushes, 0);
}

TEST(BlockExport, FlushesTheMediumWhenTheDriverRefusesSynchronizeCache) {
  ExportBench b(sim::kNtCardBus);
  BlockExport* disk = b.open(0);
  ASSERT_NE(disk, nullptr);
  // The disk path answers SYNCHRONIZE CACHE with SRB_STATUS_BAD_FUNCTION.
  EXPECT_FALSE(disk->driverFlushes());
  EXPECT_TRUE(disk->flush().ok());
  EXPECT_EQ(b.medium->flushes, 1);
  b.medium->failFlush = true;
  Result r = disk->flush();
  EXPECT_EQ(r.error, EIO);
  EXPECT_EQ(b.medium->flushes, 2);
}

TEST(BlockExport, ServesACdromsWholeDiscReadOnlyThroughEveryBuild) {
  constexpr size_t kDiscBlocks = 40;
  const std::vector<uint8_t> disc = RandomBytes(kDiscBlocks * sim::AtapiCdrom::kBlockBytes, 3);
  for (const sim::DriverBuild* build : sim::kAllBuilds) {
    SCOPED_TRACE(build->name);
    ExportBench b(*build, SmallDisk(), disc);
    // The drive reports a unit attention after power-on: the export asks again.
    BlockExport* cd = b.open(1);
    ASSERT_NE(cd, nullptr);
    EXPECT_TRUE(cd->cdrom());
    EXPECT_TRUE(cd->readOnly());
    EXPECT_EQ(cd->blockBytes(), 2048u);
    EXPECT_EQ(cd->size(), disc.size());
    std::vector<uint8_t> back(disc.size());
    Result r = cd->read(back.data(), static_cast<uint32_t>(back.size()), 0);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(back, disc);
    // A range inside one 2048-byte block.
    std::vector<uint8_t> part(100);
    ASSERT_TRUE(cd->read(part.data(), 100, 5000).ok());
    EXPECT_EQ(0, std::memcmp(part.data(), disc.data() + 5000, 100));
    Result w = cd->write(part.data(), 100, 0);
    EXPECT_EQ(w.error, EROFS);
    EXPECT_EQ(w.message, "the CD-ROM takes no writes");
  }
}

TEST(BlockExport, OpenNamesTheRequestThatFailed) {
  sim::AtaDiskConfig writeProtected = SmallDisk();
  writeProtected.removable = true;
  writeProtected.writeProtected = true;
  struct Case {
    const char* name;
    sim::AtaDiskConfig disk;
    uint8_t target;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"nothing at position 1",
       SmallDisk(),
       1,
       {"target 1: INQUIRY: ", "SRB_STATUS_SELECTION_TIMEOUT"}},
      // The medium status reports the protection, which the driver gives as DATA PROTECT.
      {"a write-protected removable medium",
       writeProtected,
       0,
       {"target 0: TEST UNIT READY: ", "sense key 0x7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportBench b(sim::kNtCardBus, c.disk);
    std::string error;
    EXPECT_EQ(BlockExport::open(b.bench, c.target, {}, &error), nullptr);
    for (const std::string& word : c.words) {
      EXPECT_NE(error.find(word), std::string::npos) << error;
    }
  }
}

TEST(BlockExport, ARequestThatNeverCompletesFailsItAndEveryOneAfterIt) {
  ExportBench b(sim::kNtCardBus);
  ExportSettings settings;
  settings.requestLimit = 1'000'000;  // shorter than the driver's busy waits
  BlockExport* disk = b.open(0, settings);
  ASSERT_NE(disk, nullptr);
  b.disk->faults().stayBusy = true;
  std::vector<uint8_t> bytes(512);
  Result r = disk->read(bytes.data(), 512, 0);
  EXPECT_EQ(r.error, EIO);
  EXPECT_NE(r.message.find("no completion within 1000000 us of virtual time"), std::string::npos)
      << r.message;
  EXPECT_TRUE(disk->stuck());
  // The port driver still holds the request: nothing more is handed in, even once the disk
  // would answer.
  b.disk->faults().stayBusy = false;
  uint64_t sent = disk->requestsSent();
  Result next = disk->write(bytes.data(), 512, 0);
  EXPECT_EQ(next.error, EIO);
  EXPECT_NE(next.message.find("takes no more requests"), std::string::npos) << next.message;
  EXPECT_EQ(disk->requestsSent(), sent);
}

TEST(BlockExport, ACardPulledOutFailsEveryRequestWithAnIoError) {
  ExportBench b(sim::kW9xCardBus);
  BlockExport* disk = b.open(0);
  ASSERT_NE(disk, nullptr);
  b.bench.machine().removeCard();
  std::vector<uint8_t> bytes(512);
  Result r = disk->read(bytes.data(), 512, 0);
  EXPECT_EQ(r.error, EIO);
  EXPECT_NE(r.message.find("READ(10) of block 0"), std::string::npos) << r.message;
  EXPECT_EQ(disk->write(bytes.data(), 512, 0).error, EIO);
}

}  // namespace
}  // namespace pellix::nbd
