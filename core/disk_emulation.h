// The three SCSI commands an ATA disk path answers itself from the disk's IDENTIFY DEVICE words:
// INQUIRY, MODE SENSE(6) and READ CAPACITY (SCSI-2 direct-access device replies). A reply is
// built in the caller's buffer, which is cleared over its whole length first; bytes of the
// reply's layout that lie past the end of the buffer are dropped.
#if defined(PELLIX_CORE_DISK_EMULATION_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_CORE_DISK_EMULATION_H_
#undef PELLIX_CORE_DISK_EMULATION_H_
#else
#define PELLIX_CORE_DISK_EMULATION_H_
#endif

#include "core/build.h"
#include "core/identify.h"
#include "core/records.h"
#include "platform/port_driver.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

// IDENTIFY DEVICE words the replies read besides those of discovery.
inline constexpr unsigned kIdWordFirmware = 23;         // firmware revision, words 23 to 26
inline constexpr unsigned kIdWordCurrentCapacity = 57;  // current capacity, words 57 (low), 58

// GET MEDIA STATUS of a removable-media disk: ERR with the error register saying why not ready.
inline constexpr UCHAR kAtaGetMediaStatus = 0xDA;

// Reply lengths as laid out.
inline constexpr ULONG kInquiryReplyLength = 36;
inline constexpr ULONG kModeSenseReplyLength = 64;
inline constexpr ULONG kReadCapacityReplyLength = 8;

// The disk has a removable medium (word 0 bit 7).
constexpr bool IsRemovable(const USHORT* identify) {
  return (identify[kIdWordConfig] & kIdConfigRemovable) != 0;
}
// The disk takes logical block addresses (word 49 bit 9).
constexpr bool SupportsLba(const USHORT* identify) {
  return (identify[kIdWordCapabilities] & kIdCapabilityLba) != 0;
}
// Cylinders x heads x sectors per track, as an unsigned 32-bit number.
constexpr ULONG GeometrySectors(const USHORT* identify) {
  return ULONG{identify[kIdWordCylinders]} * identify[kIdWordHeads] * identify[kIdWordSectors];
}

// INQUIRY: device type, removable bit, model characters 1 to 20, four spaces, firmware
// characters 1 to 4.
void BuildInquiryReply(const USHORT* identify, PUCHAR buffer, ULONG length);

// MODE SENSE(6), whatever page the CDB asks for: header with the allocation length as the mode
// data length, one block descriptor for the blocks up to `lastBlock` (saturated at 0xFFFFFF),
// and the error recovery, format device and rigid disk geometry pages.
void BuildModeSenseReply(const USHORT* identify, ULONG lastBlock, UCHAR allocationLength,
                         PUCHAR buffer, ULONG length);

// The last block address that the stored identification gives (before the disk is asked).
ULONG StoredLastBlock(const AdapterExtension& adapter, ULONG target);

// The 8-byte READ CAPACITY reply: the last block address and the block length 512.
void BuildReadCapacityReply(ULONG lastBlock, PUCHAR buffer, ULONG length);

// READ CAPACITY of the request's target. A removable disk is first asked for its media status
// and identified again. SRB_STATUS_SUCCESS with the reply in the buffer, or SRB_STATUS_PENDING
// when the media-status command failed (the interrupt path then reports the error).
UCHAR EmulateReadCapacity(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb);

}  // namespace pellix::PELLIX_BUILD_NAMESPACE

#endif  // toggled guard
