// Error and sense mapping of every build: the Error register of a disk that ends a command with a
// chosen value, mapped for a removable or fixed ATA disk and for an ATAPI device (SRB status,
// SCSI status, the sense bytes written and those left alone); and the two MODE SENSE reply
// conversions on replies placed in the adapter's scratch buffer, with the builds' differences.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/scsi_codes.h"
#include "tests/core/driver_machine.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

constexpr uint8_t kFailedCommand = 0xE5;  // CHECK POWER MODE: the command the disk fails
constexpr UCHAR kSenseFiller = 0xCC;      // sense buffer filler

class SenseMapping : public ::testing::Test {
 protected:
  SenseMapping() : a(m.Start()) {
    disk = m.AttachDisk(0);
    m.Settle();
  }

  // The disk ends a command with `error` in its Error register; the mapping then runs for a
  // request with `opcode` and a sense buffer of `senseLength` bytes (0: none).
  UCHAR Map(uint8_t error, UCHAR opcode, ULONG senseLength) {
    disk->faults().commandErrors = {{kFailedCommand, error}};
    sim::PortDriver::Scope active(m.port);
    m.machine.io().write8(M::CommandPort(), kFailedCommand);
    m.machine.clock().advance(10000);
    sense.assign(18, kSenseFiller);
    srb = SCSI_REQUEST_BLOCK{};
    srb.Cdb[0] = opcode;
    srb.SenseInfoBuffer = senseLength != 0 ? sense.data() : nullptr;
    srb.SenseInfoBufferLength = static_cast<UCHAR>(senseLength);
    srb.ScsiStatus = 0xEE;
    return MapDeviceError(a, &srb);
  }

  using M = DriverMachine;
  DriverMachine m;
  AdapterExtension& a;
  sim::AtaDisk* disk = nullptr;
  SCSI_REQUEST_BLOCK srb{};
  std::vector<UCHAR> sense;
};

struct AtaErrorCase {
  uint8_t error;
  bool removable;
  UCHAR opcode;
  UCHAR status;
  UCHAR scsiStatus;
  int key;  // -1: no sense data written
  UCHAR asc;
};

PELLIX_BUILD_TEST_F(SenseMapping, AtaDiskErrorsFollowTheTable) {
  constexpr UCHAR kSensed = SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID;
  constexpr UCHAR kCheck = SCSISTAT_CHECK_CONDITION;
  constexpr UCHAR kGood = SCSISTAT_GOOD;
  constexpr UCHAR kRead = SCSIOP_READ;
  constexpr UCHAR kTur = SCSIOP_TEST_UNIT_READY;
  const AtaErrorCase cases[] = {
      {0x01, true, kRead, SRB_STATUS_INVALID_REQUEST, kGood, -1, 0},
      {0x01, false, kRead, SRB_STATUS_INVALID_REQUEST, kGood, -1, 0},
      {0x02, true, kRead, kSensed, kCheck, 2, 0x3A},
      {0x02, false, kRead, SRB_STATUS_ERROR, kGood, -1, 0},
      {0x04, true, kRead, SRB_STATUS_ABORTED, kGood, -1, 0},
      {0x04, false, kRead, SRB_STATUS_ABORTED, kGood, -1, 0},
      {0x08, true, kRead, kSensed, kCheck, 2, 0x28},
      {0x08, false, kRead, SRB_STATUS_ERROR, kGood, -1, 0},
      {0x20, true, kTur, kSensed, kCheck, 2, 0x28},
      {0x20, false, kTur, SRB_STATUS_ERROR, kGood, -1, 0},
      {0x10, true, kRead, kSensed, kCheck, 3, 0x00},
      {0x10, false, kRead, kSensed, kCheck, 3, 0x00},
      {0x80, false, kRead, kSensed, kCheck, 3, 0x00},
      // Write protected, as GET MEDIA STATUS reports it for TEST UNIT READY.
      {0x40, true, kTur, kSensed, kCheck, 7, 0x00},
      {0x40, true, kRead, kSensed, kCheck, 3, 0x00},
      {0x40, false, kTur, kSensed, kCheck, 3, 0x00},
      // Several bits, or none: the last row.
      {0x44, true, kRead, SRB_STATUS_ERROR, kGood, -1, 0},
      {0x03, false, kRead, SRB_STATUS_ERROR, kGood, -1, 0},
      {0x00, true, kRead, SRB_STATUS_ERROR, kGood, -1, 0},
  };
  for (const AtaErrorCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "error " << std::hex << int{c.error} << " removable "
                                    << c.removable << " opcode " << int{c.opcode});
    a.DeviceIdentify[0][0] = c.removable ? 0x0080 : 0x0040;
    EXPECT_EQ(Map(c.error, c.opcode, 18), c.status);
    EXPECT_EQ(srb.ScsiStatus, c.scsiStatus);
    std::vector<UCHAR> expected(18, kSenseFiller);
    if (c.key >= 0) {
      expected[0] = 0xF0;
      expected[2] = static_cast<UCHAR>((kSenseFiller & 0xF0) | c.key);
      expected[7] = 0x0B;
      expected[12] = c.asc;
      expected[13] = 0x00;
    }
    EXPECT_EQ(sense, expected);
  }
}

