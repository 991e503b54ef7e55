// What a failed command becomes for the port driver: the SRB status, the SCSI status and the
// sense data of an ATA disk; and the two MODE SENSE reply conversions applied on completion.
#if defined(PELLIX_CORE_SENSE_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_CORE_SENSE_H_
#undef PELLIX_CORE_SENSE_H_
#else
#define PELLIX_CORE_SENSE_H_
#endif

#include "core/build.h"
#include "core/records.h"
#include "platform/port_driver.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

// The request ended with the device's error bit: reads the Error register and answers the SRB
// status; sets the request's ScsiStatus and, for ATA disks, its sense data.
UCHAR MapDeviceError(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb);

// A MODE SENSE(6) sent as MODE SENSE(10): turns the reply of `replyBytes` bytes in ScratchBuffer
// into the 6-byte form in the request's buffer. Answers the words to take back from the
// request's position.
LONG ConvertModeSense6Reply(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb, ULONG replyBytes);

// A MODE SENSE(10): adds the block descriptor and corrects the reply. Answers the words to add
// to the request's position.
LONG AdjustModeSense10Reply(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb, ULONG replyBytes);

}  // namespace pellix::PELLIX_BUILD_NAMESPACE

#endif  // toggled guard
