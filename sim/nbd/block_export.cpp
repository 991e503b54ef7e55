#include "sim/nbd/block_export.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/scsi_codes.h"

namespace pellix::nbd {
namespace {

constexpr uint32_t kDiskBlockBytes = 512;    // SBC block of an ATA disk
constexpr uint32_t kCdromBlockBytes = 2048;  // mode-1 data block of a CD-ROM
constexpr uint8_t kTypeDirectAccess = 0x00;  // SPC peripheral device types
constexpr uint8_t kTypeCdrom = 0x05;
constexpr uint8_t kTypeOpticalMemory = 0x07;  // a removable disk as the Windows NT builds show it
// SPC sense keys and the additional sense code of an address past the end.
constexpr uint8_t kSenseUnitAttention = 0x06;
constexpr uint8_t kSenseIllegalRequest = 0x05;
constexpr uint8_t kSenseDataProtect = 0x07;
constexpr uint8_t kAscLbaOutOfRange = 0x21;
// NOT READY TO READY CHANGE, MEDIUM MAY HAVE CHANGED: how the disk path reports a removable
// disk's medium change (with NOT READY), a unit attention in all but its key.
constexpr uint8_t kAscMediumMayHaveChanged = 0x28;
constexpr uint8_t kCheckCondition = 0x02;  // SAM status
constexpr uint8_t kSenseBytes = 18;        // fixed-format sense data
// A unit attention (power-on, medium changed) is reported once per event: the request is sent
// again, as a class driver does, a few times at most.
constexpr int kAttempts = 4;
// A CD-ROM's READ CAPACITY as the Windows NT builds pass it on for a disc below 16 M blocks.
constexpr uint32_t kUnknownLastBlock = 0x7FFFFFFF;
// READ TOC (MMC) of the lead-out's descriptor alone, addresses as block numbers.
constexpr uint8_t kLeadOutTrack = 0xAA;
constexpr uint8_t kLeadOutTocBytes = 12;
// Largest transfer of one request block when the adapter announces none.
constexpr uint32_t kDefaultTransferBytes = 64 * 1024;
// READ(10) and WRITE(10) count blocks in 16 bits; an ATA sector command in 8 (0 meaning 256).
constexpr uint32_t kMaxCdbBlocks = 0xFFFF;
constexpr uint32_t kMaxAtaSectors = 256;

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

std::string Blocks(uint64_t lba, uint64_t count) {
  return count == 1 ? "block " + std::to_string(lba)
                    : "blocks " + std::to_string(lba) + " to " + std::to_string(lba + count - 1);
}

// Walks the byte range [offset, offset + count) of a medium of `blockBytes` blocks in pieces: a
// part of one block (`partial`), or a run of whole blocks. `piece` gets the first block, the
// offset inside it, the bytes of the piece and whether it is partial; the caller's pointer `at`
// moves on by each piece. Stops at the first piece that fails.
template <typename Byte, typename Piece>
Result ForEachPiece(uint64_t offset, uint32_t count, uint32_t blockBytes, Byte*& at, Piece piece) {
  while (count != 0) {
    uint64_t lba = offset / blockBytes;
    auto within = static_cast<uint32_t>(offset % blockBytes);
    bool partial = within != 0 || count < blockBytes;
    uint32_t take =
        partial ? std::min(blockBytes - within, count) : count / blockBytes * blockBytes;
    Result r = piece(lba, within, take, partial);
    if (!r.ok()) {
      return r;
    }
    at += take;
    offset += take;
    count -= take;
  }
  return {};
}

}  // namespace

std::unique_ptr<BlockExport> BlockExport::open(sim::Bench& bench, uint8_t target,
                                               ExportSettings settings, std::string* error) {
  std::unique_ptr<BlockExport> e(new BlockExport(bench, target, settings));
  const std::string device = "target " + std::to_string(target);
  Result r = e->execute([target] { return sim::ScsiRequest::Inquiry(target); }, "INQUIRY", false);
  if (!r.ok()) {
    *error = device + ": " + r.message;
    return nullptr;
  }
  uint8_t type = e->last().data()[0] & 0x1F;
  if (type == kTypeCdrom) {
    e->cdrom_ = true;
  } else if (type != kTypeDirectAccess && type != kTypeOpticalMemory) {
    char text[96];
    std::snprintf(text, sizeof text,
                  ": peripheral type 0x%02X is neither a disk nor a CD-ROM, which are served",
                  type);
    *error = device + text;
    return nullptr;
  }
  r = e->execute([target] { return sim::ScsiRequest::TestUnitReady(target); }, "TEST UNIT READY",
                 false);
  if (!r.ok()) {
    *error = device + ": " + r.message;
    return nullptr;
  }
  r = e->execute([target] { return sim::ScsiRequest::ReadCapacity(target); }, "READ CAPACITY",
                 false);
  if (!r.ok()) {
    *error = device + ": " + r.message;
    return nullptr;
  }
  const uint8_t* capacity = e->last().data().data();
  e->blocks_ = uint64_t{BigEndian32(capacity)} + 1;
  e->blockBytes_ = BigEndian32(capacity + 4);
  if (e->cdrom_ && e->blocks_ == uint64_t{kUnknownLastBlock} + 1) {
    // The Windows NT builds report the last block of a disc smaller than 16 M blocks as
    // 7F FF FF FF: the disc's size is then the start of the lead-out in the table of contents.
    r = e->execute(
        [target] {
          return sim::ScsiRequest(
              target, {SCSIOP_READ_TOC, 0, 0, 0, 0, 0, kLeadOutTrack, 0, kLeadOutTocBytes, 0},
              kLeadOutTocBytes, SRB_FLAGS_DATA_IN);
        },
        "READ TOC", false);
    if (!r.ok()) {
      *error = device + ": " + r.message;
      return nullptr;
    }
    // The header (4 bytes), then the lead-out's descriptor with its address at bytes 4 to 7.
    e->blocks_ = BigEndian32(e->last().data().data() + 8);
  }
  if (e->blockBytes_ != (e->cdrom_ ? kCdromBlockBytes : kDiskBlockBytes)) {
    *error = device + ": READ CAPACITY reports blocks of " + std::to_string(e->blockBytes_) +
             " bytes, not " + std::to_string(e->cdrom_ ? kCdromBlockBytes : kDiskBlockBytes);
    return nullptr;
  }
  if (e->blocks_ == 0) {
    *error = device + ": the medium holds no blocks";
    return nullptr;
  }
  std::optional<size_t> adapter = bench.adapterOf(settings.card);
  ULONG announced = adapter ? bench.port().configuration(*adapter).MaximumTransferLength : 0;
  uint64_t transfer = announced != 0 ? announced : kDefaultTransferBytes;
  uint64_t chunk = std::max<uint64_t>(1, transfer / e->blockBytes_);
  chunk = std::min<uint64_t>(chunk, e->cdrom_ ? kMaxCdbBlocks : kMaxAtaSectors);
  e->chunkBlocks_ = static_cast<uint32_t>(chunk);
  e->block_.resize(e->blockBytes_);
  e->readOnly_ = e->cdrom_ || settings.readOnly;
  if (!e->readOnly_) {
    // SYNCHRONIZE CACHE(10) of the whole medium, no data.
    r = e->execute(
        [target] {
          return sim::ScsiRequest(target, {SCSIOP_SYNCHRONIZE_CACHE, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0,
                                  0);
        },
        "SYNCHRONIZE CACHE", true);
    e->driverFlushes_ = r.ok();
    if (e->stuck_) {
      *error = device + ": " + r.message;
      return nullptr;
    }
  }
  return e;
}

Result BlockExport::execute(const std::function<sim::ScsiRequest()>& make, const std::string& what,
                            bool writing) {
  if (stuck_) {
    return {EIO, what + ": the machine takes no more requests since one never completed"};
  }
  for (int attempt = 1;; ++attempt) {
    if (!requests_.empty()) {
      sim::PageBytes data = requests_.back().takeData();
      if (data.capacity() > spare_.capacity()) {
        spare_ = std::move(data);
      }
      requests_.clear();
    }
    requests_.push_back(make());
    sim::ScsiRequest& request = requests_.back();
    const ULONG wanted = request.block().DataTransferLength;
    sim::RequestOutcome o = bench_.execute(request, settings_.requestLimit, settings_.card);
    ++sent_;
    if (!o.completed) {
      stuck_ = true;
      return {EIO, what + ": no completion within " + std::to_string(settings_.requestLimit) +
                       " us of virtual time; the machine takes no more requests"};
    }
    bench_.port().forgetFinished();
    UCHAR status = SRB_STATUS(o.srbStatus);
    if (status == SRB_STATUS_SUCCESS) {
      return {};
    }
    char text[160];
    int n = std::snprintf(text, sizeof text, ": %s (0x%02X)",
                          sim::SrbStatusName(o.srbStatus).c_str(), o.srbStatus);
    int error = EIO;
    std::vector<uint8_t> sense;
    if ((o.srbStatus & SRB_STATUS_AUTOSENSE_VALID) != 0) {
      sense = request.sense();
    } else if (o.scsiStatus == kCheckCondition) {
      // A packet device's CHECK CONDITION comes without sense data: it is asked for it.
      sense = requestSense();
    }
    if (sense.size() >= kSenseBytes) {
      uint8_t key = sense[2] & 0x0F;
      uint8_t asc = sense[12];
      std::snprintf(text + n, sizeof text - n,
                    ", sense key 0x%X, additional sense code 0x%02X, qualifier 0x%02X", key, asc,
                    sense[13]);
      if ((key == kSenseUnitAttention || asc == kAscMediumMayHaveChanged) && attempt < kAttempts) {
        continue;
      }
      if (key == kSenseDataProtect) {
        error = EROFS;
      } else if (key == kSenseIllegalRequest && asc == kAscLbaOutOfRange) {
        error = writing ? ENOSPC : EINVAL;
      }
    } else if (status == SRB_STATUS_DATA_OVERRUN && o.dataTransferLength < wanted) {
      std::snprintf(text + n, sizeof text - n, ", %lu of %lu bytes arrived",
                    static_cast<unsigned long>(o.dataTransferLength),
                    static_cast<unsigned long>(wanted));
    }
    return {error, what + text};
  }
}

std::vector<uint8_t> BlockExport::requestSense() {
  const uint8_t target = target_;
  requests_.push_back(sim::ScsiRequest(target, {SCSIOP_REQUEST_SENSE, 0, 0, 0, kSenseBytes, 0},
                                       kSenseBytes, SRB_FLAGS_DATA_IN));
  sim::ScsiRequest& request = requests_.back();
  sim::RequestOutcome o = bench_.execute(request, settings_.requestLimit, settings_.card);
  ++sent_;
  if (!o.completed) {
    stuck_ = true;
    return {};
  }
  bench_.port().forgetFinished();
  if (SRB_STATUS(o.srbStatus) != SRB_STATUS_SUCCESS || o.dataTransferLength < kSenseBytes) {
    return {};
  }
  return {request.data().begin(), request.data().end()};
}

Result BlockExport::inside(uint32_t count, uint64_t offset, bool writing) const {
  if (offset <= size() && count <= size() - offset) {
    return {};
  }
  return {writing ? ENOSPC : EINVAL,
          std::string(writing ? "write" : "read") + " of " + std::to_string(count) +
              " bytes at offset " + std::to_string(offset) + " lies past the end of the " +
              (cdrom_ ? "disc" : "disk") + " (" + std::to_string(size()) + " bytes)"};
}

Result BlockExport::readBlocks(uint64_t lba, uint64_t blocks, uint8_t* out) {
  for (uint64_t done = 0; done < blocks;) {
    auto at = static_cast<uint32_t>(lba + done);
    auto n = static_cast<uint16_t>(std::min<uint64_t>(chunkBlocks_, blocks - done));
    Result r = execute(
        [&] { return sim::ScsiRequest::Read10(target_, at, n, blockBytes_, std::move(spare_)); },
        "READ(10) of " + Blocks(at, n), false);
    if (!r.ok()) {
      return r;
    }
    std::memcpy(out + done * blockBytes_, last().data().data(), size_t{n} * blockBytes_);
    done += n;
  }
  return {};
}

Result BlockExport::writeBlocks(uint64_t lba, uint64_t blocks, const uint8_t* in) {
  for (uint64_t done = 0; done < blocks;) {
    auto at = static_cast<uint32_t>(lba + done);
    auto n = static_cast<uint16_t>(std::min<uint64_t>(chunkBlocks_, blocks - done));
    const uint8_t* from = in + done * blockBytes_;
    Result r = execute(
        [&] {
          sim::PageBytes data = std::move(spare_);
          data.assign(from, from + size_t{n} * blockBytes_);
          return sim::ScsiRequest::Write10(target_, at, n, std::move(data));
        },
        "WRITE(10) of " + Blocks(at, n), true);
    if (!r.ok()) {
      return r;
    }
    done += n;
  }
  return {};
}

Result BlockExport::read(void* buffer, uint32_t count, uint64_t offset) {
  Result r = inside(count, offset, false);
  if (!r.ok()) {
    return r;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  return ForEachPiece(offset, count, blockBytes_, out,
                      [&](uint64_t lba, uint32_t within, uint32_t take, bool partial) {
                        if (!partial) {
                          return readBlocks(lba, take / blockBytes_, out);
                        }
                        // The block is read whole and the bytes asked for taken.
                        Result part = readBlocks(lba, 1, block_.data());
                        if (part.ok()) {
                          std::memcpy(out, block_.data() + within, take);
                        }
                        return part;
                      });
}

Result BlockExport::write(const void* buffer, uint32_t count, uint64_t offset) {
  if (readOnly_) {
    return {EROFS, std::string(cdrom_ ? "the CD-ROM" : "the disk") + " takes no writes"};
  }
  Result r = inside(count, offset, true);
  if (!r.ok()) {
    return r;
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  return ForEachPiece(offset, count, blockBytes_, in,
                      [&](uint64_t lba, uint32_t within, uint32_t take, bool partial) {
                        if (!partial) {
                          return writeBlocks(lba, take / blockBytes_, in);
                        }
                        // Read the block, change the bytes, write it back.
                        Result part = readBlocks(lba, 1, block_.data());
                        if (part.ok()) {
                          std::memcpy(block_.data() + within, in, take);
                          part = writeBlocks(lba, 1, block_.data());
                        }
                        return part;
                      });
}

Result BlockExport::flush() {
  if (readOnly_) {
    return {};
  }
  if (driverFlushes_) {
    return execute(
        [this] {
          return sim::ScsiRequest(target_, {SCSIOP_SYNCHRONIZE_CACHE, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0,
                                  0);
        },
        "SYNCHRONIZE CACHE", true);
  }
  if (settings_.medium != nullptr && !settings_.medium->flush()) {
    return {EIO, "flushing the disk's image failed: " + std::string(std::strerror(errno))};
  }
  return {};
}

}  // namespace pellix::nbd