PELLIX_BUILD_TEST_F(SenseMapping, WithoutRoomForSenseDataOnlyTheStatusesAreSet) {
  a.DeviceIdentify[0][0] = 0x0080;  // removable
  for (ULONG length : {0u, 13u}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(Map(0x20, SCSIOP_READ, length), SRB_STATUS_ERROR);
    EXPECT_EQ(srb.ScsiStatus, SCSISTAT_CHECK_CONDITION);
    EXPECT_EQ(sense, std::vector<UCHAR>(18, kSenseFiller));
  }
  // A buffer of exactly 14 bytes takes the sense data.
  EXPECT_EQ(Map(0x20, SCSIOP_READ, 14), SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID);
  EXPECT_EQ(sense[13], 0x00);
  EXPECT_EQ(sense[14], kSenseFiller);
}

PELLIX_BUILD_TEST_F(SenseMapping, AtapiErrorsGiveTheStatusOfTheSenseKeyAndNoSenseData) {
  struct Case {
    uint8_t error;
    UCHAR status;
    UCHAR scsiStatus;
  };
  const Case cases[] = {
      {0x29, SRB_STATUS_ERROR, SCSISTAT_CHECK_CONDITION},  // key 2, with ABRT and ILI bits
      {0x18, SRB_STATUS_SUCCESS, SCSISTAT_GOOD},           // key 1: recovered
      {0xB0, SRB_STATUS_ERROR, SCSISTAT_GOOD},             // key 11
      {0x04, SRB_STATUS_ERROR, SCSISTAT_CHECK_CONDITION},  // key 0
      {0x80, SRB_STATUS_ERROR, SCSISTAT_CHECK_CONDITION},  // key 8
      {0x90, SRB_STATUS_ERROR, SCSISTAT_GOOD},             // key 9
  };
  a.DeviceIsAtapi[0] = 1;
  a.DeviceIdentify[0][0] = 0x85C0;
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.error});
    EXPECT_EQ(Map(c.error, SCSIOP_READ, 18), c.status);
    EXPECT_EQ(srb.ScsiStatus, c.scsiStatus);
    EXPECT_EQ(sense, std::vector<UCHAR>(18, kSenseFiller));
  }
}

// ---- MODE SENSE conversions --------------------------------------------------------------------

class ModeSenseReply : public ::testing::Test {
 protected:
  ModeSenseReply() : a(m.Start()) {
    a.DeviceIsAtapi[1] = 1;
    a.DeviceIdentify[1][0] = 0x85C0;  // CD-ROM, removable
    const UCHAR length[4] = {0x00, 0x00, 0x08, 0x00};
    std::copy(std::begin(length), std::end(length), a.BlockLengthBE[1]);
  }

  // A MODE SENSE(10) reply: the 8-byte header (mode data length, medium type 0x70) and `page`.
  void PlaceReply(const std::vector<UCHAR>& page) {
    const size_t n = 8 + page.size();
    UCHAR header[8] = {
        static_cast<UCHAR>((n - 2) >> 8), static_cast<UCHAR>(n - 2), 0x70, 0, 0, 0, 0, 0};
    std::copy(std::begin(header), std::end(header), a.ScratchBuffer);
    std::copy(page.begin(), page.end(), a.ScratchBuffer + 8);
  }

