// Error and sense mapping in its first form: every device error is reported as
// SRB_STATUS_ERROR with GOOD status; the per-error table, the sense data and the MODE SENSE
// reply conversions come later.
#include "core/sense.h"

#include "core/taskfile.h"
#include "platform/scsi_codes.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

UCHAR MapDeviceError(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
  // The error bits are read as the mapping will need them; the table comes later.
  ScsiPortReadPortUchar(TaskFileOf(adapter).Error());
  srb->ScsiStatus = SCSISTAT_GOOD;
  return SRB_STATUS_ERROR;
}

LONG ConvertModeSense6Reply(AdapterExtension& /*adapter*/, PSCSI_REQUEST_BLOCK /*srb*/,
                            ULONG /*replyBytes*/) {
  // Comes with the ATAPI MODE SENSE translation, which is the only source of such replies.
  return 0;
}

LONG AdjustModeSense10Reply(AdapterExtension& /*adapter*/, PSCSI_REQUEST_BLOCK /*srb*/,
                            ULONG /*replyBytes*/) {
  // Comes with the ATAPI MODE SENSE translation, which directs these replies here.
  return 0;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
