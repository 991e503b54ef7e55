// The ATAPI CD-ROM model: packet signature and identification, the PACKET protocol with the
// host's byte-count limit, DMA, and the MMC commands with their sense data.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "sim/hw/atapi_cdrom.h"
#include "tests/sim/hw/ata_host.h"

namespace pellix::sim {
namespace {

using namespace ata;
using testing::AtaHost;

// Drives a CD-ROM model through AtaHost and checks registers, interrupts, transferred bytes and
// sense data against a generated 300-block disc. Most tests send a packet with run(), look at the
// status and the sense key in the error register, and then fetch the details with senseOf(), which
// also clears them. Sense data and unit attentions outlast a command, so the order of calls inside
// a test matters. Tests that need another configuration attach a second drive or build a host of
// their own.
constexpr uint32_t kDiscBlocks = 300;

// Each block adds 13 times its number to a ramp of period 251. As 251 does not divide 2048, the
// ramp starts elsewhere in the next block: block 0 begins with 0, block 1 with 13 + 40 = 53. Data
// shifted by a byte or a block therefore fails the comparisons.
std::vector<uint8_t> discImage() {
  std::vector<uint8_t> v(size_t{kDiscBlocks} * 2048);
  for (size_t i = 0; i < v.size(); ++i) {
    v[i] = static_cast<uint8_t>(i / 2048 * 13 + i % 251);
  }
  return v;
}

// Already the full twelve bytes, so a test can also write it to the data register directly,
// without the padding of packet().
std::vector<uint8_t> read10(uint32_t lba, uint16_t count) {
  std::vector<uint8_t> c(12, 0);
  c[0] = scsi::kRead10;
  putBe32(&c[2], lba);
  putBe16(&c[7], count);
  return c;
}

class CdromTest : public ::testing::Test {
 protected:
  // The drive is alone on the channel as device 1, so the tests also cover a channel without a
  // device 0.
  void SetUp() override { attach(AtapiConfig{}, 1); }
  // The drive moves into the channel and the image into the drive; `cd` and `disc` merely point at
  // them. After insertDisc, `disc` no longer refers to the loaded image. A second call leaves all
  // three members on the new drive.
  void attach(AtapiConfig config, int position) {
    auto image = std::make_unique<MemoryStore>(discImage());
    disc = image.get();
    auto d = std::make_unique<AtapiCdrom>(config, std::move(image));
    cd = d.get();
    dev = position;
    host.channel.attach(position, std::move(d));
    // Status reads are answered for the selected device, so the selection must come before the
    // wait.
    host.select(position);
    ASSERT_TRUE(host.waitNotBusy());
  }
  // The default limit 0xFFFE is the largest even byte count, so short replies arrive as one block.
  AtaHost::PacketResult run(std::vector<uint8_t> cdb, uint16_t limit = 0xFFFE,
                            const std::vector<uint8_t>& out = {}, bool dma = false) {
    return host.packet(dev, cdb, limit, out, dma);
  }
  // REQUEST SENSE: key, ASC, ASCQ.
  std::vector<uint8_t> senseOf() {
    // A successful REQUEST SENSE clears the sense data, so a test gets the details of an error
    // once and must take key and ASC from the same call or choose one.
    auto r = run({scsi::kRequestSense, 0, 0, 0, 18, 0});
    EXPECT_EQ(r.status & kStatusErr, 0);
    EXPECT_EQ(r.data.size(), 18u);
    // Keeps the indexing below in range even when the size check above has failed, as EXPECT does
    // not stop the test.
    r.data.resize(18);
    return {static_cast<uint8_t>(r.data[2] & 0x0F), r.data[12], r.data[13]};
  }