  void Request(UCHAR opcode, ULONG length, UCHAR byte1, UCHAR cdbLength) {
    out.assign(length + 8, kSenseFiller);
    srb = SCSI_REQUEST_BLOCK{};
    srb.TargetId = 1;
    srb.Cdb[0] = opcode;
    srb.Cdb[1] = byte1;
    srb.CdbLength = cdbLength;
    srb.DataBuffer = out.data();
    srb.DataTransferLength = length;
  }

  static std::vector<UCHAR> CapabilitiesPage() {
    std::vector<UCHAR> page(20);
    page[0] = 0x2A;
    page[1] = 18;
    for (size_t i = 2; i < page.size(); ++i) {
      page[i] = static_cast<UCHAR>(0x40 + i);
    }
    return page;
  }
  static std::vector<UCHAR> LongRecoveryPage() {
    return {0x01, 0x0A, 0x20, 0x05, 0, 0, 0, 0, 0x05, 0, 0, 0};
  }

  std::vector<UCHAR> Out(size_t n) const { return {out.begin(), out.begin() + n}; }

  DriverMachine m;
  AdapterExtension& a;
  SCSI_REQUEST_BLOCK srb{};
  std::vector<UCHAR> out;
};

PELLIX_BUILD_TEST_F(ModeSenseReply, SixByteFormGetsTheBlockDescriptor) {
  sim::PortDriver::Scope active(m.port);
  const std::vector<UCHAR> page = CapabilitiesPage();
  PlaceReply(page);
  Request(SCSIOP_MODE_SENSE, 255, 0x00, 6);
  a.WordsLeft = 100;
  const LONG e = ConvertModeSense6Reply(a, &srb, 28);
  std::vector<UCHAR> expected = {
      static_cast<UCHAR>(26 + 4), 0x70, 0x00, 0x08, 0, 0, 0, 0, 0x00, 0x00, 0x08, 0x00};
  expected.insert(expected.end(), page.begin(), page.end());
  EXPECT_EQ(Out(32), expected);
  EXPECT_EQ(out[32], kSenseFiller);
  EXPECT_EQ(e, -2);  // the reply grew by 4 bytes
  EXPECT_EQ(a.WordsLeft, 100u);
}

PELLIX_BUILD_TEST_F(ModeSenseReply, SixByteFormWithDbdDependsOnTheBuild) {
  sim::PortDriver::Scope active(m.port);
  const std::vector<UCHAR> page = CapabilitiesPage();
  PlaceReply(page);
  Request(SCSIOP_MODE_SENSE, 255, 0x08, 6);
  const LONG e = ConvertModeSense6Reply(a, &srb, 28);
  std::vector<UCHAR> expected;
  if constexpr (kHostNt && kCardBus) {
    // DBD honoured: no descriptor, 24 bytes.
    expected = {30, 0x70, 0x00, 0x00};
    EXPECT_EQ(e, 2);  // the reply shrank by 4 bytes
  } else {
    expected = {30, 0x70, 0x00, 0x08, 0, 0, 0, 0, 0x00, 0x00, 0x08, 0x00};
    EXPECT_EQ(e, -2);
  }
  expected.insert(expected.end(), page.begin(), page.end());
  EXPECT_EQ(Out(expected.size()), expected);
  EXPECT_EQ(out[expected.size()], kSenseFiller);
}

PELLIX_BUILD_TEST_F(ModeSenseReply, ACallersShortBufferTakesThePrefixAndEndsTheTransfer) {
  sim::PortDriver::Scope active(m.port);
  PlaceReply(CapabilitiesPage());
  Request(SCSIOP_MODE_SENSE, 16, 0x00, 6);
  a.WordsLeft = 5;
  EXPECT_EQ(ConvertModeSense6Reply(a, &srb, 28), 0);
  EXPECT_EQ(a.WordsLeft, 0u);
  EXPECT_EQ(out[3], 0x08);
  EXPECT_EQ(out[15], 0x43);  // page byte 3
  EXPECT_EQ(out[16], kSenseFiller);
}

