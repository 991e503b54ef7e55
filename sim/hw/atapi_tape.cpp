/*
 * Simulates a fixed-block tape drive whose recording is the sequence objects_, where each entry is
 * a data block or a filemark and position_ is the index of the next one. packet() passes commands
 * to run(), which checks for a unit attention and, where a tape is needed, for the medium.
 * Commands that wind the tape end in move(), which reports status at once but leaves moving_ set
 * until a scheduled event. A packet arriving in the meantime waits in deferred_ and is run by that
 * event. Recording new data cuts objects_ at position_ first, so whatever lay beyond is lost.
 */
#include "sim/hw/atapi_tape.h"

#include <algorithm>

namespace pellix::sim {

using namespace scsi;

namespace {

constexpr uint8_t kFixed = 0x01;  // READ(6)/WRITE(6) byte 1: counts are in fixed blocks
// SPACE codes (SSC 5.3.14).
constexpr uint8_t kSpaceBlocks = 0, kSpaceFilemarks = 1, kSpaceEndOfData = 3;
// LOAD UNLOAD byte 4 (SSC 5.3.4).
constexpr uint8_t kLoad = 0x01;
// READ POSITION short form (SSC 5.3.8): beginning / end of partition flags.
constexpr uint8_t kPositionBop = 0x80;
constexpr uint8_t kPositionEop = 0x40;
constexpr size_t kPositionBytes = 20;

// Extends the sign of a 24-bit count: FF FF FE becomes 0xFFFFFFFE, which is -2, while 00 00 02
// stays 2.
int32_t signed24(const uint8_t* p) {
  uint32_t v = be24(p);
  return static_cast<int32_t>(v & 0x800000 ? v | 0xFF000000u : v);
}

}  // namespace

AtapiTape::AtapiTape(AtapiTapeConfig config) : AtapiDevice(config.atapi), tape_(config) {
  // Capabilities page of an ATAPI tape drive: lock, eject, block length field (bit 2 = 512,
  // bit 3 = 1024 bytes), 128 KB buffer.
  uint8_t lengths = tape_.blockBytes == 512 ? 0x04 : tape_.blockBytes == 1024 ? 0x08 : 0x00;
  // The second byte, 0x12, announces 18 more bytes, which makes the page 20 bytes long. The empty
  // change mask makes all of it read-only to MODE SELECT.
  addModePage({0x2A, 0x12, 0x00, 0x00, 0x20, 0x00, 0x09, lengths, 0x00, 0xC8,
               0x00, 0x00, 0x00, 0x40, 0x00, 0x80, 0x00, 0x00,    0x00, 0x00},
              {});
}

// The scheduled event refers to this object, so it must be cancelled before the object goes away.
AtapiTape::~AtapiTape() {
  stopMoving();
}

void AtapiTape::stopMoving() {
  if (moving_ != 0 && movingClock_) {
    movingClock_->cancel(moving_);
  }
  moving_ = 0;
  deferred_.clear();
}

void AtapiTape::onReset() {
  AtapiDevice::onReset();
  // A reset does not move the tape; the motion already under way finishes.
  deferred_.clear();
}

void AtapiTape::loadEject(bool load) {
  loaded_ = load;
  position_ = 0;
}

// While the tape moves, every packet is held back, even one such as INQUIRY that needs no tape. It
// is copied because it runs long after this call has returned.
void AtapiTape::packet(const uint8_t* cdb) {
  std::vector<uint8_t> copy(cdb, cdb + 12);
  if (moving_ != 0) {
    deferred_ = std::move(copy);  // stays busy until the tape has stopped
    return;
  }
  run(copy);
}

// Updates the logical position and answers the host at once; only the seek-complete flag and the
// next packet wait for the motion. The positioning time is the same for any distance, even when
// target equals the current position.
void AtapiTape::move(uint64_t target, const Sense& result) {
  position_ = target;
  setSeekComplete(false);
  if (result.key == kNoSense && result.code == kAscNone && !result.filemark &&
      !result.endOfMedium) {
    good();
  } else {
    checkCondition(result);
  }
  // Keeps the clock that holds the event, so that stopMoving() cancels it there.
  movingClock_ = &clock();
  moving_ = clock().scheduleIn(tape_.positioning, [this] {
    moving_ = 0;
    setSeekComplete(true);
    if (!deferred_.empty()) {
      // The packet is taken out and deferred_ emptied before run(), since that command may start a
      // new motion and have another packet deferred.
      std::vector<uint8_t> cdb = std::move(deferred_);
      deferred_.clear();
      run(cdb);
    }
  });
}

void AtapiTape::run(const std::vector<uint8_t>& packetBytes) {
  const uint8_t* cdb = packetBytes.data();
  uint8_t op = cdb[0];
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
    // Handled ahead of the medium check, because loading has to work while no tape is loaded. The
    // lock refuses only an unload, and both directions end at position 0.
    case kStartStopUnit:  // LOAD UNLOAD
      if (!(cdb[4] & kLoad) && prevent_) {
        checkCondition(kIllegalRequest, kAscRemovalPrevented);
        return;
      }
      loaded_ = (cdb[4] & kLoad) != 0;
      move(0, Sense{});
      return;
    default:
      break;
  }
  // Unknown opcodes are refused before the medium is checked, so they give an invalid opcode error
  // even with no tape loaded.
  if (op != kTestUnitReady && op != kRewind && op != kRead6 && op != kWrite6 &&
      op != kWriteFilemarks && op != kSpace && op != kErase && op != kSeek10 &&
      op != kReadPosition) {
    checkCondition(kIllegalRequest, kAscInvalidOpcode);
    return;
  }
  if (!mediumCheck()) {
    return;
  }
  switch (op) {
    case kTestUnitReady:
      good();
      return;
    case kRewind:
      move(0, Sense{});
      return;
    case kRead6:
      read(cdb);
      return;
    case kWrite6:
      write(cdb);
      return;
    case kWriteFilemarks:
      writeFilemarks(be24(&cdb[2]));
      return;
    case kSpace:
      space(cdb[1] & 0x07, signed24(&cdb[2]));
      return;
    case kErase:
      // Erases from the current position to the end of the recording and leaves the position where
      // it is.
      objects_.resize(std::min<uint64_t>(position_, objects_.size()));
      move(position_, Sense{});
      return;
    case kSeek10: {  // LOCATE
      uint64_t target = be32(&cdb[3]);
      Sense result;
      // A target equal to the size is valid: it is the end of the data, where the next write
      // appends. Anything beyond stops there with a blank check.
      if (target > objects_.size()) {
        target = objects_.size();
        result.key = kBlankCheck;
        result.code = kAscEndOfData;
      }
      move(target, result);
      return;
    }
    case kReadPosition:
      readPosition();
      return;
    default:
      return;
  }
}

