// Error and sense mapping: every device error is reported as SRB_STATUS_ERROR with GOOD status
// and no sense data; the MODE SENSE reply conversions leave the reply as the device sent it.
#include "core/sense.h"

#include "core/taskfile.h"
#include "platform/scsi_codes.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

UCHAR MapDeviceError(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
  // The Error register is read (the device expects it) and its bits are not looked at.
  ScsiPortReadPortUchar(TaskFileOf(adapter).Error());
  srb->ScsiStatus = SCSISTAT_GOOD;
  return SRB_STATUS_ERROR;
}

LONG ConvertModeSense6Reply(AdapterExtension& /*adapter*/, PSCSI_REQUEST_BLOCK /*srb*/,
                            ULONG /*replyBytes*/) {
  // Nothing to take back: no MODE SENSE(6) is sent to a device as MODE SENSE(10).
  return 0;
}

LONG AdjustModeSense10Reply(AdapterExtension& /*adapter*/, PSCSI_REQUEST_BLOCK /*srb*/,
                            ULONG /*replyBytes*/) {
  // The reply stays as the device sent it: nothing to add to the position.
  return 0;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
