// One SCSI request as an operating system's class driver would build it: the request block with
// its command descriptor block, the data buffer and an 18-byte sense buffer, all owned here and
// at fixed host addresses for the request's lifetime (the object may be moved; the block and the
// buffers stay where they are). The data buffer is page-placed memory (PageBytes), so that the
// port driver hands it to the driver as it is, at a physical address that does not depend on the
// host's heap. A finished request hands its data buffer on (takeData) so that the next one reuses
// the memory. The builders follow SBC (INQUIRY, READ CAPACITY(10), MODE
// SENSE(6), TEST UNIT READY, READ(10), WRITE(10), VERIFY(10)).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/port_driver.h"
#include "sim/port/physical_pages.h"

namespace pellix::sim {

class ScsiRequest {
 public:
  static constexpr ULONG kSenseBytes = 18;           // fixed-format sense data
  static constexpr ULONG kTimeOutSeconds = 10;       // what a class driver gives a request
  static constexpr ULONG kInquiryBytes = 36;         // standard INQUIRY data
  static constexpr ULONG kReadCapacityBytes = 8;     // last block address, block length
  static constexpr UCHAR kModeSenseAllPages = 0x3F;  // page code: every page

  // A request to `target` (path 0, logical unit 0) with a zeroed data buffer of `length` bytes
  // moving in `direction` (SRB_FLAGS_DATA_IN, SRB_FLAGS_DATA_OUT or 0) and the CDB given. The
  // buffer is made in `storage` (its memory and its page offset reused).
  ScsiRequest(UCHAR target, std::vector<uint8_t> cdb, ULONG length, ULONG direction,
              PageBytes storage = {});

  static ScsiRequest Inquiry(UCHAR target, ULONG length = kInquiryBytes);
  static ScsiRequest ReadCapacity(UCHAR target);
  static ScsiRequest ModeSense6(UCHAR target, UCHAR page = kModeSenseAllPages, UCHAR length = 0xC0);
  static ScsiRequest TestUnitReady(UCHAR target);
  static ScsiRequest Read10(UCHAR target, uint32_t lba, uint16_t blocks, ULONG blockBytes,
                            PageBytes storage = {});
  static ScsiRequest Write10(UCHAR target, uint32_t lba, uint16_t blocks, PageBytes data);
  static ScsiRequest Write10(UCHAR target, uint32_t lba, uint16_t blocks,
                             const std::vector<uint8_t>& data);
  static ScsiRequest Verify10(UCHAR target, uint32_t lba, uint16_t blocks);
  // A request block of a function other than EXECUTE SCSI (SRB_FUNCTION_SHUTDOWN ...): no CDB,
  // no data.
  static ScsiRequest Function(UCHAR function, UCHAR target);

  // Changes to a request built here, for requests that a test shapes by hand.
  ScsiRequest& setFlags(ULONG flags);  // SrbFlags exactly as given
  ScsiRequest& setTimeOut(ULONG seconds);
  ScsiRequest& withoutSense();  // no sense buffer: the request asks for no autosense
  // The block address (bytes 2-5) and block count (bytes 7-8) of a ten-byte CDB.
  ScsiRequest& setBlock(uint32_t lba);
  ScsiRequest& setBlockCount(uint16_t blocks);

  PSCSI_REQUEST_BLOCK srb() { return srb_.get(); }
  const SCSI_REQUEST_BLOCK& block() const { return *srb_; }
  UCHAR opcode() const { return srb_->Cdb[0]; }
  PageBytes& data() { return data_; }
  const PageBytes& data() const { return data_; }
  const std::vector<uint8_t>& sense() const { return sense_; }
  // Moves the data buffer (its bytes kept) to start `offset` bytes past a page boundary, unless it
  // does already; the request block follows. For a request not yet handed on.
  ScsiRequest& placeDataAt(size_t offset);
  // The data buffer, for the next request to reuse; the request must be finished.
  PageBytes takeData() { return std::move(data_); }

 private:
  struct Contents {};  // `data` is the buffer as it is
  ScsiRequest(Contents, UCHAR target, const std::vector<uint8_t>& cdb, PageBytes data,
              ULONG direction);

  std::unique_ptr<SCSI_REQUEST_BLOCK> srb_;
  PageBytes data_;
  std::vector<uint8_t> sense_;
};

// The standard name of an SRB status with its flag bits ("SRB_STATUS_SUCCESS",
// "SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID"); "0xNN" for a value without one.
std::string SrbStatusName(UCHAR status);
// The name of a SCSI operation code ("INQUIRY", "READ(10)" ...; "0xNN" otherwise).
std::string ScsiOpName(UCHAR opcode);

}  // namespace pellix::sim
