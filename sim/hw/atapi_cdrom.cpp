/*
 * Serves SCSI-style command packets from a store of 2048-byte blocks. Each packet passes a unit
 * attention check, then goes to a command that works without a disc, or through a medium check to
 * one that needs it. Block addresses are held against blocks(), which follows the shared pair
 * image_ and trayOpen_, so a change of disc or tray alters what later commands accept. READ and
 * READ CD commands validate first, then fetch through readBlocks() in a delayed callback and send
 * the blocks before a failure together with its sense data.
 */
#include "sim/hw/atapi_cdrom.h"

#include <algorithm>
#include <cstring>

namespace pellix::sim {

using namespace scsi;

namespace {

// READ CD (MMC-2 6.1.15): expected sector type (byte 1 bits 4:2) and the field flags (byte 9).
constexpr uint8_t kSectorTypeAny = 0;
constexpr uint8_t kSectorTypeMode1 = 2;
constexpr uint8_t kFieldSync = 0x80;
constexpr uint8_t kFieldHeaderShift = 5;  // bits 6:5: 01 header, 10 subheader, 11 both
constexpr uint8_t kFieldUserData = 0x10;
constexpr uint8_t kFieldEdcEcc = 0x08;
constexpr uint8_t kFieldC2Shift = 1;  // bits 2:1: 01 C2 error bits, 10 C2 and block error bits
// Field sizes of a mode-1 sector (ECMA-130): sync, header, user data, EDC + zero + ECC.
constexpr size_t kSyncBytes = 12;
constexpr size_t kHeaderBytes = 4;
constexpr size_t kEdcEccBytes = 288;
// One error bit for each byte of a raw sector: 12 + 4 + 2048 + 288 = 2352 bytes, and 2352 / 8 =
// 294.
constexpr size_t kC2Bytes = 294;
constexpr size_t kC2BlockBytes = 296;
// Sub-channel selection (byte 10 bits 2:0): raw P-W, formatted Q, corrected R-W.
constexpr size_t kSubRawBytes = 96;
constexpr size_t kSubQBytes = 16;
constexpr uint8_t kMode1 = 0x01;
// Logical block 0 is at 00:02:00 (150 frames of lead-in pregap).
constexpr uint32_t kPregapFrames = 150;
// READ TOC (MMC-2 6.1.31): formats, ADR/control of a data track, lead-out track number.
constexpr uint8_t kTocFormatted = 0x00;
constexpr uint8_t kTocSessionInfo = 0x01;
constexpr uint8_t kTocDataTrack = 0x14;  // ADR 1 (Q mode 1), control 4 (data track)
constexpr uint8_t kLeadOut = 0xAA;
// Medium type byte of the mode parameter header (MMC-2 5.5.2).
constexpr uint8_t kMediumCdRomData = 0x01;  // 120 mm CD-ROM data only
constexpr uint8_t kMediumNoDisc = 0x70;     // door closed, no disc
// SCAN address type (byte 9 bits 7:6).
constexpr uint8_t kScanLba = 0, kScanMsf = 1, kScanTrack = 2;

// Holds two decimal digits, so v must stay below 100: 74 becomes 0x74.
uint8_t bcd(uint32_t v) {
  return static_cast<uint8_t>((v / 10) << 4 | (v % 10));
}

uint32_t msfFrames(const uint8_t* msf) {
  return (uint32_t{msf[0]} * 60 + msf[1]) * 75 + msf[2];
}
// The subtraction is unsigned and wraps for addresses before 00:02:00, so callers compare
// msfFrames() with kPregapFrames before they use the result.
uint32_t msfToLba(const uint8_t* msf) {
  return msfFrames(msf) - kPregapFrames;
}

// Writes four bytes, the first zero, in plain binary; the sector header in readCd() needs BCD and
// converts them itself. Block 16 is frame 166, giving 0, 0, 2, 16.
void putMsf(uint8_t* out, uint32_t lba) {
  uint32_t frames = lba + kPregapFrames;
  out[0] = 0;
  out[1] = static_cast<uint8_t>(frames / (60 * 75));
  out[2] = static_cast<uint8_t>(frames / 75 % 60);
  out[3] = static_cast<uint8_t>(frames % 75);
}

}  // namespace

// The second byte of each page counts the bytes after it, so it must change with the list: 0x12
// means 18 more in a 20-byte page. Two-byte fields are big-endian, as in 0x10, 0x80 for 4224 kB/s.
AtapiCdrom::AtapiCdrom(AtapiConfig config, std::unique_ptr<BlockStore> image)
    : AtapiDevice(std::move(config)), image_(std::move(image)) {
  // Read error recovery parameters (MMC-2 5.5.7): error recovery byte, read retry count.
  addModePage({0x01, 0x0A, 0x00, 0x05, 0, 0, 0, 0, 0, 0, 0, 0},
              {0x01, 0x0A, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0});
  // CD audio control (MMC-2 5.5.4): Immed set, port 0 -> channel 0, port 1 -> channel 1, full
  // volume.
  addModePage({0x0E, 0x0E, 0x04, 0, 0, 0, 0, 0, 0x01, 0xFF, 0x02, 0xFF, 0, 0, 0, 0},
              {0x0E, 0x0E, 0x06, 0, 0, 0, 0, 0, 0x0F, 0xFF, 0x0F, 0xFF, 0, 0, 0, 0});
  // CD capabilities and mechanical status (MMC-2 5.5.10): reads CD-ROM, mode 2 and multisession
  // discs, audio play, lock and eject, tray loader; 24x (4224 kB/s), 256 volume levels, 128 KB
  // buffer.
  addModePage({0x2A, 0x12, 0x00, 0x00, 0x71, 0x03, 0x29, 0x03, 0x10, 0x80,
               0x01, 0x00, 0x00, 0x80, 0x10, 0x80, 0x00, 0x00, 0x00, 0x00},
              {});
}

// Takes ownership of the image and closes the tray, since an open tray would hide the new disc
// from mediumPresent().
void AtapiCdrom::insertDisc(std::unique_ptr<BlockStore> image) {
  image_ = std::move(image);
  trayOpen_ = false;
  raiseUnitAttention(kAscMediumChanged);
}

void AtapiCdrom::removeDisc() {
  image_.reset();
  raiseUnitAttention(kAscMediumChanged);
}

// A trailing partial block is not counted: an image of 5000 bytes has 2 blocks. The cap keeps the
// count within 32 bits.
uint32_t AtapiCdrom::blocks() const {
  return mediumPresent()
             ? static_cast<uint32_t>(std::min<uint64_t>(image_->size() / kBlockBytes, 0xFFFFFFFFu))
             : 0;
}

// An open tray hides the disc but keeps image_, so loading the tray again brings the same disc
// back.
bool AtapiCdrom::mediumPresent() const {
  return image_ && !trayOpen_ && !faults().noMedium;
}

uint8_t AtapiCdrom::mediumType() const {
  return mediumPresent() ? kMediumCdRomData : kMediumNoDisc;
}

void AtapiCdrom::loadEject(bool load) {
  // True only when the request changes the state: load with the tray open, or eject with it
  // closed. Repeating a request therefore raises no second unit attention.
  if (load == trayOpen_) {
    trayOpen_ = !load;
    if (load && image_) {
      raiseUnitAttention(kAscMediumChanged);
    }
  }
}

void AtapiCdrom::packet(const uint8_t* cdb) {
  uint8_t op = cdb[0];
  // This comes before any dispatch so that a pending medium change can be reported ahead of the
  // command; a false result ends the packet here.
  if (!unitAttentionCheck(op)) {
    return;
  }
  switch (op) {
    case kInquiry:
      inquiry(cdb);
      return;
    case kRequestSense:
      requestSense(cdb);
      return;
    case kModeSense10:
      modeSense10(cdb);
      return;
    case kModeSelect10:
      modeSelect10(cdb);
      return;
    case kPreventAllow:
      preventAllow(cdb);
      return;
    case kStartStopUnit:
      startStop(cdb);
      return;
    default:
      break;
  }
  // Only opcodes listed here reach the medium check. An unknown opcode is thus refused as invalid
  // even when the tray is empty, not reported as a missing disc.
  switch (op) {
    case kTestUnitReady:
    case kReadCapacity:
    case kRead10:
    case kRead12:
    case kReadCd:
    case kReadCdMsf:
    case kReadToc:
    case kSeek10:
    case kScan:
      if (!mediumCheck()) {
        return;
      }
      break;
    default:
      checkCondition(kIllegalRequest, kAscInvalidOpcode);
      return;
  }
  switch (op) {
    case kTestUnitReady:
      good();
      return;
    case kReadCapacity:
      readCapacity();
      return;
    case kRead10:
      read(be32(&cdb[2]), be16(&cdb[7]));
      return;
    case kRead12:
      read(be32(&cdb[2]), be32(&cdb[6]));
      return;
    case kReadCd:
      readCd(be32(&cdb[2]), be24(&cdb[6]), (cdb[1] >> 2) & 0x07, cdb[9], cdb[10] & 0x07);
      return;
    case kReadCdMsf: {
      uint32_t start = msfToLba(&cdb[3]);
      uint32_t end = msfToLba(&cdb[6]);
      // start and end may have wrapped above, but this test rejects such addresses before either
      // is used. The end is exclusive: 00:02:00 to 00:02:16 reads 16 blocks from block 0, and
      // equal addresses ask for none.
      if (msfFrames(&cdb[3]) < kPregapFrames || msfFrames(&cdb[6]) < msfFrames(&cdb[3])) {
        checkCondition(kIllegalRequest, kAscInvalidFieldInCdb);
        return;
      }
      readCd(start, end - start, (cdb[1] >> 2) & 0x07, cdb[9], cdb[10] & 0x07);
      return;
    }
    case kReadToc:
      readToc(cdb);
      return;
    case kSeek10:
      seek(be32(&cdb[2]));
      return;
    case kScan: {
      // The address type decides which bytes count: 2-5 for a block address, 3-5 for MSF, byte 5
      // alone for a track number. Track 1 is the only track and starts at block 0.
      uint8_t type = cdb[9] >> 6;
      uint64_t lba = 0;
      if (type == kScanLba) {
        lba = be32(&cdb[2]);
      } else if (type == kScanMsf && msfFrames(&cdb[3]) >= kPregapFrames) {
        lba = msfToLba(&cdb[3]);
      } else if (type == kScanTrack && cdb[5] == 1) {
        lba = 0;
      } else {
        checkCondition(kIllegalRequest, kAscInvalidFieldInCdb);
        return;
      }
      seek(lba);  // nothing plays: the scan ends where it starts
      return;
    }
    default:
      return;
  }
}

bool AtapiCdrom::rangeValid(uint64_t lba, uint64_t count) {
  // The 64-bit sum cannot wrap for the 32-bit values passed in. With 100 blocks, 2 from block 98
  // pass and 3 fail; a count of zero at block 100 also passes.
  if (lba + count > blocks()) {
    checkCondition(kIllegalRequest, kAscLbaOutOfRange);
    return false;
  }
  return true;
}

void AtapiCdrom::seek(uint64_t lba) {
  // Stricter than rangeValid(): the address just past the last block is refused, because a seek
  // needs an existing block.
  if (lba >= blocks()) {
    checkCondition(kIllegalRequest, kAscLbaOutOfRange);
    return;
  }
  good(timing().dataReady);
}

void AtapiCdrom::readCapacity() {
  std::vector<uint8_t> d(8);
  // The reply carries the address of the last block, not the number of blocks: a disc of 100
  // blocks reports 99.
  putBe32(&d[0], blocks() - 1);
  putBe32(&d[4], kBlockBytes);
  sendData(std::move(d));
}

// The caller sizes `out` for all `count` strides and checks the range beforehand. Bytes between
// the blocks are left as they were, which lets readCd() place other fields around the user data.
uint32_t AtapiCdrom::readBlocks(uint32_t lba, uint32_t count, std::vector<uint8_t>& out,
                                size_t stride, size_t at, Sense& failure) {
  uint32_t good = count;
  if (const BadBlockRange* bad = faults().badBlockIn(lba, count)) {
    // The maximum covers a bad range that begins before the request. For a read from block 10, a
    // range starting at 8 leaves 0 good blocks, and one starting at 12 leaves 2.
    good = static_cast<uint32_t>(std::max<uint64_t>(bad->first, lba) - lba);
    failure.key = kMediumError;
    failure.code =
        bad->kind == BadBlockRange::Kind::Uncorrectable ? kAscUnrecoveredRead : kAscRecordNotFound;
    failure.infoValid = true;
    failure.information = lba + good;
  }
  for (uint32_t i = 0; i < good; ++i) {
    if (!image_->read(uint64_t{lba + i} * kBlockBytes, out.data() + i * stride + at, kBlockBytes)) {
      // A store failure comes at an earlier block than any configured bad one, so it replaces the
      // sense data prepared above.
      failure = Sense{};
      failure.key = kMediumError;
      failure.code = kAscUnrecoveredRead;
      failure.infoValid = true;
      failure.information = lba + i;
      return i;
    }
  }
  return good;
}

void AtapiCdrom::read(uint32_t lba, uint32_t count) {
  if (!rangeValid(lba, count)) {
    return;
  }
  // Tested after the range, so a zero-length read beyond the end of the disc still fails.
  if (count == 0) {
    good();
    return;
  }
  busyThen(timing().dataReady, [this, lba, count] {
    std::vector<uint8_t> data(size_t{count} * kBlockBytes);
    Sense failure;
    uint32_t done = readBlocks(lba, count, data, kBlockBytes, 0, failure);
    // Cuts the buffer at the first failing block, so the host gets no filler for blocks that were
    // not read.
    data.resize(size_t{done} * kBlockBytes);
    sendData(std::move(data), SIZE_MAX, failure);
  });
}

void AtapiCdrom::readCd(uint32_t lba, uint32_t count, uint8_t sectorType, uint8_t fields,
                        uint8_t sub) {
  if (sectorType != kSectorTypeAny && sectorType != kSectorTypeMode1) {
    checkCondition(kIllegalRequest, kAscIllegalModeForTrack);  // the disc holds mode-1 data only
    return;
  }
  if (!rangeValid(lba, count)) {
    return;
  }
  // Layout of one returned sector; the subheader of a mode-1 sector is empty.
  uint8_t headers = (fields >> kFieldHeaderShift) & 0x03;
  uint8_t c2 = (fields >> kFieldC2Shift) & 0x03;
  size_t sync = (fields & kFieldSync) ? kSyncBytes : 0;
  // Bit 0 is set in both codes that include the header, 01 and 11. Fields 0xF8 select sync,
  // header, user data and EDC/ECC, for a stride of 2352 bytes.
  size_t header = (headers & 0x01) ? kHeaderBytes : 0;
  size_t user = (fields & kFieldUserData) ? kBlockBytes : 0;
  size_t edc = (fields & kFieldEdcEcc) ? kEdcEccBytes : 0;
  size_t c2Bytes = c2 == 1 ? kC2Bytes : c2 == 2 ? kC2BlockBytes : 0;
  size_t subBytes = sub == 1 || sub == 4 ? kSubRawBytes : sub == 2 ? kSubQBytes : 0;
  if (c2 == 3 || (sub != 0 && sub != 1 && sub != 2 && sub != 4)) {
    checkCondition(kIllegalRequest, kAscInvalidFieldInCdb);
    return;
  }
  size_t stride = sync + header + user + edc + c2Bytes + subBytes;
  // A zero stride arises when nothing with a size is selected, for example fields 0x40, subheader
  // only, with no sub-channel.
  if (count == 0 || stride == 0) {
    good();
    return;
  }
  busyThen(timing().dataReady, [=, this] {
    // The zero fill matters: EDC/ECC, C2 and sub-channel bytes are not written later and go out as
    // zeros.
    std::vector<uint8_t> data(size_t{count} * stride, 0);
    Sense failure;
    uint32_t done = count;
    // Without user data the store is not touched, so configured bad blocks do not fail a request
    // for headers alone.
    if (user) {
      done = readBlocks(lba, count, data, stride, sync + header, failure);
    }
    for (uint32_t i = 0; i < done; ++i) {
      uint8_t* s = data.data() + i * stride;
      if (sync) {
        std::memset(s + 1, 0xFF, 10);  // 00 FF x 10 00
      }
      if (header) {
        uint8_t msf[4];
        // Block 16 gets the header 00 02 16 01 in hex: minute, second and frame in BCD, then the
        // mode.
        putMsf(msf, lba + i);
        uint8_t* h = s + sync;
        h[0] = bcd(msf[1]);
        h[1] = bcd(msf[2]);
        h[2] = bcd(msf[3]);
        h[3] = kMode1;
      }
    }
    data.resize(size_t{done} * stride);
    sendData(std::move(data), SIZE_MAX, failure);
  });
}

void AtapiCdrom::readToc(const uint8_t* cdb) {
  bool msf = (cdb[1] & 0x02) != 0;
  uint8_t format = cdb[2] & 0x0F;
  if (format == 0) {
    format = cdb[9] >> 6;  // the older place of the format field
  }
  uint8_t track = cdb[6];
  size_t allocation = be16(&cdb[7]);
  std::vector<uint8_t> d(4, 0);
  auto descriptor = [&](uint8_t number, uint32_t lba) {
    uint8_t e[8] = {0, kTocDataTrack, number, 0, 0, 0, 0, 0};
    if (msf) {
      putMsf(&e[4], lba);
    } else {
      putBe32(&e[4], lba);
    }
    d.insert(d.end(), e, e + 8);
  };
  if (format == kTocFormatted) {
    // Track 0 and track 1 both list the whole disc, and 0xAA lists the lead-out alone; other
    // numbers name no track here.
    if (track > 1 && track != kLeadOut) {
      checkCondition(kIllegalRequest, kAscInvalidFieldInCdb);
      return;
    }
    if (track <= 1) {
      descriptor(1, 0);
    }
    // The lead-out starts at the first address after the data, which equals the block count.
    descriptor(kLeadOut, blocks());
  } else if (format == kTocSessionInfo) {
    descriptor(1, 0);  // first track of the last session
  } else {
    checkCondition(kIllegalRequest, kAscInvalidFieldInCdb);
    return;
  }
  // The length leaves out its own two bytes: a 4-byte header and two 8-byte descriptors make 20,
  // reported as 18. It describes the full table, whatever allocation length the host gave.
  putBe16(&d[0], static_cast<uint32_t>(d.size() - 2));
  d[2] = 1;  // first track (session)
  d[3] = 1;  // last track (session)
  sendData(std::move(d), allocation);
}

}  // namespace pellix::sim
