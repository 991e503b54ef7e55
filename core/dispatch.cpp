// HwStartIo: the port driver hands every request block to the driver here.
#include "core/entry_points.h"
#include "core/records.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

BOOLEAN PELLIX_STDCALL HwStartIo(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb) {
  // Refuses every request for now; function dispatch and the command paths come later.
  Srb->SrbStatus = SRB_STATUS_INVALID_REQUEST;
  ScsiPortNotification(RequestComplete, DeviceExtension, Srb);
  ScsiPortNotification(NextRequest, DeviceExtension);
  return TRUE;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
