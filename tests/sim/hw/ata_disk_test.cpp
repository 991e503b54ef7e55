// The ATA disk model driven through the channel by register sequences, as a host driver would.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "sim/hw/ata_disk.h"
#include "tests/sim/hw/ata_host.h"

namespace pellix::sim {
namespace {

using namespace ata;
using testing::AtaHost;
using testing::TaskFile;

std::vector<uint8_t> pattern(size_t bytes, uint8_t seed) {
  std::vector<uint8_t> v(bytes);
  for (size_t i = 0; i < bytes; ++i) {
    v[i] = static_cast<uint8_t>(seed + i * 7 + i / 512);
  }
  return v;
}

class DiskTest : public ::testing::Test {
 protected:
  void SetUp() override { attach(AtaDiskConfig{}); }
  void attach(AtaDiskConfig config, uint32_t sectors = 4096) {
    config.cylinders = 4;
    config.heads = 16;
    config.sectorsPerTrack = 64;
    auto store = std::make_unique<MemoryStore>(pattern(size_t{sectors} * kSectorBytes, 3));
    image = store.get();
    auto disk = std::make_unique<AtaDisk>(config, std::move(store));
    this->disk = disk.get();
    host.channel.attach(0, std::move(disk));
    ASSERT_TRUE(host.waitNotBusy());
  }
  AtaHost host;
  AtaDisk* disk = nullptr;
  MemoryStore* image = nullptr;
};

TEST_F(DiskTest, PowerOnShowsTheAtaSignatureAndReady) {
  EXPECT_EQ(host.reg(AtaRegister::SectorCount), kSignatureCount);
  EXPECT_EQ(host.reg(AtaRegister::LbaLow), kSignatureSector);
  EXPECT_EQ(host.reg(AtaRegister::LbaMid), 0x00);
  EXPECT_EQ(host.reg(AtaRegister::LbaHigh), 0x00);
  EXPECT_EQ(host.reg(AtaRegister::Device), 0x00);
  EXPECT_EQ(host.error(), kDiagnosticPassed);
  EXPECT_EQ(host.status(), kStatusDrdy | kStatusDsc);
}

TEST_F(DiskTest, IdentifyByPioDataIn) {
  host.select(0);
  host.command(kCmdIdentifyDevice);
  EXPECT_TRUE(host.altStatus() & kStatusBsy);
  ASSERT_TRUE(host.waitNotBusy());
  EXPECT_EQ(host.altStatus(), kStatusDrdy | kStatusDsc | kStatusDrq);
  EXPECT_TRUE(host.channel.interrupt().level());
  EXPECT_EQ(host.status() & kStatusDrq, kStatusDrq);
  EXPECT_FALSE(host.channel.interrupt().level());  // the Status read took the request away
  auto id = host.readData(512);
  EXPECT_EQ(host.status(), kStatusDrdy | kStatusDsc);  // no interrupt after the last block
  EXPECT_FALSE(host.channel.interrupt().level());
  EXPECT_EQ(host.word(id, 1), 4);
  EXPECT_EQ(host.word(id, 3), 16);
  EXPECT_EQ(host.word(id, 6), 64);
  EXPECT_EQ(host.word(id, 27), ('P' << 8) | 'E');
  EXPECT_EQ(host.word(id, 47), 0x8010);
  EXPECT_EQ(host.word(id, 49) & 0x0300, 0x0300);
  EXPECT_EQ(host.word(id, 60) | host.word(id, 61) << 16, 4 * 16 * 64);
  EXPECT_EQ(host.readData(2), (std::vector<uint8_t>{0xFF, 0xFF}));  // no more data: floats
}

// Words a configuration fixes read as given; the integrity word is computed over what the host
// reads (the 512 bytes sum to zero) unless word 255 is fixed too.
struct FixedWordsCase {
  IdentifyWords fixed;
  size_t word;
  uint16_t expected;
  bool checksummed;
};

class FixedWordsDisk : public DiskTest {
 protected:
  void SetUp() override {}  // each test attaches its own disk
};
class DiskFixedWords : public FixedWordsDisk,
                       public ::testing::WithParamInterface<FixedWordsCase> {};

TEST_P(DiskFixedWords, ReadAsGivenWithTheIntegrityWord) {
  AtaDiskConfig config;
  config.identifyWords = GetParam().fixed;
  attach(config);
  host.select(0);
  host.command(kCmdIdentifyDevice);
  ASSERT_TRUE(host.waitNotBusy());
  ASSERT_EQ(host.status() & kStatusDrq, kStatusDrq);
  auto id = host.readData(512);
  EXPECT_EQ(host.word(id, GetParam().word), GetParam().expected);
  uint8_t sum = std::accumulate(id.begin(), id.end(), uint8_t{0},
                                [](uint8_t a, uint8_t b) { return static_cast<uint8_t>(a + b); });
  if (GetParam().checksummed) {
    EXPECT_EQ(id[510], kIntegritySignature);
    EXPECT_EQ(sum, 0);
  } else {
    EXPECT_EQ(host.word(id, kIdIntegrity), GetParam().fixed.at(kIdIntegrity));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Words, DiskFixedWords,
    ::testing::Values(FixedWordsCase{{}, 47, 0x8010, true},              // as built
                      FixedWordsCase{{{47, 0x8004}}, 47, 0x8004, true},  // a named field's word
                      FixedWordsCase{{{88, 0x0407}}, 88, 0x0407, true},  // a word no field has
                      FixedWordsCase{{{60, 0x1000}, {61, 0}}, 60, 0x1000, true},
                      FixedWordsCase{{{255, 0x12A5}}, 255, 0x12A5, false},  // a wrong checksum
                      FixedWordsCase{{{255, 0}}, 255, 0, false}));          // no integrity word

TEST_F(FixedWordsDisk, AFixedWordStaysWhatTheSettingsSayOtherwise) {
  AtaDiskConfig config;
  config.identifyWords = {{kIdMultipleSetting, 0x0000}};
  attach(config);
  TaskFile tf;
  tf.count = 8;
  host.command(tf, kCmdSetMultipleMode);
  ASSERT_TRUE(host.waitNotBusy());
  EXPECT_EQ(disk->multipleSetting(), 8);  // the disk took the setting
  uint16_t words[kIdentifyWords];
  disk->identify(words);
  EXPECT_EQ(words[kIdMultipleSetting], 0x0000);  // and the word reads as fixed
}

TEST_F(DiskTest, ReadSectorsInterruptsForEveryBlock) {
  host.command(AtaHost::lba(10, 3), kCmdReadSectors);
  std::vector<uint8_t> got;
  for (int block = 0; block < 3; ++block) {
    ASSERT_TRUE(host.waitNotBusy());
    ASSERT_TRUE(host.channel.interrupt().level()) << block;
    ASSERT_EQ(host.status() & (kStatusDrq | kStatusErr), kStatusDrq);
    auto b = host.readData(512);
    got.insert(got.end(), b.begin(), b.end());
  }
  ASSERT_TRUE(host.waitNotBusy());
  EXPECT_EQ(host.altStatus(), kStatusDrdy | kStatusDsc);
  EXPECT_EQ(0, std::memcmp(got.data(), image->data() + 10 * 512, got.size()));
}

TEST_F(DiskTest, WriteSectorsAskForTheFirstBlockWithoutInterrupt) {
  auto data = pattern(2 * 512, 99);
  host.command(AtaHost::lba(100, 2), kCmdWriteSectors);
  ASSERT_TRUE(host.waitNotBusy());
  EXPECT_FALSE(host.channel.interrupt().level());
  EXPECT_EQ(host.altStatus() & kStatusDrq, kStatusDrq);
  host.channel.writeData(data.data(), 512);
  ASSERT_TRUE(host.waitNotBusy());
  EXPECT_TRUE(host.channel.interrupt().level());
  EXPECT_EQ(host.status() & kStatusDrq, kStatusDrq);
  host.channel.writeData(data.data() + 512, 512);
  ASSERT_TRUE(host.waitNotBusy());
  EXPECT_TRUE(host.channel.interrupt().level());
  EXPECT_EQ(host.status(), kStatusDrdy | kStatusDsc);
  EXPECT_EQ(0, std::memcmp(data.data(), image->data() + 100 * 512, data.size()));
}

TEST_F(DiskTest, DmaReadAndWriteMoveTheWholeTransfer) {
  host.command(AtaHost::lba(7, 16), kCmdReadDma);
  ASSERT_TRUE(host.waitNotBusy());
  ASSERT_TRUE(host.channel.dmaRequest());
  std::vector<uint8_t> got(16 * 512);
  EXPECT_EQ(host.channel.dmaRead(got.data(), 4096), 4096u);
  EXPECT_EQ(host.channel.dmaRead(got.data() + 4096, 8192), 4096u);
  EXPECT_FALSE(host.channel.dmaRequest());
  ASSERT_TRUE(host.waitNotBusy());
  EXPECT_TRUE(host.channel.interrupt().level());
  EXPECT_EQ(host.status(), kStatusDrdy | kStatusDsc);
  EXPECT_EQ(0, std::memcmp(got.data(), image->data() + 7 * 512, got.size()));

  auto data = pattern(8 * 512, 42);
  host.command(AtaHost::lba(200, 8), kCmdWriteDma);
  ASSERT_TRUE(host.waitNotBusy());
  ASSERT_TRUE(host.channel.dmaRequest());
  EXPECT_EQ(host.channel.dmaWrite(data.data(), data.size()), data.size());
  ASSERT_TRUE(host.waitNotBusy());
  EXPECT_EQ(host.status(), kStatusDrdy | kStatusDsc);
  EXPECT_EQ(0, std::memcmp(data.data(), image->data() + 200 * 512, data.size()));
}

// The host's data-out reaches an in-memory medium as it is written, one copy per block; a block
// that holds a bad sector goes through the device buffer, and only the sectors before the bad
// one are committed. By processor (WRITE MULTIPLE, 4 sectors a block) and by DMA, on a medium
// in memory and on a blank sparse one.
TEST(DiskWrites, GoStraightToTheMediumAndStopAtABadSector) {
  struct Case {
    const char* name;
    bool sparse;
    bool dma;
  };
  for (const Case& c : {Case{"memory, PIO", false, false}, Case{"memory, DMA", false, true},
                        Case{"sparse, PIO", true, false}, Case{"sparse, DMA", true, true}}) {
    SCOPED_TRACE(c.name);
    AtaHost host;
    AtaDiskConfig config;
    config.cylinders = 4;
    config.heads = 16;
    config.sectorsPerTrack = 64;
    auto disk = c.sparse ? std::make_unique<AtaDisk>(config)
                         : std::make_unique<AtaDisk>(
                               config, std::make_unique<MemoryStore>(pattern(4096 * 512, 3)));
    AtaDisk* d = disk.get();
    host.channel.attach(0, std::move(disk));
    ASSERT_TRUE(host.waitNotBusy());
    d->faults().badBlocks.push_back({106, 1, BadBlockRange::Kind::Uncorrectable});
    auto medium = [&](uint64_t lba, size_t sectors) {
      std::vector<uint8_t> out(sectors * 512);
      EXPECT_TRUE(d->store().read(lba * 512, out.data(), out.size()));
      return out;
    };
    const std::vector<uint8_t> before = medium(100, 12);
    const std::vector<uint8_t> data = pattern(12 * 512, 77);
    auto part = [&](size_t from, size_t bytes) {
      return std::vector<uint8_t>(data.begin() + from, data.begin() + from + bytes);
    };

    if (c.dma) {
      // A good transfer: its first half is on the medium before the rest is sent.
      host.command(AtaHost::lba(100, 6), kCmdWriteDma);
      ASSERT_TRUE(host.waitNotBusy());
      ASSERT_TRUE(host.channel.dmaRequest());
      EXPECT_EQ(host.channel.dmaWrite(data.data(), 3 * 512), 3u * 512);
      EXPECT_EQ(medium(100, 3), part(0, 3 * 512));
      EXPECT_EQ(host.channel.dmaWrite(data.data() + 3 * 512, 3 * 512), 3u * 512);
      ASSERT_TRUE(host.waitNotBusy());
      EXPECT_EQ(host.status(), kStatusDrdy | kStatusDsc);
      // One over the bad sector: the whole transfer is taken, the sectors before it committed.
      host.command(AtaHost::lba(100, 12), kCmdWriteDma);
      ASSERT_TRUE(host.waitNotBusy());
      ASSERT_TRUE(host.channel.dmaRequest());
      EXPECT_EQ(host.channel.dmaWrite(data.data(), data.size()), data.size());
    } else {
      TaskFile multiple;
      multiple.count = 4;
      host.command(multiple, kCmdSetMultipleMode);
      ASSERT_TRUE(host.waitNotBusy());
      ASSERT_EQ(host.status() & kStatusErr, 0);
      host.command(AtaHost::lba(100, 12), kCmdWriteMultiple);
      ASSERT_TRUE(host.waitNotBusy());
      ASSERT_EQ(host.altStatus() & kStatusDrq, kStatusDrq);
      host.channel.writeData(data.data(), 2 * 512);  // half the first block
      EXPECT_EQ(medium(100, 2), part(0, 2 * 512));
      EXPECT_EQ(medium(102, 2),
                std::vector<uint8_t>(before.begin() + 2 * 512, before.begin() + 4 * 512));
      host.channel.writeData(data.data() + 2 * 512, 2 * 512);
      ASSERT_TRUE(host.waitNotBusy());
      ASSERT_EQ(host.status() & kStatusDrq, kStatusDrq);
      host.channel.writeData(data.data() + 4 * 512, 4 * 512);  // the block with sector 106
    }
    ASSERT_TRUE(host.waitNotBusy());
    EXPECT_EQ(host.status() & kStatusErr, kStatusErr);
    EXPECT_EQ(host.error(), kErrorUnc);
    EXPECT_EQ(host.reg(AtaRegister::LbaLow), 106);
    EXPECT_EQ(medium(100, 6), part(0, 6 * 512));
    EXPECT_EQ(medium(106, 6), std::vector<uint8_t>(before.begin() + 6 * 512, before.end()));
  }
}

}  // namespace
}  // namespace pellix::sim

namespace pellix::sim {
namespace {

// A blank disk made from its configuration alone takes host memory only for what is written, so
// a disk of many gigabytes costs nothing until it is used.
// A disk that reports 7 heads and 54 sectors per track and translates 16 and 63 from power-on,
// against one that translates what it reports: the same cylinder/head/sector address, beyond
// track 0, names block (1 x 16 + 2) x 63 + 4 on the first and (1 x 7 + 2) x 54 + 4 on the second.
TEST(TranslatingDisk, ACylinderHeadSectorAddressFollowsThePowerOnTranslation) {
  struct Case {
    bool translates16x63;
    uint16_t currentHeads, currentSectors;
    uint32_t block;
  };
  for (const Case& c : {Case{true, 16, 63, 1138}, Case{false, 7, 54, 490}}) {
    SCOPED_TRACE(c.translates16x63);
    AtaHost host;
    AtaDiskConfig config;
    config.cylinders = 100;
    config.heads = 7;
    config.sectorsPerTrack = 54;
    config.lba = false;
    config.translates16x63 = c.translates16x63;
    auto store = std::make_unique<MemoryStore>(pattern(size_t{100} * 7 * 54 * kSectorBytes, 11));
    MemoryStore* image = store.get();
    host.channel.attach(0, std::make_unique<AtaDisk>(config, std::move(store)));
    ASSERT_TRUE(host.waitNotBusy());

    host.select(0);
    host.command(kCmdIdentifyDevice);
    ASSERT_TRUE(host.waitNotBusy());
    ASSERT_EQ(host.status() & kStatusDrq, kStatusDrq);
    auto id = host.readData(512);
    EXPECT_EQ(host.word(id, 3), 7);  // the reported geometry stays 7 x 54
    EXPECT_EQ(host.word(id, 6), 54);
    EXPECT_EQ(host.word(id, 55), c.currentHeads);
    EXPECT_EQ(host.word(id, 56), c.currentSectors);

    TaskFile tf;
    tf.count = 1;
    tf.sector = 5;
    tf.cylLow = 1;
    tf.device = 0xA2;  // head 2
    host.command(tf, kCmdReadSectors);
    ASSERT_TRUE(host.waitNotBusy());
    ASSERT_EQ(host.status() & (kStatusDrq | kStatusErr), kStatusDrq);
    auto got = host.readData(512);
    EXPECT_EQ(0, std::memcmp(got.data(), image->data() + uint64_t{c.block} * 512, got.size()));
  }
}

TEST(BlankDisk, TakesMemoryOnlyForWrittenChunks) {
  AtaDiskConfig config;
  config.lbaSectors = 20'000'000;  // about 10 GB
  AtaDisk disk(config);
  EXPECT_EQ(disk.capacity(), 20'000'000u);
  auto* sparse = dynamic_cast<SparseStore*>(&disk.store());
  ASSERT_NE(sparse, nullptr);
  EXPECT_EQ(sparse->chunksAllocated(), 0u);

  std::vector<uint8_t> sector(512, 0x5A);
  ASSERT_TRUE(disk.store().write(uint64_t{19'999'999} * 512, sector.data(), sector.size()));
  EXPECT_EQ(sparse->chunksAllocated(), 1u);
  std::vector<uint8_t> back(512);
  ASSERT_TRUE(disk.store().read(uint64_t{19'999'999} * 512, back.data(), back.size()));
  EXPECT_EQ(back, sector);
  ASSERT_TRUE(disk.store().read(0, back.data(), back.size()));
  EXPECT_EQ(back, std::vector<uint8_t>(512, 0));  // never written: blank
}

}  // namespace
}  // namespace pellix::sim

namespace pellix::sim {
namespace {

// A CHS-only disk of 100 cylinders, 7 heads and 53 sectors per track whose sector n holds the
// pattern, at `position` of the host's channel, through its power-on reset; the commands it takes
// are recorded.
class ChsDisk {
 public:
  explicit ChsDisk(int position, bool resetRestoresTranslation = false) {
    AtaDiskConfig config;
    config.cylinders = 100;
    config.heads = 7;
    config.sectorsPerTrack = 53;
    config.lba = false;
    config.resetRestoresTranslation = resetRestoresTranslation;
    auto store = std::make_unique<MemoryStore>(pattern(size_t{100} * 7 * 53 * kSectorBytes, 29));
    image = store.get();
    auto owned = std::make_unique<AtaDisk>(config, std::move(store));
    disk = owned.get();
    disk->onCommand([this](uint64_t, uint8_t command) { taken.push_back(command); });
    host.channel.attach(position, std::move(owned));
    host.settle();
  }
  // The current translation as IDENTIFY DEVICE reports it (words 55 and 56).
  std::pair<uint16_t, uint16_t> translation() const {
    uint16_t words[kIdentifyWords];
    disk->identify(words);
    return {words[kIdCurHeads], words[kIdCurSectors]};
  }
  // INITIALIZE DEVICE PARAMETERS for `heads` x `sectors`, as drivers write it (the bare device
  // bit with heads - 1).
  void initializeParameters(int position, uint8_t heads, uint8_t sectors) {
    host.channel.writeRegister(AtaRegister::Device,
                               static_cast<uint8_t>((position ? kDeviceDev : 0) | (heads - 1)));
    host.channel.writeRegister(AtaRegister::SectorCount, sectors);
    host.command(kCmdInitializeDeviceParameters);
  }
  // READ SECTORS of cylinder 0, head 1, sector 1: the first sector of the second track.
  std::vector<uint8_t> readSecondTrack(int position) {
    TaskFile tf;
    tf.count = 1;
    tf.sector = 1;
    tf.device = static_cast<uint8_t>(0xA1 | (position ? kDeviceDev : 0));
    host.command(tf, kCmdReadSectors);
    if (!host.waitNotBusy() || (host.status() & (kStatusDrq | kStatusErr)) != kStatusDrq) {
      return {};
    }
    return host.readData(kSectorBytes);
  }
  std::vector<uint8_t> sector(uint64_t n) const {
    return {image->data() + n * kSectorBytes, image->data() + (n + 1) * kSectorBytes};
  }

