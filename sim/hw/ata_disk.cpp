/*
 * Models an ATA hard disk, fixed or removable, on top of a block store. The base class hands a
 * taken command to execute(), which either ends it after a short busy period or starts a transfer.
 * A transfer decodes the address registers, checks the medium and plans a Run, which records how
 * many sectors succeed before the first failing one. That Run is then copied from one scheduled
 * step to the next while data moves by PIO blocks or DMA, and finishRun() turns it into the
 * closing register values. The steps share the register image, the current translation, and the
 * base class's buffer, source and sink.
 */
#include "sim/hw/ata_disk.h"

#include <algorithm>

namespace pellix::sim {

using namespace ata;

namespace {

constexpr uint16_t kMultipleValid = 0x0100;
constexpr uint32_t kLba28Limit = 0x0FFFFFFF;
// The power-on translation of a disk configured with `translates16x63`.
constexpr uint16_t kNativeHeads = 16;
constexpr uint16_t kNativeSectors = 63;

// Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, while 12 & 11 is 8.
// Zero is excluded explicitly because it would pass the same test.
bool isPowerOfTwo(unsigned v) {
  return v != 0 && (v & (v - 1)) == 0;
}

}  // namespace

// The base is initialised before the members, so config.timing is read before config is moved
// from. A null store is replaced so that the rest of the class can use store_ without checking it.
AtaDisk::AtaDisk(AtaDiskConfig config, std::unique_ptr<BlockStore> store)
    : AtaDevice(config.timing), config_(std::move(config)), store_(std::move(store)) {
  powerOnTranslation();
  if (!store_) {
    store_ = std::make_unique<MemoryStore>(0);
  }
}

// Sizes a sparse store from the declared capacity, for instance 1000 cylinders, 16 heads and 63
// sectors give 1,008,000 sectors. The config is passed on as a copy, not moved, because the other
// argument reads it too and the order of evaluating arguments is not fixed.
AtaDisk::AtaDisk(AtaDiskConfig config)
    : AtaDisk(config,
              std::make_unique<SparseStore>(
                  uint64_t{config.lbaSectors != 0 ? config.lbaSectors
                                                  : uint32_t{config.cylinders} * config.heads *
                                                        config.sectorsPerTrack} *
                  kSectorBytes)) {}

// The smaller of what the configuration declares and what the store holds in whole sectors, so a
// partial sector at the end of the store does not count.
uint64_t AtaDisk::capacity() const {
  uint64_t declared = config_.lbaSectors != 0
                          ? config_.lbaSectors
                          : uint64_t{config_.cylinders} * config_.heads * config_.sectorsPerTrack;
  return std::min<uint64_t>(declared, store_->size() / kSectorBytes);
}

void AtaDisk::powerOnTranslation() {
  curHeads_ = config_.translates16x63 ? kNativeHeads : config_.heads;
  curSectors_ = config_.translates16x63 ? kNativeSectors : config_.sectorsPerTrack;
}

void AtaDisk::onReset() {
  // A reset keeps the block size and the transfer mode set by the host, and the translation
  // too unless the disk is one that reverts it to its power-on default.
  if (config_.resetRestoresTranslation) {
    powerOnTranslation();
  }
}

// Works through the same fault flag a test can set, so later medium accesses end with kErrorNm.
// The lock does not outlive the medium.
void AtaDisk::ejectMedium() {
  faults().noMedium = true;
  locked_ = false;
}

// Leaves the change to be reported: the next command that checks the medium fails with kErrorMc
// and clears the flag, and a retry then goes through.
void AtaDisk::insertMedium() {
  faults().noMedium = false;
  faults().mediumChanged = true;
}

void AtaDisk::identify(uint16_t w[kIdentifyWords]) const {
  std::fill(w, w + kIdentifyWords, uint16_t{0});
  // The removable bit follows config_.removable even if word0 says otherwise.
  w[kIdConfig] = static_cast<uint16_t>((config_.word0 & ~kConfigRemovable) |
                                       (config_.removable ? kConfigRemovable : 0));
  w[kIdCylinders] = config_.cylinders;
  w[kIdHeads] = config_.heads;
  w[kIdSectors] = config_.sectorsPerTrack;
  putString(w, kIdSerial, kIdSerialChars / 2, config_.serial);
  putString(w, kIdFirmware, kIdFirmwareChars / 2, config_.firmware);
  putString(w, kIdModel, kIdModelChars / 2, config_.model);
  w[kIdMultipleMax] =
      static_cast<uint16_t>(config_.multipleLimit ? 0x8000 | config_.multipleLimit : 0);
  w[kIdCapabilities] = config_.lba ? kCapLba : 0;
  w[kIdPioTimingMode] = 0x0200;  // PIO mode 2 timing
  w[kIdValidity] = kValidCurrentGeometry | kValidTimingWords;
  // The current geometry counts whole cylinders only. With 1,000,000 sectors at 16 heads and 63
  // sectors, 1,000,000 / 1008 gives 992 cylinders and a current capacity of 999,936 (0xF4200),
  // stored low word first as 0x4200 and 0x000F. Cylinders are capped to fit one word, and a zero
  // translation gives zeros instead of a division by zero.
  uint64_t chsCapacity = uint64_t{curHeads_} * curSectors_;
  uint64_t curCylinders = chsCapacity ? std::min<uint64_t>(capacity() / chsCapacity, 0xFFFF) : 0;
  uint64_t curCapacity = curCylinders * chsCapacity;
  w[kIdCurCylinders] = static_cast<uint16_t>(curCylinders);
  w[kIdCurHeads] = curHeads_;
  w[kIdCurSectors] = curSectors_;
  w[kIdCurCapacity] = static_cast<uint16_t>(curCapacity);
  w[kIdCurCapacity + 1] = static_cast<uint16_t>(curCapacity >> 16);
  w[kIdMultipleSetting] = static_cast<uint16_t>(multiple_ ? kMultipleValid | multiple_ : 0);
  if (config_.lba) {
    // A configured lbaSectors is announced as it stands, even if the store is smaller; plan() then
    // fails the sectors beyond the store. Without it the usable capacity is announced, capped at
    // 28 bits.
    uint32_t lbaCapacity = config_.lbaSectors != 0
                               ? config_.lbaSectors
                               : static_cast<uint32_t>(std::min<uint64_t>(capacity(), kLba28Limit));
    w[kIdLbaCapacity] = static_cast<uint16_t>(lbaCapacity);
    w[kIdLbaCapacity + 1] = static_cast<uint16_t>(lbaCapacity >> 16);
  }
  // Has to follow the assignment of the capabilities word, since it ORs its DMA and IORDY bits
  // into it.
  modes().putIdentify(w, transferMode_);
  w[kIdMajorVersion] = kMajorAta1To4;
  w[kIdCommandSets] = config_.removable ? 0x0004 : 0x0000;
  w[kIdCommandSets2] = 0x4000;
  w[kIdRemovableStatus] = config_.removable ? 0x0001 : 0x0000;
  // Comes last because the checksum covers the finished words and the configured words override
  // the ones built above.
  FinishIdentify(w, config_.identifyWords);
}

// Gives the range as the host asked for it, not clipped to the capacity. An address the current
// translation cannot express gives no range.
std::optional<std::pair<uint64_t, uint64_t>> AtaDisk::commandBlocks(uint8_t command) const {
  switch (command) {
    case kCmdReadSectors:
    case kCmdReadSectorsNoRetry:
    case kCmdReadMultiple:
    case kCmdReadDma:
    case kCmdReadDmaNoRetry:
    case kCmdWriteSectors:
    case kCmdWriteSectorsNoRetry:
    case kCmdWriteMultiple:
    case kCmdWriteDma:
    case kCmdWriteDmaNoRetry:
    case kCmdReadVerifySectors:
    case kCmdReadVerifySectorsNoRetry: {
      Run run;
      if (decodeAddress(run)) {
        return std::make_pair(run.lba, uint64_t{run.count});
      }
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

// Fills only the address, the count and the addressing form; the capacity is checked later by
// plan(). A Sector Count of 0 means 256. In CHS form sectors start at 1 and heads at 0: cylinder
// 2, head 3, sector 4 at 16 heads and 63 sectors is (2 * 16 + 3) * 63 + 3 = 2208.
bool AtaDisk::decodeAddress(Run& run) const {
  run.count = count_ == 0 ? 256 : count_;
  if (device_ & kDeviceLba) {
    if (!config_.lba) {
      return false;
    }
    run.chs = false;
    run.lba = static_cast<uint64_t>(device_ & kDeviceHeadMask) << 24 | uint64_t{cylHigh_} << 16 |
              uint64_t{cylLow_} << 8 | sector_;
    return true;
  }
  run.chs = true;
  uint32_t cylinder = uint32_t{cylHigh_} << 8 | cylLow_;
  uint32_t head = device_ & kDeviceHeadMask;
  uint32_t sector = sector_;
  if (sector == 0 || sector > curSectors_ || head >= curHeads_ || curSectors_ == 0) {
    return false;
  }
  run.lba = (uint64_t{cylinder} * curHeads_ + head) * curSectors_ + (sector - 1);
  return true;
}

// The inverse of decodeAddress(), keeping the upper bits of the Device register. At 16 heads and
// 63 sectors, block 2208 is cylinder 2 with 192 left over, hence head 3 and sector 4. The
// divisions rely on a nonzero translation, which decodeAddress() has established for a CHS run.
void AtaDisk::setAddress(uint64_t lba, bool chs) {
  if (!chs) {
    sector_ = static_cast<uint8_t>(lba);
    cylLow_ = static_cast<uint8_t>(lba >> 8);
    cylHigh_ = static_cast<uint8_t>(lba >> 16);
    device_ = static_cast<uint8_t>((device_ & ~kDeviceHeadMask) | ((lba >> 24) & 0x0F));
    return;
  }
  uint64_t perCylinder = uint64_t{curHeads_} * curSectors_;
  uint64_t cylinder = lba / perCylinder;
  uint64_t rest = lba % perCylinder;
  sector_ = static_cast<uint8_t>(rest % curSectors_ + 1);
  cylLow_ = static_cast<uint8_t>(cylinder);
  cylHigh_ = static_cast<uint8_t>(cylinder >> 8);
  device_ = static_cast<uint8_t>((device_ & ~kDeviceHeadMask) | (rest / curSectors_));
}

// Schedules the end of the command, so the caller must return without starting another step.
void AtaDisk::fail(uint8_t error) {
  busyThen(timing().command, [this, error] { complete(error); });
}

// When this returns false the failure is already scheduled and the caller only has to return. An
// absent medium is reported before a changed one, and a changed one before write protection. Fixed
// disks ignore these conditions.
bool AtaDisk::mediumReady(bool write) {
  if (!config_.removable) {
    return true;
  }
  if (faults().noMedium) {
    fail(kErrorNm);
    return false;
  }
  if (faults().mediumChanged) {
    faults().mediumChanged = false;
    fail(kErrorMc);
    return false;
  }
  if (write && config_.writeProtected) {
    fail(kMediaWriteProtected);
    return false;
  }
  return true;
}

// Finds where the run first fails. With a capacity of 1000, 20 sectors from 990 give 10 good ones
// and kErrorIdnf; a bad block at 995 lowers that to 5 and brings its own error. A bad block at or
// past the point already found changes nothing.
AtaDisk::Run AtaDisk::plan(uint64_t lba, uint32_t count) const {
  Run run;
  run.lba = lba;
  run.count = count;
  run.good = count;
  if (lba + count > capacity()) {
    run.good = lba >= capacity() ? 0 : static_cast<uint32_t>(capacity() - lba);
    run.error = kErrorIdnf;
  }
  if (const BadBlockRange* bad = faults().badBlockIn(lba, count)) {
    // A bad range that begins before the run counts from the run's first sector, giving 0 instead
    // of wrapping below zero.
    uint32_t at = static_cast<uint32_t>(std::max(bad->first, lba) - lba);
    if (at < run.good) {
      run.good = at;
      run.error = bad->kind == BadBlockRange::Kind::Uncorrectable ? kErrorUnc : kErrorIdnf;
    }
  }
  return run;
}

void AtaDisk::execute(uint8_t command) {
  switch (command) {
    case kCmdIdentifyDevice: {
      uint16_t words[kIdentifyWords];
      identify(words);
      sendIdentify(words);
      return;
    }
    case kCmdInitializeDeviceParameters: {
      uint16_t sectors = count_;
      // The head field holds the highest head number, so 15 means 16 heads.
      uint16_t heads = static_cast<uint16_t>((device_ & kDeviceHeadMask) + 1);
      if (sectors == 0) {
        fail(kErrorAbrt);
        return;
      }
      curSectors_ = sectors;
      curHeads_ = heads;
      busyThen(timing().command, [this] { complete(); });
      return;
    }
    case kCmdSetMultipleMode: {
      uint8_t size = count_;
      // Zero turns READ/WRITE MULTIPLE off; otherwise a power of two up to the limit.
      if (size != 0 && (!isPowerOfTwo(size) || size > config_.multipleLimit)) {
        fail(kErrorAbrt);
        return;
      }
      multiple_ = size;
      busyThen(timing().command, [this] { complete(); });
      return;
    }
    case kCmdReadSectors:
    case kCmdReadSectorsNoRetry:
      transfer(false, 1, false);
      return;
    case kCmdReadMultiple:
      transfer(false, multiple_, false);
      return;
    case kCmdReadDma:
    case kCmdReadDmaNoRetry:
      // DMA has no DRQ blocks, so the block size is 0; transfer() checks config_.dma instead, and
      // the DMA path never divides by it.
      transfer(false, 0, true);
      return;
    case kCmdWriteSectors:
    case kCmdWriteSectorsNoRetry:
      transfer(true, 1, false);
      return;
    case kCmdWriteMultiple:
      transfer(true, multiple_, false);
      return;
    case kCmdWriteDma:
    case kCmdWriteDmaNoRetry:
      transfer(true, 0, true);
      return;
    case kCmdReadVerifySectors:
    case kCmdReadVerifySectorsNoRetry:
      verify();
      return;
    case kCmdSetFeatures:
      setFeatures();
      return;
    case kCmdRecalibrate:
    case kCmdSeek:
    case kCmdIdleImmediate:
    case kCmdStandbyImmediate:
    case kCmdFlushCache:
      busyThen(timing().command, [this] { complete(); });
      return;
    case kCmdCheckPowerMode:
      // Sector Count changes only when the busy period ends, together with the completion status.
      busyThen(timing().command, [this] {
        count_ = 0xFF;  // active or idle
        complete();
      });
      return;
    case kCmdGetMediaStatus:
      if (!config_.removable) {
        fail(kErrorAbrt);
        return;
      }
      if (faults().noMedium) {
        fail(kErrorNm);
      } else if (faults().mediumChanged) {
        faults().mediumChanged = false;
        fail(kErrorMc);
      } else if (config_.writeProtected) {
        fail(kMediaWriteProtected);
      } else {
        busyThen(timing().command, [this] { complete(); });
      }
      return;
    case kCmdMediaLock:
    case kCmdMediaUnlock:
      if (!config_.removable) {
        fail(kErrorAbrt);
        return;
      }
      if (faults().noMedium) {
        fail(kErrorNm);
        return;
      }
      locked_ = command == kCmdMediaLock;
      busyThen(timing().command, [this] { complete(); });
      return;
    case kCmdMediaEject:
      if (!config_.removable) {
        fail(kErrorAbrt);
        return;
      }
      ejectMedium();
      busyThen(timing().command, [this] { complete(); });
      return;
    default:
      // Includes DEVICE RESET, PACKET and IDENTIFY PACKET DEVICE, which a disk aborts.
      fail(kErrorAbrt);
      return;
  }
}

// The address is checked first, so a command with a bad address does not use up a pending medium
// change. When this returns false, fail() has already been called.
bool AtaDisk::prepare(bool write, Run& run) {
  Run where;
  if (!decodeAddress(where)) {
    fail(kErrorIdnf);
    return false;
  }
  if (!mediumReady(write)) {
    return false;
  }
  run = plan(where.lba, where.count);
  // plan() returns a new Run, so the addressing form has to be carried over for finishRun() to
  // report in the same form.
  run.chs = where.chs;
  return true;
}

void AtaDisk::transfer(bool write, uint32_t perBlock, bool dma) {
  // READ/WRITE MULTIPLE before SET MULTIPLE MODE, and DMA on a disk without it, are aborted.
  if (dma ? !config_.dma : perBlock == 0) {
    fail(kErrorAbrt);
    return;
  }
  Run p;
  if (!prepare(write, p)) {
    return;
  }
  // Set after prepare(), which overwrites the whole Run.
  p.perBlock = perBlock;
  if (write) {
    startWrite(p, dma);
  } else {
    startRead(p, dma);
  }
}

// Gets hold of all the good sectors before the first data phase, either as a view into the store
// or as a copy in the buffer. The blocks that follow only advance through that data.
void AtaDisk::startRead(Run p, bool dma) {
  size_t bytes = size_t{p.good} * kSectorBytes;
  pos_ = 0;
  if (const uint8_t* medium = p.good ? store_->view(p.lba * kSectorBytes, bytes) : nullptr) {
    buffer_.clear();
    sourceData(medium, bytes);  // handed out straight from the medium
  } else {
    buffer_.resize(bytes);
    if (p.good && !store_->read(p.lba * kSectorBytes, buffer_.data(), bytes)) {
      // The whole run is failed from its first sector, so no data is offered and the registers
      // will point at the start address.
      p.good = 0;  // the image could not be read: the data is lost
      p.error = kErrorUnc;
      buffer_.clear();
    }
  }
  if (!dma) {
    busyThen(timing().dataReady, [this, p] { readBlock(p); });
    return;
  }
  busyThen(timing().dataReady, [this, p]() mutable {
    // The count is at least 1, so no good sectors means there is an error to report, and DMARQ is
    // never raised.
    if (p.good == 0) {
      finishRun(p, true);
      return;
    }
    offerDma(Phase::DmaIn, size_t{p.good} * kSectorBytes, [this, p]() mutable {
      p.done = p.good;
      busyThen(timing().block, [this, p] { finishRun(p, true); });
    });
  });
}

// With 16 sectors, blocks of 8 and 13 good sectors, only the first 8 are offered, yet finishRun()
// still points at sector 13 of the run. Without an error the last block may be short: 10 sectors
// in blocks of 4 go as 4, 4 and 2.
void AtaDisk::readBlock(Run run) {
  // Whole blocks of good sectors are offered; the block holding a failing sector is not.
  uint32_t deliverable = run.error ? run.good - run.good % run.perBlock : run.count;
  if (run.done >= deliverable) {
    finishRun(run, true);
    return;
  }
  uint32_t n = std::min(run.perBlock, deliverable - run.done);
  offerBlock(Phase::PioIn, size_t{n} * kSectorBytes, true, [this, run, n, deliverable]() mutable {
    run.done += n;
    // After an error one more pass is needed once the last deliverable block has moved, because
    // that pass reports the error. A clean run ends without another interrupt, as the last block
    // already raised its own.
    if (run.done < deliverable || run.error) {
      busyThen(timing().block, [this, run] { readBlock(run); });
    } else {
      finishRun(run, false);  // after the last block the device just becomes ready
    }
  });
}

void AtaDisk::startWrite(Run p, bool dma) {
  if (faults().writeNeverDrq) {
    busyThen(timing().dataReady, [this] { stall(); });
    return;
  }
  if (!dma) {
    busyThen(timing().block, [this, p] { writeBlock(p); });
    return;
  }
  busyThen(timing().dataReady, [this, p] {
    // Covers the requested count, not just the good sectors: the host hands over all its data and
    // learns of an error afterwards.
    size_t bytes = size_t{p.count} * kSectorBytes;
    pos_ = 0;
    if (!sinkIntoMedium(p, 0, p.count)) {
      buffer_.resize(bytes);  // every byte is the host's before use
    }
    offerDma(Phase::DmaOut, bytes, [this, p]() mutable {
      busyThen(timing().block, [this, p]() mutable {
        // The result can be ignored here because commit() records a failure in p, which
        // finishRun() reads.
        commit(p, 0, p.count);
        finishRun(p, true);
      });
    });
  });
}

void AtaDisk::writeBlock(Run run) {
  uint32_t n = std::min(run.perBlock, run.count - run.done);
  size_t bytes = size_t{n} * kSectorBytes;
  // Each block starts again at offset 0 of the buffer or sink, which is where commit() expects its
  // first sector.
  pos_ = 0;
  if (!sinkIntoMedium(run, run.done, n)) {
    buffer_.resize(bytes);  // every byte is the host's before use
  }
  // The first block is requested without an interrupt; each later one with one.
  offerBlock(Phase::PioOut, bytes, run.done > 0, [this, run, n]() mutable {
    busyThen(timing().block, [this, run, n]() mutable {
      // commit() must run before the comparison because it advances run.done. With 5 good sectors
      // and blocks of 4, the second block stores one sector and returns false, so no further block
      // is requested.
      if (!commit(run, run.done, n) || run.done == run.count) {
        finishRun(run, true);
        return;
      }
      writeBlock(run);
    });
  });
}

bool AtaDisk::sinkIntoMedium(const Run& run, uint32_t first, uint32_t n) {
  // Only a block of good sectors goes straight to the medium: one holding the failing sector
  // goes to the device buffer, and commit() writes what comes before that sector.
  uint8_t* medium = first + n <= run.good ? store_->writableView((run.lba + first) * kSectorBytes,
                                                                 size_t{n} * kSectorBytes)
                                          : nullptr;
  if (medium == nullptr) {
    // Drops the sink left by an earlier block; otherwise this block would land in the old place
    // and commit() would take it as already stored.
    sinkIntoBuffer();
    return false;
  }
  sinkData(medium, size_t{n} * kSectorBytes);
  return true;
}

// Returns true only if all n sectors were stored. If the store refuses the write, the failure is
// placed at the first sector of the block.
bool AtaDisk::commit(Run& run, uint32_t first, uint32_t n) {
  // Writes sectors [first, first + n) of the run up to the first failing one; a block the host
  // wrote straight into the medium is there already.
  if (sinking()) {
    run.done = first + n;
    return true;
  }
  const uint8_t* data = buffer_.data();
  uint32_t end = std::min(first + n, run.good);
  if (end > first &&
      !store_->write((run.lba + first) * kSectorBytes, data, size_t{end - first} * kSectorBytes)) {
    run.good = first;
    run.error = kErrorUnc;
    end = first;
  }
  run.done = end;
  return end == first + n;
}

// An error always interrupts, whatever the caller asked for. For 8 sectors from 100 with 5 good,
// the address becomes 105 and Sector Count 3; 256 sectors left wrap to 0, which is how the
// register expresses 256. A successful run leaves the address of its last sector.
void AtaDisk::finishRun(const Run& run, bool interrupt) {
  if (run.error) {
    // The registers point at the failing sector; Sector Count holds what was not done.
    setAddress(run.lba + run.good, run.chs);
    count_ = static_cast<uint8_t>(run.count - run.good);
    complete(run.error, true);
    return;
  }
  setAddress(run.lba + run.count - 1, run.chs);
  count_ = 0;
  complete(0, interrupt);
}

// Takes its result from plan() alone: no sector is read from the store and no data is offered.
void AtaDisk::verify() {
  Run p;
  if (!prepare(false, p)) {
    return;
  }
  p.done = p.good;
  busyThen(timing().dataReady, [this, p] { finishRun(p, true); });
}

TransferModes AtaDisk::modes() const {
  return TransferModes::Of(config_);
}

// An accepted transfer mode is kept across resets and marked as selected in the IDENTIFY data. The
// cache and look-ahead settings succeed without changing anything in the model.
void AtaDisk::setFeatures() {
  switch (features_) {
    case kFeatureSetTransferMode:
      if (!modes().supports(count_)) {
        fail(kErrorAbrt);
        return;
      }
      transferMode_ = count_;
      break;
    case kFeatureEnableWriteCache:
    case kFeatureDisableWriteCache:
    case kFeatureEnableReadLookAhead:
    case kFeatureDisableReadLookAhead:
      break;
    default:
      fail(kErrorAbrt);
      return;
  }
  busyThen(timing().command, [this] { complete(); });
}

}  // namespace pellix::sim