// Collects blocks until count is reached or something stops the read, then sends what it has,
// followed by the error. For 5 blocks with a filemark after the first 2, the host gets 2 blocks, a
// residue of 3, and a position just past the filemark.
void AtapiTape::read(const uint8_t* cdb) {
  if (!(cdb[1] & kFixed)) {
    checkCondition(kIllegalRequest, kAscInvalidFieldInCdb);  // fixed-block mode only
    return;
  }
  uint32_t count = be24(&cdb[2]);
  std::vector<uint8_t> data;
  data.reserve(size_t{count} * tape_.blockBytes);
  Sense end;
  uint32_t done = 0;
  while (done < count) {
    if (position_ >= objects_.size()) {
      end.key = kBlankCheck;
      end.code = kAscEndOfData;
      break;
    }
    const Object& o = objects_[position_];
    if (o.filemark) {
      ++position_;  // a read stops after the filemark it meets
      end.filemark = true;
      end.code = kAscFilemark;
      break;
    }
    // The position stays on the bad block, so a repeated read meets it again.
    if (faults().badBlockIn(position_, 1)) {
      end.key = kMediumError;
      end.code = kAscUnrecoveredRead;
      break;
    }
    data.insert(data.end(), o.data.begin(), o.data.end());
    // Fills a short block with zeros, so each block takes exactly blockBytes and the next one
    // starts at the right offset.
    data.resize(size_t{done + 1} * tape_.blockBytes, 0);
    ++position_;
    ++done;
  }
  if (done < count) {
    end.infoValid = true;
    end.information = count - done;  // residue
  }
  busyThen(timing().dataReady, [this, data = std::move(data), end]() mutable {
    sendData(std::move(data), SIZE_MAX, end);
  });
}