  AtaHost host;
  AtaDisk* disk = nullptr;
  MemoryStore* image = nullptr;
  std::vector<uint8_t> taken;
};

// A disk busy with a reset or with a command does not take a command written to it: the
// INITIALIZE DEVICE PARAMETERS written then leaves the translation as it was, and the same
// command written once BSY has cleared is taken. Device 1 alone answers 00h for the absent
// device 0 right after the reset, while it is still busy itself.
TEST(DiskWhileBusy, TakesNoCommandUntilBsyClears) {
  enum class Busy { Reset, Read };
  struct Case {
    const char* name;
    int position;
    Busy busy;
  };
  for (const Case& c :
       {Case{"reset, device 0", 0, Busy::Reset}, Case{"reset, device 1 alone", 1, Busy::Reset},
        Case{"read in progress", 0, Busy::Read}}) {
    SCOPED_TRACE(c.name);
    ChsDisk d(c.position);
    AtaHost& host = d.host;
    if (c.busy == Busy::Reset) {
      host.control(0x0C);
      host.control(0x08);
      if (c.position == 1) {
        EXPECT_EQ(host.altStatus(), kStatusAbsentDevice);  // device 0 selected by the reset
      }
    } else {
      host.command(TaskFile{.count = 1, .sector = 1, .device = 0xA0}, kCmdReadSectors);
    }
    d.taken.clear();
    d.initializeParameters(c.position, 14, 52);
    ASSERT_TRUE(host.altStatus() & kStatusBsy) << "the command was written while BSY was set";
    ASSERT_TRUE(host.waitNotBusy());
    EXPECT_TRUE(d.taken.empty());
    EXPECT_EQ(d.translation(), std::make_pair(uint16_t{7}, uint16_t{53}));
    if (c.busy == Busy::Read) {
      // The read goes on as if nothing had been written over it.
      ASSERT_EQ(host.status() & (kStatusDrq | kStatusErr), kStatusDrq);
      EXPECT_EQ(host.readData(kSectorBytes), d.sector(0));
      ASSERT_TRUE(host.waitNotBusy());
    }

    d.initializeParameters(c.position, 14, 52);
    ASSERT_TRUE(host.waitNotBusy());
    EXPECT_EQ(d.taken, std::vector<uint8_t>{kCmdInitializeDeviceParameters});
    EXPECT_EQ(host.status() & (kStatusBsy | kStatusErr), 0);
    EXPECT_EQ(d.translation(), std::make_pair(uint16_t{14}, uint16_t{52}));
    EXPECT_EQ(d.readSecondTrack(c.position), d.sector(52));
  }
}

// The translation a host set survives a software reset, unless the disk is one whose reset
// brings back its power-on translation: then the same cylinder/head/sector address names
// another sector until the host gives the geometry again.
TEST(DiskReset, KeepsOrRestoresTheTranslationAsConfigured) {
  for (bool restores : {false, true}) {
    SCOPED_TRACE(restores ? "restores" : "keeps");
    ChsDisk d(0, restores);
    AtaHost& host = d.host;
    d.initializeParameters(0, 14, 52);
    ASSERT_TRUE(host.waitNotBusy());
    ASSERT_EQ(d.translation(), std::make_pair(uint16_t{14}, uint16_t{52}));
    host.control(0x0C);
    host.control(0x08);
    ASSERT_TRUE(host.waitNotBusy());
    const uint16_t sectors = restores ? 53 : 52;
    EXPECT_EQ(d.translation(),
              std::make_pair(uint16_t{restores ? uint16_t{7} : uint16_t{14}}, sectors));
    EXPECT_EQ(d.readSecondTrack(0), d.sector(sectors));
  }
}

}  // namespace
}  // namespace pellix::sim
