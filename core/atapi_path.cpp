// AtapiStartRequest: SCSI commands to an ATAPI packet device.
#include "core/paths.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

UCHAR AtapiStartRequest(AdapterExtension& /*adapter*/, PSCSI_REQUEST_BLOCK /*srb*/) {
  // Fails every command for now; the packet protocol comes later.
  return SRB_STATUS_ERROR;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