// Takes all the data from the host before looking at the space left, so a nearly full tape still
// accepts the whole transfer and reports the overflow afterwards.
void AtapiTape::write(const uint8_t* cdb) {
  if (!(cdb[1] & kFixed)) {
    checkCondition(kIllegalRequest, kAscInvalidFieldInCdb);
    return;
  }
  uint32_t count = be24(&cdb[2]);
  if (count == 0) {
    good();
    return;
  }
  receiveData(size_t{count} * tape_.blockBytes, [this, count](std::vector<uint8_t> data) {
    // Writing ends the recorded data at the new blocks.
    objects_.resize(std::min<uint64_t>(position_, objects_.size()));
    // Filemarks use up capacity just like blocks. With capacity 100, 98 objects and a count of 5,
    // room is 2 and the residue reported below is 3. The inner minimum keeps the unsigned
    // subtraction from wrapping.
    uint32_t room = static_cast<uint32_t>(std::min<uint64_t>(
        count, tape_.capacityBlocks - std::min(tape_.capacityBlocks, uint64_t{objects_.size()})));
    for (uint32_t i = 0; i < room; ++i) {
      auto from = data.begin() + static_cast<ptrdiff_t>(size_t{i} * tape_.blockBytes);
      objects_.push_back(Object{false, std::vector<uint8_t>(from, from + tape_.blockBytes)});
    }
    position_ = objects_.size();
    if (room < count) {
      Sense full;
      full.key = kVolumeOverflow;
      full.code = kAscEndOfPartition;
      full.endOfMedium = true;
      full.infoValid = true;
      full.information = count - room;
      checkCondition(full);
      return;
    }
    good();
  });
}

// Writes as many marks as fit; if some don't, the host gets a volume overflow, but without a
// residue.
void AtapiTape::writeFilemarks(uint32_t count) {
  objects_.resize(std::min<uint64_t>(position_, objects_.size()));
  uint64_t room = tape_.capacityBlocks - std::min<uint64_t>(tape_.capacityBlocks, objects_.size());
  uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, room));
  for (uint32_t i = 0; i < n; ++i) {
    objects_.push_back(Object{true, {}});
  }
  Sense result;
  if (n < count) {
    result.key = kVolumeOverflow;
    result.code = kAscEndOfPartition;
    result.endOfMedium = true;
  }
  move(objects_.size(), result);
}

// Moves over blocks or filemarks, backward for a negative count. When counting filemarks, blocks
// are passed without being counted; when counting blocks, a filemark ends the movement early. A
// count of 0 stays in place with good status.
void AtapiTape::space(uint8_t code, int32_t count) {
  uint64_t pos = std::min<uint64_t>(position_, objects_.size());
  Sense result;
  auto residue = [&](int64_t left) {
    result.infoValid = true;
    // The residue is a magnitude, so a backward move with 2 left to go reports 2, not -2.
    result.information = static_cast<uint32_t>(left < 0 ? -left : left);
  };
  if (code == kSpaceEndOfData) {
    move(objects_.size(), result);
    return;
  }
  if (code != kSpaceBlocks && code != kSpaceFilemarks) {
    checkCondition(kIllegalRequest, kAscInvalidFieldInCdb);
    return;
  }
  bool blocks = code == kSpaceBlocks;
  int64_t left = count;
  while (left > 0) {  // forward
    if (pos >= objects_.size()) {
      result.key = kBlankCheck;
      result.code = kAscEndOfData;
      residue(left);
      break;
    }
    bool mark = objects_[pos].filemark;
    ++pos;
    if (blocks && mark) {
      // The mark is passed but not counted: spacing 3 blocks over one block and then a filemark
      // leaves a residue of 2.
      result.filemark = true;  // spacing over blocks stops after a filemark
      result.code = kAscFilemark;
      residue(left);
      break;
    }
    if (blocks || mark) {
      --left;
    }
  }
  while (left < 0) {  // backward
    if (pos == 0) {
      result.endOfMedium = true;
      result.code = kAscBeginningOfMedium;
      residue(left);
      break;
    }
    // Going backward, the object crossed is the one just before pos, hence the index pos - 1.
    bool mark = objects_[pos - 1].filemark;
    --pos;
    if (blocks && mark) {
      result.filemark = true;  // stops on the beginning side of the filemark
      result.code = kAscFilemark;
      residue(left);
      break;
    }
    if (blocks || mark) {
      ++left;
    }
  }
  move(pos, result);
}

void AtapiTape::readPosition() {
  std::vector<uint8_t> d(kPositionBytes, 0);
  // An empty tape at position 0 reports only the beginning flag; the end flag needs a full
  // recording with the position behind its last object.
  d[0] = static_cast<uint8_t>(
      (position_ == 0 ? kPositionBop : 0) |
      (objects_.size() >= tape_.capacityBlocks && position_ >= objects_.size() ? kPositionEop : 0));
  putBe32(&d[4], static_cast<uint32_t>(position_));  // first block location
  putBe32(&d[8], static_cast<uint32_t>(position_));  // last block location
  sendData(std::move(d));
}

}  // namespace pellix::sim