PELLIX_BUILD_TEST_F(ModeSenseReply, HeaderOnlyRepliesAreCopiedAsTheyAre) {
  sim::PortDriver::Scope active(m.port);
  PlaceReply({});
  Request(SCSIOP_MODE_SENSE10, 64, 0x00, 10);
  EXPECT_EQ(AdjustModeSense10Reply(a, &srb, 8), 0);
  EXPECT_EQ(Out(8), (std::vector<UCHAR>{0x00, 0x06, 0x70, 0, 0, 0, 0, 0}));
  EXPECT_EQ(out[8], kSenseFiller);
}

PELLIX_BUILD_TEST_F(ModeSenseReply, TenByteFormCutsTheLongRecoveryPageAndAddsTheDescriptor) {
  sim::PortDriver::Scope active(m.port);
  PlaceReply(LongRecoveryPage());  // n = 20, mode data length 18
  Request(SCSIOP_MODE_SENSE10, 64, 0x00, 10);
  const LONG e = AdjustModeSense10Reply(a, &srb, 20);
  const std::vector<UCHAR> expected = {0x00, 18 - 4 + 8, 0x70, 0,    0, 0, 0,    0x08,
                                       0,    0,          0,    0,    0, 0, 0x08, 0x00,
                                       0x01, 0x06,       0x20, 0x05, 0, 0, 0,    0};
  EXPECT_EQ(Out(24), expected);
  EXPECT_EQ(out[24], kSenseFiller);
  EXPECT_EQ(e, 2);  // 8 bytes of descriptor, 4 page bytes fewer
  EXPECT_EQ(a.PdQuirk[1], 1);
}

PELLIX_BUILD_TEST_F(ModeSenseReply, TenByteFormOfATwelveByteCdbGetsNoDescriptor) {
  sim::PortDriver::Scope active(m.port);
  const std::vector<UCHAR> page = CapabilitiesPage();
  PlaceReply(page);
  Request(SCSIOP_MODE_SENSE10, 64, 0x00, 12);
  EXPECT_EQ(AdjustModeSense10Reply(a, &srb, 28), 0);
  std::vector<UCHAR> expected = {0x00, 26, 0x70, 0, 0, 0, 0, 0};
  expected.insert(expected.end(), page.begin(), page.end());
  EXPECT_EQ(Out(28), expected);
  EXPECT_EQ(out[28], kSenseFiller);
  EXPECT_EQ(a.PdQuirk[1], 0);
}

PELLIX_BUILD_TEST_F(ModeSenseReply, DriveWithMmcInquiryDataKeepsThePdQuirkClear) {
  sim::PortDriver::Scope active(m.port);
  // INQUIRY byte 3 of 0x32 as the build's INQUIRY fix-up keeps it.
  SetInquiryFormat(a, 1, kHostNt ? 0x02 : 0x32);
  PlaceReply(LongRecoveryPage());
  Request(SCSIOP_MODE_SENSE, 64, 0x00, 6);
  ConvertModeSense6Reply(a, &srb, 20);
  EXPECT_EQ(out[12 + 1], 0x06);  // the page is cut in every build
  // The Windows NT builds keep only the low nibble, and the Windows 9x 16-bit build sets the
  // flag without looking: only the Windows 9x CardBus build sees the MMC drive.
  EXPECT_EQ(a.PdQuirk[1], (kHostW9x && kCardBus) ? 0 : 1);
}

PELLIX_BUILD_TEST_F(ModeSenseReply, AReplyFillingTheScratchBufferIsCutNotWrittenPastIt) {
  sim::PortDriver::Scope active(m.port);
  std::vector<UCHAR> page(504, 0x77);
  page[0] = 0x2A;
  PlaceReply(page);
  Request(SCSIOP_MODE_SENSE10, 1024, 0x00, 10);
  AdjustModeSense10Reply(a, &srb, 512);
  // 512 bytes in all: the header, the descriptor and the first 496 page bytes.
  EXPECT_EQ(out[16], 0x2A);
  EXPECT_EQ(out[511], 0x77);
  EXPECT_EQ(out[512], kSenseFiller);
}

}  // namespace
}  // namespace pellix::PELLIX_BUILD_NAMESPACE
