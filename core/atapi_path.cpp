// AtapiStartRequest: SCSI commands to an ATAPI packet device.
#include "core/paths.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

UCHAR AtapiStartRequest(AdapterExtension& /*adapter*/, PSCSI_REQUEST_BLOCK /*srb*/) {
  // No packet command is sent: every command to an ATAPI device ends with SRB_STATUS_ERROR.
  return SRB_STATUS_ERROR;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