  AtaHost host;
  AtapiCdrom* cd = nullptr;
  MemoryStore* disc = nullptr;
  int dev = 0;
};

TEST_F(CdromTest, PowerOnShowsThePacketSignatureWithDrdyClear) {
  EXPECT_EQ(host.reg(AtaRegister::SectorCount), 0x01);
  EXPECT_EQ(host.reg(AtaRegister::LbaLow), 0x01);
  EXPECT_EQ(host.reg(AtaRegister::LbaMid), 0x14);
  EXPECT_EQ(host.reg(AtaRegister::LbaHigh), 0xEB);
  EXPECT_EQ(host.altStatus(), 0x00);
}

TEST_F(CdromTest, IdentifyDeviceIsAbortedWithTheSignature) {
  host.select(1);
  // Overwrites the signature left from power-on, so finding 0x14 and 0xEB afterwards shows that
  // the aborted command put it back.
  host.channel.writeRegister(AtaRegister::LbaMid, 0x00);
  host.channel.writeRegister(AtaRegister::LbaHigh, 0x02);
  host.command(kCmdIdentifyDevice);
  ASSERT_TRUE(host.waitNotBusy());
  // Checked before status(), since reading the Status register clears INTRQ.
  EXPECT_TRUE(host.channel.interrupt().level());
  EXPECT_EQ(host.status() & (kStatusErr | kStatusDrq), kStatusErr);
  EXPECT_EQ(host.error() & kErrorAbrt, kErrorAbrt);
  EXPECT_EQ(host.reg(AtaRegister::LbaMid), 0x14);
  EXPECT_EQ(host.reg(AtaRegister::LbaHigh), 0xEB);
}

struct IdentifyCase {
  bool drqInterrupt;
  uint8_t type;
  bool removable;
  uint16_t word0;
};

class CdromIdentify : public ::testing::TestWithParam<IdentifyCase> {};

TEST_P(CdromIdentify, Word0DescribesTheDevice) {
  AtaHost host;
  AtapiConfig config;
  config.packetDrqInterrupt = GetParam().drqInterrupt;
  config.deviceType = GetParam().type;
  config.removable = GetParam().removable;
  // The null store means no disc; identification has to work on an empty drive.
  host.channel.attach(0, std::make_unique<AtapiCdrom>(config, nullptr));
  ASSERT_TRUE(host.waitNotBusy());
  host.command(kCmdIdentifyPacketDevice);
  ASSERT_TRUE(host.waitNotBusy());
  ASSERT_EQ(host.status() & kStatusDrq, kStatusDrq);
  auto id = host.readData(512);
  EXPECT_EQ(host.word(id, 0), GetParam().word0);
  // ATA strings keep the first character of each pair in the high byte, so a model name starting
  // with "PE" reads as 'P' << 8 | 'E'.
  EXPECT_EQ(host.word(id, 27), ('P' << 8) | 'E');
  EXPECT_EQ(host.word(id, 49) & 0x0300, 0x0300);  // LBA and DMA
  // Reading the 256th word ends the data phase, and DRQ drops without another command.
  EXPECT_EQ(host.altStatus(), kStatusDrdy | kStatusDsc);
}

// Word 0 is put together from fields: 0x8000 for a packet device, the type in bits 8..12, 0x80 for
// removable and 0x20 for an interrupt with the packet DRQ. So type 5, removable, with interrupt
// gives 0x8000 + 0x500 + 0x80 + 0x20 = 0x85A0.
INSTANTIATE_TEST_SUITE_P(Configurations, CdromIdentify,
                         ::testing::Values(IdentifyCase{false, 5, true, 0x8580},
                                           IdentifyCase{true, 5, true, 0x85A0},
                                           IdentifyCase{false, 5, false, 0x8500},
                                           IdentifyCase{true, 1, true, 0x81A0}));

TEST(CdromFixedWords, IdentifyPacketDeviceReadsThemWithTheIntegrityWord) {
  AtaHost host;
  AtapiConfig config;
  // Pairs of word number and value that replace what the model would compute.
  config.identifyWords = {{kIdConfig, 0x85C0}, {88, 0x0007}};
  host.channel.attach(0, std::make_unique<AtapiCdrom>(config, nullptr));
  ASSERT_TRUE(host.waitNotBusy());
  host.command(kCmdIdentifyPacketDevice);
  ASSERT_TRUE(host.waitNotBusy());
  auto id = host.readData(512);
  EXPECT_EQ(host.word(id, 0), 0x85C0);
  EXPECT_EQ(host.word(id, 88), 0x0007);
  EXPECT_EQ(id[510], kIntegritySignature);
  // Byte 511 is chosen so that all 512 bytes add up to 0 modulo 256. The sum covers the replaced
  // words too, so it has to match the final contents.
  uint8_t sum = 0;
  for (uint8_t b : id) {
    sum = static_cast<uint8_t>(sum + b);
  }
  EXPECT_EQ(sum, 0);
}

TEST_F(CdromTest, PacketDrqIsAnnouncedByInterruptOnlyWhenConfigured) {
  for (bool announce : {false, true}) {
    // A local host per pass, because the option is fixed when the drive is built.
    AtaHost h;
    AtapiConfig config;
    config.packetDrqInterrupt = announce;
    h.channel.attach(0, std::make_unique<AtapiCdrom>(config, nullptr));
    ASSERT_TRUE(h.waitNotBusy());
    h.command(kCmdPacket);
    ASSERT_TRUE(h.waitNotBusy());
    EXPECT_EQ(h.altStatus() & kStatusDrq, kStatusDrq);
    EXPECT_EQ(h.reg(AtaRegister::SectorCount) & 0x03, kReasonCoD);
    // DRQ and the reason bits are the same both ways. A driver that waits for an interrupt here
    // would hang on a drive which does not announce the packet DRQ.
    EXPECT_EQ(h.channel.interrupt().level(), announce);
  }
}

TEST_F(CdromTest, ByteCountLimitSplitsTheTransferIntoBlocks) {
  struct Case {
    uint16_t limit;
    std::vector<size_t> blocks;
  };
  // Three blocks are 6144 bytes. An odd limit is rounded down for all but the last block: 1001
  // gives six blocks of 1000 and a rest of 144.
  const Case cases[] = {
      {0xFFFE, {6144}},
      {0x0000, {6144}},  // no limit given: the largest block
      {2048, {2048, 2048, 2048}},
      {4096, {4096, 2048}},
      {1001, {1000, 1000, 1000, 1000, 1000, 1000, 144}},  // blocks before the last are even
  };
  for (const auto& c : cases) {
    auto r = run(read10(5, 3), c.limit);
    ASSERT_TRUE(r.reachedStatus) << c.limit;
    EXPECT_EQ(r.blocks, c.blocks) << c.limit;
    EXPECT_EQ(r.status, kStatusDrdy | kStatusDsc) << c.limit;
    EXPECT_EQ(r.reason, kReasonCoD | kReasonIo) << c.limit;   // status phase
    // Counted from after the packet DRQ, so an interrupt for that one would not be included. Limit
    // 4096 gives two blocks and three edges.
    EXPECT_EQ(r.interrupts, c.blocks.size() + 1) << c.limit;  // each block and the status
    ASSERT_EQ(r.data.size(), 3u * 2048);
    EXPECT_EQ(0, std::memcmp(r.data.data(), disc->data() + 5 * 2048, r.data.size()));
  }
}

TEST_F(CdromTest, OddReplyEndsInAPaddedWord) {
  // Seven bytes need four 16-bit words. packet() reads eight bytes and drops the pad, while the
  // announced byte count stays 7.
  auto r = run({scsi::kInquiry, 0, 0, 0, 7, 0}, 0xFFFE);
  ASSERT_TRUE(r.reachedStatus);
  EXPECT_EQ(r.blocks, (std::vector<size_t>{7}));
  ASSERT_EQ(r.data.size(), 7u);
  EXPECT_EQ(r.data[0], scsi::kTypeCdRom);
  EXPECT_EQ(r.data[1], 0x80);
  // An odd last block after even ones, with no pause between blocks: the pad byte belongs to
  // the last word and nothing of the status phase leaks into it.
  cd->timing().block = 0;
  r = run({scsi::kInquiry, 0, 0, 0, 17, 0}, 8);
  ASSERT_TRUE(r.reachedStatus);
  EXPECT_EQ(r.blocks, (std::vector<size_t>{8, 8, 1}));
  ASSERT_EQ(r.data.size(), 17u);
  // Bytes 8..15 are the vendor name padded to eight characters and byte 16 is the first letter of
  // the product. The string thus covers the whole second block and the single byte of the last
  // one.
  EXPECT_EQ(std::string(r.data.begin() + 8, r.data.begin() + 17), "PELLIX  S");
  EXPECT_EQ(r.status, kStatusDrdy | kStatusDsc);
}

TEST_F(CdromTest, DmaDataPhaseWhenFeaturesAsksForIt) {
  auto r = run(read10(10, 4), 0xFFFE, {}, true);
  ASSERT_TRUE(r.reachedStatus);
  // packet() records a block for each PIO data phase, so an empty list shows that all 8192 bytes
  // went through dmaRead.
  EXPECT_TRUE(r.blocks.empty());
  EXPECT_EQ(r.status, kStatusDrdy | kStatusDsc);
  ASSERT_EQ(r.data.size(), 4u * 2048);
  EXPECT_EQ(0, std::memcmp(r.data.data(), disc->data() + 10 * 2048, r.data.size()));
}

TEST_F(CdromTest, InquiryAndReadCapacity) {
  auto inq = run({scsi::kInquiry, 0, 0, 0, 36, 0});
  ASSERT_EQ(inq.data.size(), 36u);
  EXPECT_EQ(std::string(inq.data.begin() + 8, inq.data.begin() + 16), "PELLIX  ");
  EXPECT_EQ(inq.data[3] & 0x0F, 0x02);
  auto cap = run({scsi::kReadCapacity});
  ASSERT_EQ(cap.data.size(), 8u);
  // READ CAPACITY gives the address of the last block, 299, not the number of blocks.
  EXPECT_EQ(be32(&cap.data[0]), kDiscBlocks - 1);
  EXPECT_EQ(be32(&cap.data[4]), 2048u);
}

TEST_F(CdromTest, ErrorsCarryTheSenseKeyInTheErrorRegister) {
  struct Case {
    std::vector<uint8_t> cdb;
    uint8_t key, asc;
  };
  // MODE SENSE(6) is refused just like an unknown opcode. The read starts at the valid block 299
  // but also wants 300, and fails without delivering 299. Page 0x05 is a bad field in a known
  // command, hence 0x24 and not 0x20.
  const Case cases[] = {
      {{0xFF}, scsi::kIllegalRequest, 0x20},  // unknown opcode
      {{scsi::kModeSense6, 0, 0x3F, 0, 255, 0}, scsi::kIllegalRequest, 0x20},
      {read10(kDiscBlocks - 1, 2), scsi::kIllegalRequest, 0x21},  // past the end
      {{scsi::kModeSense10, 0, 0x05, 0, 0, 0, 0, 0, 64}, scsi::kIllegalRequest, 0x24},
  };
  for (const auto& c : cases) {
    auto r = run(c.cdb);
    ASSERT_TRUE(r.reachedStatus);
    EXPECT_EQ(r.status & kStatusErr, kStatusErr);
    EXPECT_EQ(r.error >> 4, c.key);
    EXPECT_TRUE(r.data.empty());
    auto s = senseOf();
    EXPECT_EQ(s[0], c.key);
    EXPECT_EQ(s[1], c.asc);
    // Holds because the senseOf() above came first; it also leaves the drive without old sense
    // data for the next case.
    EXPECT_EQ(senseOf()[0], scsi::kNoSense);  // REQUEST SENSE consumed it
  }
}

TEST_F(CdromTest, MediumChangeRaisesOneUnitAttention) {
  EXPECT_EQ(run({scsi::kTestUnitReady}).status & kStatusErr, 0);
  cd->removeDisc();
  auto r = run({scsi::kTestUnitReady});
  EXPECT_EQ(r.error >> 4, scsi::kNotReady);
  EXPECT_EQ(senseOf()[1], 0x3A);  // medium not present
  cd->insertDisc(std::make_unique<MemoryStore>(discImage()));
  // INQUIRY succeeds and leaves the unit attention pending, so the TEST UNIT READY after it still
  // fails.
  EXPECT_EQ(run({scsi::kInquiry, 0, 0, 0, 36}).status & kStatusErr, 0);  // INQUIRY passes
  r = run({scsi::kTestUnitReady});
  EXPECT_EQ(r.error >> 4, scsi::kUnitAttention);
  EXPECT_EQ(senseOf()[1], 0x28);
  EXPECT_EQ(run({scsi::kTestUnitReady}).status & kStatusErr, 0);
}

TEST_F(CdromTest, ModeSenseReturnsThePages) {
  struct Case {
    uint8_t page;
    std::vector<uint8_t> pages;  // code and length of each page in the reply
  };
  const Case cases[] = {
      {0x01, {0x01, 0x0A}},
      {0x0E, {0x0E, 0x0E}},
      {0x2A, {0x2A, 0x12}},
      {0x3F, {0x01, 0x0A, 0x0E, 0x0E, 0x2A, 0x12}},
  };
  for (const auto& c : cases) {
    // The allocation length 0x0100 is larger than the longest reply, so nothing is cut here.
    auto r = run({scsi::kModeSense10, 0, c.page, 0, 0, 0, 0, 0x01, 0x00});
    ASSERT_TRUE(r.reachedStatus);
    ASSERT_EQ(r.status & kStatusErr, 0);
    ASSERT_GE(r.data.size(), 8u);
    // The length field does not count its own two bytes. For page 0x3F the reply is 8 + 12 + 16 +
    // 20 = 56 bytes and the field says 54.
    EXPECT_EQ(be16(&r.data[0]), r.data.size() - 2);
    EXPECT_EQ(r.data[2], 0x01);  // 120 mm data disc
    std::vector<uint8_t> seen;
    // Steps from page to page behind the 8-byte header; a page takes its length byte plus two.
    // With all pages they start at 8, 20 and 36, and the walk ends at 56.
    for (size_t at = 8; at + 1 < r.data.size(); at += 2 + r.data[at + 1]) {
      seen.push_back(r.data[at]);
      seen.push_back(r.data[at + 1]);
    }
    EXPECT_EQ(seen, c.pages) << int(c.page);
  }
  // The allocation length cuts the reply.
  EXPECT_EQ(run({scsi::kModeSense10, 0, 0x2A, 0, 0, 0, 0, 0, 12}).data.size(), 12u);
}

TEST_F(CdromTest, ModeSelectChangesOnlyChangeableFields) {
  auto page = run({scsi::kModeSense10, 0, 0x0E, 0, 0, 0, 0, 0, 64}).data;
  ASSERT_EQ(page.size(), 24u);
  std::vector<uint8_t> list = page;
  // The mode data length is reserved in a MODE SELECT list, so the value MODE SENSE returned is
  // cleared before the list is sent back.
  list[0] = list[1] = 0;
  list[8 + 9] = 0x40;  // port 0 volume
  // The parameter list goes out in blocks no larger than the host's limit.
  auto r = run({scsi::kModeSelect10, 0x10, 0, 0, 0, 0, 0, 0, 24}, 10, list);
  ASSERT_TRUE(r.reachedStatus);
  EXPECT_EQ(r.blocks, (std::vector<size_t>{10, 10, 4}));
  EXPECT_EQ(r.status & kStatusErr, 0);
  EXPECT_EQ(run({scsi::kModeSense10, 0, 0x0E, 0, 0, 0, 0, 0, 64}).data[17], 0x40);

  // The volume stays at the accepted 0x40, so this byte is the one thing that can cause the
  // refusal.
  list[8 + 4] = 0x55;  // reserved byte: not changeable
  r = run({scsi::kModeSelect10, 0x10, 0, 0, 0, 0, 0, 0, 24}, 0xFFFE, list);
  EXPECT_EQ(r.error >> 4, scsi::kIllegalRequest);
  EXPECT_EQ(senseOf()[1], 0x26);
  // A refused list must not be applied in part: byte 12 reads back as before.
  EXPECT_EQ(run({scsi::kModeSense10, 0, 0x0E, 0, 0, 0, 0, 0, 64}).data[12], 0x00);
}

TEST_F(CdromTest, EjectIsRefusedWhilePrevented) {
  EXPECT_EQ(run({scsi::kPreventAllow, 0, 0, 0, 1}).status & kStatusErr, 0);
  // Byte 4 holds Start in bit 0 and LoEj in bit 1: 0x02 ejects, 0x03 loads.
  auto r = run({scsi::kStartStopUnit, 0, 0, 0, 0x02});
  EXPECT_EQ(r.error >> 4, scsi::kIllegalRequest);
  EXPECT_FALSE(cd->trayOpen());
  run({scsi::kPreventAllow, 0, 0, 0, 0});
  EXPECT_EQ(run({scsi::kStartStopUnit, 0, 0, 0, 0x02}).status & kStatusErr, 0);
  EXPECT_TRUE(cd->trayOpen());
  EXPECT_EQ(run({scsi::kTestUnitReady}).error >> 4, scsi::kNotReady);
  EXPECT_EQ(run({scsi::kStartStopUnit, 0, 0, 0, 0x03}).status & kStatusErr, 0);  // load
  // Loading counts as a medium change even with the same disc, so the first command after it gets
  // a unit attention and the next one passes.
  EXPECT_EQ(run({scsi::kTestUnitReady}).error >> 4, scsi::kUnitAttention);
  EXPECT_EQ(run({scsi::kTestUnitReady}).status & kStatusErr, 0);
}

TEST_F(CdromTest, ReadCdReturnsTheAskedFields) {
  struct Case {
    uint8_t flags;
    size_t bytes;       // per sector
    size_t userOffset;  // where the user data starts
  };
  // Flag bits add fields: 0x80 sync (12 bytes), 0x20 header (4), 0x10 user data (2048), 0x08 error
  // detection and correction (288). So 0xB0 gives 12 + 4 + 2048 = 2064, and 0xF8 gives 2352, as
  // its 0x40 adds nothing in mode 1.
  const Case cases[] = {
      {0x10, 2048, 0}, {0x30, 2052, 4}, {0xB0, 2064, 16}, {0xF8, 2352, 16}, {0x18, 2336, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> cdb = {scsi::kReadCd, 0, 0, 0, 0, 20, 0, 0, 2, c.flags, 0, 0};
    auto r = run(cdb);
    ASSERT_TRUE(r.reachedStatus);
    ASSERT_EQ(r.data.size(), 2 * c.bytes) << int(c.flags);
    EXPECT_EQ(0, std::memcmp(r.data.data() + c.userOffset, disc->data() + 20 * 2048, 2048));
    // The second sector follows the first without a gap, so its user data is one sector size
    // further on.
    EXPECT_EQ(0,
              std::memcmp(r.data.data() + c.bytes + c.userOffset, disc->data() + 21 * 2048, 2048));
    // Disc time runs 150 frames ahead of the block address: 20 + 150 = 170 frames, which at 75 per
    // second is 2 seconds and 20 frames.
    if (c.flags & 0x20) {
      // Header of LBA 20: MSF 00:02:20 in BCD, mode 1.
      const uint8_t* h = r.data.data() + (c.flags & 0x80 ? 12 : 0);
      EXPECT_EQ(h[0], 0x00);
      EXPECT_EQ(h[1], 0x02);
      EXPECT_EQ(h[2], 0x20);
      EXPECT_EQ(h[3], 0x01);
    }
  }
  // An audio sector type on a data disc is refused.
  auto r = run({scsi::kReadCd, 0x04, 0, 0, 0, 20, 0, 0, 1, 0x10, 0, 0});
  EXPECT_EQ(r.error >> 4, scsi::kIllegalRequest);
  EXPECT_EQ(senseOf()[1], 0x64);
}

TEST_F(CdromTest, ReadCdMsfAndRead12AddressTheSameBlocks) {
  // 00:02:30 .. 00:02:33 are blocks 30, 31 and 32.
  auto msf = run({scsi::kReadCdMsf, 0, 0, 0, 2, 30, 0, 2, 33, 0x10, 0, 0});
  // The end time of READ CD MSF is exclusive, so 30 up to 33 is three blocks, the count given here
  // in bytes 6..9.
  auto r12 = run({scsi::kRead12, 0, 0, 0, 0, 30, 0, 0, 0, 3, 0, 0});
  ASSERT_EQ(msf.data.size(), 3u * 2048);
  EXPECT_EQ(msf.data, r12.data);
  EXPECT_EQ(0, std::memcmp(msf.data.data(), disc->data() + 30 * 2048, msf.data.size()));
}

TEST_F(CdromTest, ReadTocDescribesOneDataTrack) {
  auto toc = run({scsi::kReadToc, 0, 0, 0, 0, 0, 0, 0, 100, 0});
  // Four header bytes and two descriptors of eight, for track 1 and the lead-out. The length field
  // leaves out its own two bytes: 18.
  ASSERT_EQ(toc.data.size(), 20u);
  EXPECT_EQ(be16(&toc.data[0]), 18u);
  EXPECT_EQ(toc.data[2], 1);
  EXPECT_EQ(toc.data[3], 1);
  EXPECT_EQ(toc.data[5], 0x14);
  EXPECT_EQ(toc.data[6], 1);
  EXPECT_EQ(toc.data[14], 0xAA);
  // The lead-out starts at the first address after the data, so it equals the block count.
  EXPECT_EQ(be32(&toc.data[16]), kDiscBlocks);
  auto msf = run({scsi::kReadToc, 0x02, 0, 0, 0, 0, 0, 0, 100, 0});
  EXPECT_EQ(msf.data[10], 2);  // track 1 at 00:02:00
  auto session = run({scsi::kReadToc, 0, 1, 0, 0, 0, 0, 0, 100, 0});
  EXPECT_EQ(session.data.size(), 12u);
  // Byte 6 is the starting track; the disc has no track 2, so the request is refused.
  EXPECT_EQ(run({scsi::kReadToc, 0, 0, 0, 0, 0, 2, 0, 100, 0}).error >> 4, scsi::kIllegalRequest);
}

TEST_F(CdromTest, SeekAndScanCheckTheAddress) {
  EXPECT_EQ(run({scsi::kSeek10, 0, 0, 0, 0, 100}).status & kStatusErr, 0);
  // The address bytes give 0x1000 = 4096, far beyond block 299.
  EXPECT_EQ(run({scsi::kSeek10, 0, 0, 0, 0x10, 0}).error >> 4, scsi::kIllegalRequest);
  // The upper bits of byte 9 tell how to read the address: 0x00 is a block address and 0x80 a
  // track number. Block 50 and track 1 exist, track 2 does not.
  EXPECT_EQ(run({scsi::kScan, 0, 0, 0, 0, 50, 0, 0, 0, 0x00}).status & kStatusErr, 0);
  EXPECT_EQ(run({scsi::kScan, 0, 0, 0, 0, 1, 0, 0, 0, 0x80}).status & kStatusErr, 0);
  EXPECT_EQ(run({scsi::kScan, 0, 0, 0, 0, 2, 0, 0, 0, 0x80}).error >> 4, scsi::kIllegalRequest);
}

TEST_F(CdromTest, DeviceResetLeavesTheSignatureAndStatusZero) {
  // DRDY stays clear after power-on until a command has run, so one is needed first for the reset
  // to have something to clear.
  run({scsi::kTestUnitReady});
  EXPECT_EQ(host.altStatus(), kStatusDrdy | kStatusDsc);
  host.command(kCmdDeviceReset);
  EXPECT_TRUE(host.altStatus() & kStatusBsy);
  ASSERT_TRUE(host.waitNotBusy());
  EXPECT_EQ(host.altStatus(), 0x00);  // still selected
  // The reset clears the register except for the DEV bit, so device 1 stays selected and answers
  // the reads that follow.
  EXPECT_EQ(host.reg(AtaRegister::Device), 0x10);
  EXPECT_EQ(host.reg(AtaRegister::LbaMid), 0x14);
  EXPECT_EQ(host.reg(AtaRegister::LbaHigh), 0xEB);
  // DEVICE RESET completes without an interrupt; a driver has to poll for BSY to clear.
  EXPECT_FALSE(host.channel.interrupt().level());
}

TEST_F(CdromTest, DeviceResetEndsACommandThatIsStillBusy) {
  // Makes the read take a virtual second. The packet is sent by hand because packet() would wait
  // until the command is over.
  cd->timing().dataReady = 1'000'000;
  host.select(dev);
  host.channel.writeRegister(AtaRegister::LbaMid, 0x00);
  host.channel.writeRegister(AtaRegister::LbaHigh, 0x08);
  host.command(kCmdPacket);
  ASSERT_TRUE(host.waitNotBusy());
  auto cdb = read10(0, 1);
  cdb.resize(12);
  host.channel.writeData(cdb.data(), cdb.size());
  // 1000 of the 1,000,000 microseconds pass, so the reset arrives in the middle of the command.
  host.clock.advance(1000);
  ASSERT_TRUE(host.altStatus() & kStatusBsy);
  host.command(kCmdDeviceReset);
  ASSERT_TRUE(host.waitNotBusy());
  EXPECT_EQ(host.altStatus(), 0x00);
  EXPECT_EQ(host.reg(AtaRegister::LbaHigh), 0xEB);
  // Runs whatever is still scheduled; a step left over from the read would change the status
  // checked next.
  host.settle();  // the abandoned read never comes back
  EXPECT_EQ(host.altStatus(), 0x00);
}

TEST_F(CdromTest, SetFeaturesTransferModes) {
  struct Case {
    uint8_t mode;
    bool accepted;
  };
  // The upper five bits select the kind of mode and the lower three its number: 0x22 is multiword
  // DMA 2, 0x12 single word DMA 2, 0x0C PIO 4. Multiword DMA 3 (0x23) and Ultra DMA 2 (0x42) are
  // refused.
  for (auto c : {Case{0x22, true}, Case{0x12, true}, Case{0x0C, true}, Case{0x23, false},
                 Case{0x42, false}}) {
    host.select(dev);
    host.channel.writeRegister(AtaRegister::ErrorFeatures, kFeatureSetTransferMode);
    host.channel.writeRegister(AtaRegister::SectorCount, c.mode);
    host.command(kCmdSetFeatures);
    ASSERT_TRUE(host.waitNotBusy());
    EXPECT_EQ((host.status() & kStatusErr) == 0, c.accepted) << int(c.mode);
  }
  host.command(kCmdIdentifyPacketDevice);
  ASSERT_TRUE(host.waitNotBusy());
  auto id = host.readData(512);
  EXPECT_EQ(host.word(id, 64), 0x0003);
  // Supported modes are in the low byte and the selected one in the high byte. The two refused
  // requests came last and must not have changed the selection.
  EXPECT_EQ(host.word(id, 63), 0x0007);  // the last mode set was PIO 4: no DMA mode selected
  AtapiConfig noDma;
  noDma.dma = false;
  // Becomes device 0 beside the first drive, which stays at position 1; run() addresses the new
  // one from here on.
  attach(noDma, 0);
  auto r = run(read10(0, 1), 0xFFFE, {}, true);  // a DMA packet to a device without DMA
  // The drive aborts PACKET before asking for the packet, so packet() returns early. It has read
  // just Alternate Status by then, and the error is still there to check.
  EXPECT_FALSE(r.reachedStatus);
  EXPECT_EQ(host.status() & kStatusErr, kStatusErr);
  EXPECT_EQ(host.error(), kErrorAbrt);
}

TEST_F(CdromTest, ImageFileBacksTheDisc) {
  std::string path = ::testing::TempDir() + "/cdrom_image.iso";
  {
    // Written and closed in its own scope, so all bytes are flushed to the file before the store
    // opens it.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    auto img = discImage();
    std::fwrite(img.data(), 1, img.size(), f);
    std::fclose(f);
  }
  auto expected = discImage();
  cd->insertDisc(FileStore::open(path, true));
  run({scsi::kTestUnitReady});  // unit attention
  // Block 299 is the last one, so the read also shows that the file's full length is used. The
  // comparison is with a new image, as `disc` belongs to the drive's first store.
  auto r = run(read10(299, 1));
  ASSERT_EQ(r.data.size(), 2048u);
  EXPECT_EQ(0, std::memcmp(r.data.data(), expected.data() + 299 * 2048, 2048));
  std::remove(path.c_str());
}

}  // namespace
}  // namespace pellix::sim
