/*
 * Assembles SCSI request blocks in memory and names their status and operation codes for output.
 * The builders work out a command descriptor block and a buffer size, and all of them end in the
 * constructor taking Contents, which fills the request block and points it at the buffers the
 * object owns. The setters then edit that block in place and return the request, so calls can be
 * chained. They don't check that the command, the flags and the buffer still agree.
 */
#include "sim/bench/scsi_request.h"

#include <cstdio>
#include <cstring>

#include "platform/scsi_codes.h"

namespace pellix::sim {
namespace {

// SCSI command fields are big-endian. Shifting gives that order on any host: 0x00012345 is stored
// as 00 01 23 45.
void PutBigEndian32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

// A ten-byte CDB with a block address (bytes 2-5) and a block count (bytes 7-8).
std::vector<uint8_t> BlockCdb10(UCHAR opcode, uint32_t lba, uint16_t blocks) {
  // The bytes not set here (1, 6 and 9) stay zero. A count of 0x0102 puts 0x01 in byte 7 and 0x02
  // in byte 8.
  std::vector<uint8_t> cdb(10, 0);
  cdb[0] = opcode;
  PutBigEndian32(&cdb[2], lba);
  cdb[7] = static_cast<uint8_t>(blocks >> 8);
  cdb[8] = static_cast<uint8_t>(blocks);
  return cdb;
}

std::string Hex(UCHAR value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

}  // namespace

// The comma expression sizes and zeroes the storage before it is moved on; its left side is
// sequenced first, so the delegated constructor receives a buffer of exactly `length` bytes.
ScsiRequest::ScsiRequest(UCHAR target, std::vector<uint8_t> cdb, ULONG length, ULONG direction,
                         PageBytes storage)
    : ScsiRequest(Contents{}, target, cdb, (storage.assign(length, 0), std::move(storage)),
                  direction) {}

// The transfer length comes from data_, the member, because the `data` parameter has already been
// moved from when the body runs.
ScsiRequest::ScsiRequest(Contents, UCHAR target, const std::vector<uint8_t>& cdb, PageBytes data,
                         ULONG direction)
    : srb_(std::make_unique<SCSI_REQUEST_BLOCK>()), data_(std::move(data)), sense_(kSenseBytes) {
  auto length = static_cast<ULONG>(data_.size());
  std::memset(srb_.get(), 0, sizeof(SCSI_REQUEST_BLOCK));
  srb_->Length = sizeof(SCSI_REQUEST_BLOCK);
  srb_->Function = SRB_FUNCTION_EXECUTE_SCSI;
  srb_->TargetId = target;
  // A command longer than the block's Cdb array is cut to 16 bytes.
  srb_->CdbLength = static_cast<UCHAR>(cdb.size() < sizeof srb_->Cdb ? cdb.size() : 16);
  // An empty vector may return a null data(), which memcpy must not be given; Function() builds
  // its request with no command.
  if (srb_->CdbLength != 0) {
    std::memcpy(srb_->Cdb, cdb.data(), srb_->CdbLength);
  }
  // An empty buffer overrides the caller's direction and leaves DataBuffer null, so flags, length
  // and pointer agree on there being no data.
  srb_->SrbFlags = length != 0 ? direction : SRB_FLAGS_NO_DATA_TRANSFER;
  srb_->DataTransferLength = length;
  srb_->DataBuffer = length != 0 ? data_.data() : nullptr;
  srb_->SenseInfoBuffer = sense_.data();
  srb_->SenseInfoBufferLength = static_cast<UCHAR>(kSenseBytes);
  srb_->TimeOutValue = kTimeOutSeconds;
}

// The allocation length is the single byte 4, so command and buffer agree only for lengths up to
// 255.
ScsiRequest ScsiRequest::Inquiry(UCHAR target, ULONG length) {
  std::vector<uint8_t> cdb(6, 0);
  cdb[0] = SCSIOP_INQUIRY;
  cdb[4] = static_cast<uint8_t>(length);
  return ScsiRequest(target, cdb, length, SRB_FLAGS_DATA_IN);
}

ScsiRequest ScsiRequest::ReadCapacity(UCHAR target) {
  std::vector<uint8_t> cdb(10, 0);
  cdb[0] = SCSIOP_READ_CAPACITY;
  return ScsiRequest(target, cdb, kReadCapacityBytes, SRB_FLAGS_DATA_IN);
}

// The mask clears the top two bits of byte 2, the page control field. `length` is one byte wide,
// so the command and the buffer carry the same size.
ScsiRequest ScsiRequest::ModeSense6(UCHAR target, UCHAR page, UCHAR length) {
  std::vector<uint8_t> cdb(6, 0);
  cdb[0] = SCSIOP_MODE_SENSE;
  cdb[2] = page & 0x3F;  // current values of the page
  cdb[4] = length;
  return ScsiRequest(target, cdb, length, SRB_FLAGS_DATA_IN);
}

// The operation code of TEST UNIT READY is zero, so six zero bytes are the complete command.
ScsiRequest ScsiRequest::TestUnitReady(UCHAR target) {
  return ScsiRequest(target, std::vector<uint8_t>(6, 0), 0, 0);
}

// The command counts blocks while the buffer counts bytes: 8 blocks of 512 give a 4096-byte
// transfer.
ScsiRequest ScsiRequest::Read10(UCHAR target, uint32_t lba, uint16_t blocks, ULONG blockBytes,
                                PageBytes storage) {
  return ScsiRequest(target, BlockCdb10(SCSIOP_READ, lba, blocks), blocks * blockBytes,
                     SRB_FLAGS_DATA_IN, std::move(storage));
}

// Bypasses the public constructor, which would zero the payload. The transfer length is the
// payload's size, not derived from `blocks`, so the caller must keep the two consistent.
ScsiRequest ScsiRequest::Write10(UCHAR target, uint32_t lba, uint16_t blocks, PageBytes data) {
  return ScsiRequest(Contents{}, target, BlockCdb10(SCSIOP_WRITE, lba, blocks), std::move(data),
                     SRB_FLAGS_DATA_OUT);
}

ScsiRequest ScsiRequest::Write10(UCHAR target, uint32_t lba, uint16_t blocks,
                                 const std::vector<uint8_t>& data) {
  return Write10(target, lba, blocks, ToPageBytes(data));
}

// Byte 1 stays zero, so the device checks its medium without comparing against host data, and no
// buffer is needed.
ScsiRequest ScsiRequest::Verify10(UCHAR target, uint32_t lba, uint16_t blocks) {
  return ScsiRequest(target, BlockCdb10(SCSIOP_VERIFY, lba, blocks), 0, 0);
}

// The constructor sets EXECUTE SCSI first; replacing the function afterwards keeps the rest of the
// block, such as the sense buffer and the timeout.
ScsiRequest ScsiRequest::Function(UCHAR function, UCHAR target) {
  ScsiRequest request(target, {}, 0, 0);
  request.srb_->Function = function;
  return request;
}

// The offset wraps at the page size, so a whole page counts as 0. Pointers into the old buffer are
// invalid once the data has moved.
ScsiRequest& ScsiRequest::placeDataAt(size_t offset) {
  offset %= kPageSize;
  if (data_.get_allocator().offset() == offset) {
    return *this;
  }
  // Must be worked out before data_ is replaced, since the old address means nothing afterwards. A
  // null DataBuffer, or one pointed elsewhere, is left alone.
  const bool handed = srb_->DataBuffer != nullptr && srb_->DataBuffer == data_.data();
  data_ = ToPageBytes(data_.data(), data_.size(), offset);
  if (handed) {
    srb_->DataBuffer = data_.data();
  }
  return *this;
}

// Replaces the direction bits set at construction too, so a request with data needs its direction
// included in `flags`.
ScsiRequest& ScsiRequest::setFlags(ULONG flags) {
  srb_->SrbFlags = flags;
  return *this;
}

ScsiRequest& ScsiRequest::setTimeOut(ULONG seconds) {
  srb_->TimeOutValue = seconds;
  return *this;
}

// Only the block forgets the buffer; sense_ keeps its bytes and sense() stays usable.
ScsiRequest& ScsiRequest::withoutSense() {
  srb_->SenseInfoBuffer = nullptr;
  srb_->SenseInfoBufferLength = 0;
  return *this;
}

ScsiRequest& ScsiRequest::setBlock(uint32_t lba) {
  PutBigEndian32(&srb_->Cdb[2], lba);
  return *this;
}

// Leaves DataTransferLength and the buffer as they were, so a test can make the command ask for
// more or less than the block transfers.
ScsiRequest& ScsiRequest::setBlockCount(uint16_t blocks) {
  srb_->Cdb[7] = static_cast<UCHAR>(blocks >> 8);
  srb_->Cdb[8] = static_cast<UCHAR>(blocks);
  return *this;
}

// The table is indexed by the status code itself. The null entry holds the place of 0x0C, which
// has no name here; removing it would shift every later name by one.
std::string SrbStatusName(UCHAR status) {
  static const char* const kNames[] = {"SRB_STATUS_PENDING",
                                       "SRB_STATUS_SUCCESS",
                                       "SRB_STATUS_ABORTED",
                                       "SRB_STATUS_ABORT_FAILED",
                                       "SRB_STATUS_ERROR",
                                       "SRB_STATUS_BUSY",
                                       "SRB_STATUS_INVALID_REQUEST",
                                       "SRB_STATUS_INVALID_PATH_ID",
                                       "SRB_STATUS_NO_DEVICE",
                                       "SRB_STATUS_TIMEOUT",
                                       "SRB_STATUS_SELECTION_TIMEOUT",
                                       "SRB_STATUS_COMMAND_TIMEOUT",
                                       nullptr,
                                       "SRB_STATUS_MESSAGE_REJECTED",
                                       "SRB_STATUS_BUS_RESET",
                                       "SRB_STATUS_PARITY_ERROR",
                                       "SRB_STATUS_REQUEST_SENSE_FAILED",
                                       "SRB_STATUS_NO_HBA",
                                       "SRB_STATUS_DATA_OVERRUN",
                                       "SRB_STATUS_UNEXPECTED_BUS_FREE",
                                       "SRB_STATUS_PHASE_SEQUENCE_FAILURE",
                                       "SRB_STATUS_BAD_SRB_BLOCK_LENGTH",
                                       "SRB_STATUS_REQUEST_FLUSHED"};
  // Strips the two flag bits, which are appended as text further down: 0x84 becomes 0x04,
  // SRB_STATUS_ERROR, followed by the autosense flag.
  UCHAR base = SRB_STATUS(status);
  std::string name;
  if (base < sizeof kNames / sizeof kNames[0] && kNames[base] != nullptr) {
    name = kNames[base];
  } else if (base == SRB_STATUS_INVALID_LUN) {
    name = "SRB_STATUS_INVALID_LUN";
  } else if (base == SRB_STATUS_INVALID_TARGET_ID) {
    name = "SRB_STATUS_INVALID_TARGET_ID";
  } else if (base == SRB_STATUS_BAD_FUNCTION) {
    name = "SRB_STATUS_BAD_FUNCTION";
  } else if (base == SRB_STATUS_ERROR_RECOVERY) {
    name = "SRB_STATUS_ERROR_RECOVERY";
  } else {
    // Prints the code without its flags, since those are still added by name below.
    name = Hex(base);
  }
  if ((status & SRB_STATUS_QUEUE_FROZEN) != 0) {
    name += " | SRB_STATUS_QUEUE_FROZEN";
  }
  if ((status & SRB_STATUS_AUTOSENSE_VALID) != 0) {
    name += " | SRB_STATUS_AUTOSENSE_VALID";
  }
  return name;
}

// Unlisted codes are not an error; they come back as hexadecimal text.
std::string ScsiOpName(UCHAR opcode) {
  switch (opcode) {
    case SCSIOP_TEST_UNIT_READY:
      return "TEST UNIT READY";
    case SCSIOP_REQUEST_SENSE:
      return "REQUEST SENSE";
    case SCSIOP_INQUIRY:
      return "INQUIRY";
    case SCSIOP_MODE_SENSE:
      return "MODE SENSE(6)";
    case SCSIOP_READ_CAPACITY:
      return "READ CAPACITY";
    case SCSIOP_READ:
      return "READ(10)";
    case SCSIOP_WRITE:
      return "WRITE(10)";
    case SCSIOP_VERIFY:
      return "VERIFY(10)";
    default:
      return Hex(opcode);
  }
}

}  // namespace pellix::sim
