// The ATAPI tape model: fixed blocks and filemarks, positioning with DSC held clear, and the
// filemark and end-of-data sense.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sim/hw/atapi_tape.h"
#include "tests/sim/hw/ata_host.h"

namespace pellix::sim {
namespace {

using namespace ata;
using testing::AtaHost;

// Drives the tape model through an emulated host and checks its status, error register, sense
// bytes and position. The fixture attaches one small tape; record() lays down a known layout and
// rewinds, and most tests start from it. Commands are built as CDBs, go through run(), and a
// failure is then examined with senseBytes(). Motion commands return before the tape has stopped,
// so tests call waitForDsc() where the motion must be over. Test data comes from a pattern that
// shifts by 17 per block, so neighbouring blocks differ and a misplaced one shows up.
std::vector<uint8_t> blocks(uint32_t n, uint8_t seed) {
  std::vector<uint8_t> v(size_t{n} * 512);
  for (size_t i = 0; i < v.size(); ++i) {
    v[i] = static_cast<uint8_t>(seed + i / 512 * 17 + i);
  }
  return v;
}

// The count is 24 bits, high byte first, so a negative count is passed in two's complement. Its
// low byte lands in CDB byte 4, which is also where START STOP UNIT has its load bit.
std::vector<uint8_t> cdb6(uint8_t op, uint8_t byte1, uint32_t count) {
  return {op,
          byte1,
          static_cast<uint8_t>(count >> 16),
          static_cast<uint8_t>(count >> 8),
          static_cast<uint8_t>(count),
          0};
}

class TapeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AtapiTapeConfig config;
    config.capacityBlocks = 20;
    config.positioning = 50'000;
    auto t = std::make_unique<AtapiTape>(config);
    // Taken before the move: the channel owns the tape afterwards, and this pointer only observes
    // it.
    tape = t.get();
    host.channel.attach(0, std::move(t));
    ASSERT_TRUE(host.waitNotBusy());
  }
  AtaHost::PacketResult run(std::vector<uint8_t> cdb, const std::vector<uint8_t>& out = {}) {
    return host.packet(0, cdb, 0xFFFE, out);
  }
  std::vector<uint8_t> senseBytes() {
    auto r = run(cdb6(scsi::kRequestSense, 0, 18));
    // Keeps the indexing in the tests within bounds if the reply is short; missing bytes then read
    // as zero.
    r.data.resize(18);
    return r.data;
  }
  void waitForDsc() {
    // Gives up after 100 steps of 10'000, twenty times the configured positioning time.
    for (int i = 0; i < 100 && !(host.altStatus() & kStatusDsc); ++i) {
      host.clock.advance(10'000);
    }
    ASSERT_TRUE(host.altStatus() & kStatusDsc);
  }
  // Writes: 3 blocks, filemark, 2 blocks; then rewinds.
  void record() {
    // Filemarks take a position too: blocks at 0 to 2, the filemark at 3, blocks at 4 and 5, end
    // of data at 6.
    ASSERT_EQ(run(cdb6(scsi::kWrite6, 1, 3), blocks(3, 1)).status & kStatusErr, 0);
    ASSERT_EQ(run(cdb6(scsi::kWriteFilemarks, 0, 1)).status & kStatusErr, 0);
    waitForDsc();
    ASSERT_EQ(run(cdb6(scsi::kWrite6, 1, 2), blocks(2, 9)).status & kStatusErr, 0);
    ASSERT_EQ(run(cdb6(scsi::kRewind, 0, 0)).status & kStatusErr, 0);
    waitForDsc();
  }

  AtaHost host;
  AtapiTape* tape = nullptr;
};

TEST_F(TapeTest, IdentifiesAsASequentialAccessPacketDevice) {
  EXPECT_EQ(host.reg(AtaRegister::LbaHigh), 0xEB);
  host.command(kCmdIdentifyPacketDevice);
  ASSERT_TRUE(host.waitNotBusy());
  auto id = host.readData(512);
  // Bits 12:8 of word 0 hold the device type.
  EXPECT_EQ(host.word(id, 0) >> 8 & 0x1F, scsi::kTypeSequentialAccess);
  auto inq = run(cdb6(scsi::kInquiry, 0, 36));
  ASSERT_EQ(inq.data.size(), 36u);
  EXPECT_EQ(inq.data[0], scsi::kTypeSequentialAccess);
}

TEST_F(TapeTest, PositioningCommandsCompleteAtOnceAndHoldDscClear) {
  record();
  for (auto cdb : {cdb6(scsi::kRewind, 0, 0), cdb6(scsi::kSpace, 1, 1),
                   cdb6(scsi::kWriteFilemarks, 0, 0), cdb6(scsi::kStartStopUnit, 0, 1),
                   std::vector<uint8_t>{scsi::kSeek10, 0, 0, 0, 0, 0, 2, 0, 0, 0}}) {
    auto r = run(cdb);
    ASSERT_TRUE(r.reachedStatus) << int(cdb[0]);
    EXPECT_EQ(r.status, kStatusDrdy) << int(cdb[0]);  // status now, DSC clear
    // 49'000 is just short of the configured 50'000; the next 1'000 reaches it exactly, pinning
    // the moment DSC returns.
    host.clock.advance(49'000);
    EXPECT_EQ(host.altStatus(), kStatusDrdy);
    host.clock.advance(1'000);
    EXPECT_EQ(host.altStatus(), kStatusDrdy | kStatusDsc) << int(cdb[0]);
  }
}

TEST_F(TapeTest, ACommandSentWhilePositioningWaitsBusy) {
  record();
  run(cdb6(scsi::kSpace, 3, 0));  // to end of data
  // Sent without waitForDsc() on purpose, while the move to end of data is still under way.
  auto r = run(std::vector<uint8_t>{scsi::kReadPosition, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(r.reachedStatus);
  EXPECT_GE(host.clock.now(), 50'000u);  // answered only after the tape stopped
  ASSERT_EQ(r.data.size(), 20u);
  EXPECT_EQ(be32(&r.data[4]), 6u);
}

TEST_F(TapeTest, ReadStopsAfterAFilemarkAndAtTheEndOfData) {
  record();
  // Five blocks asked, three delivered before the filemark: residue 2. The filemark itself is
  // consumed, leaving position 4.
  auto r = run(cdb6(scsi::kRead6, 1, 5));
  ASSERT_TRUE(r.reachedStatus);
  EXPECT_EQ(r.data, blocks(3, 1));
  EXPECT_EQ(r.status & kStatusErr, kStatusErr);
  // The sense key is in the upper four bits of the Error register. ERR is set here although the
  // key is zero.
  EXPECT_EQ(r.error >> 4, scsi::kNoSense);
  auto s = senseBytes();
  EXPECT_EQ(s[2], 0x80);       // FILEMARK, no sense key
  EXPECT_EQ(s[0], 0xF0);       // information valid
  EXPECT_EQ(be32(&s[3]), 2u);  // residue
  EXPECT_EQ(tape->position(), 4u);

  r = run(cdb6(scsi::kRead6, 1, 4));
  EXPECT_EQ(r.data, blocks(2, 9));
  EXPECT_EQ(r.error >> 4, scsi::kBlankCheck);
  s = senseBytes();
  EXPECT_EQ(s[12], 0x00);
  EXPECT_EQ(s[13], 0x05);  // end of data
  EXPECT_EQ(be32(&s[3]), 2u);
}

TEST_F(TapeTest, SpaceAndLocateMoveOverBlocksAndFilemarks) {
  record();
  struct Case {
    std::vector<uint8_t> cdb;
    uint64_t position;
    uint8_t key;
    bool filemark;
  };
  // The order matters, as each case starts where the previous one stopped. The last count is -16:
  // from 6 it passes blocks 5 and 4, then stops at 3, in front of the filemark.
  const Case cases[] = {
      {cdb6(scsi::kSpace, 0, 2), 2, scsi::kNoSense, false},
      {cdb6(scsi::kSpace, 0, 3), 4, scsi::kNoSense, true},         // stops after the filemark
      {cdb6(scsi::kSpace, 0, 0xFFFFFF), 3, scsi::kNoSense, true},  // back: before it
      {cdb6(scsi::kSpace, 1, 1), 4, scsi::kNoSense, false},
      {cdb6(scsi::kSpace, 1, 1), 6, scsi::kBlankCheck, false},
      {cdb6(scsi::kSpace, 3, 0), 6, scsi::kNoSense, false},
      {{scsi::kSeek10, 0, 0, 0, 0, 0, 1, 0, 0, 0}, 1, scsi::kNoSense, false},
      {{scsi::kSeek10, 0, 0, 0, 0, 0, 9, 0, 0, 0}, 6, scsi::kBlankCheck, false},
      {cdb6(scsi::kSpace, 0, 0xFFFFF0), 3, scsi::kNoSense, true},
  };
  for (const auto& c : cases) {
    auto r = run(c.cdb);
    ASSERT_TRUE(r.reachedStatus);
    waitForDsc();
    EXPECT_EQ(tape->position(), c.position) << int(c.cdb[0]) << " " << int(c.cdb[4]);
    EXPECT_EQ(r.error >> 4, c.key);
    if (c.key != scsi::kNoSense || c.filemark) {
      EXPECT_EQ(senseBytes()[2] & 0x80, c.filemark ? 0x80 : 0);
    }
  }
}

TEST_F(TapeTest, WritingPastTheCapacityReportsVolumeOverflow) {
  // 25 blocks against a capacity of 20: 20 are kept and 5 remain as residue.
  auto r = run(cdb6(scsi::kWrite6, 1, 25), blocks(25, 3));
  ASSERT_TRUE(r.reachedStatus);
  EXPECT_EQ(r.error >> 4, scsi::kVolumeOverflow);
  EXPECT_EQ(r.error & kErrorEom, kErrorEom);
  EXPECT_EQ(tape->objects().size(), 20u);
  auto s = senseBytes();
  EXPECT_EQ(s[2] & 0x40, 0x40);  // EOM
  EXPECT_EQ(be32(&s[3]), 5u);
}

TEST_F(TapeTest, EraseAndUnloadedMedium) {
  record();
  run(cdb6(scsi::kSpace, 0, 1));
  waitForDsc();
  // Erases from position 1 onwards, so just the first block survives.
  run(cdb6(scsi::kErase, 1, 0));
  waitForDsc();
  EXPECT_EQ(tape->objects().size(), 1u);
  run(cdb6(scsi::kStartStopUnit, 0, 0));  // unload
  waitForDsc();
  EXPECT_EQ(run(cdb6(scsi::kTestUnitReady, 0, 0)).error >> 4, scsi::kNotReady);
  EXPECT_EQ(run(cdb6(scsi::kRead6, 1, 1)).error >> 4, scsi::kNotReady);
  run(cdb6(scsi::kStartStopUnit, 0, 1));
  waitForDsc();
  // Shows the reloaded tape is ready, so the rejection below comes from the CDB and not from a
  // missing medium.
  EXPECT_EQ(run(cdb6(scsi::kTestUnitReady, 0, 0)).status & kStatusErr, 0);
  // Variable-length transfers are not supported.
  EXPECT_EQ(run(cdb6(scsi::kRead6, 0, 512)).error >> 4, scsi::kIllegalRequest);
}

}  // namespace
}  // namespace pellix::sim
