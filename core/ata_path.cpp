// AtaStartRequest: SCSI commands to an ATA disk.
#include "core/paths.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

UCHAR AtaStartRequest(AdapterExtension& /*adapter*/, PSCSI_REQUEST_BLOCK /*srb*/) {
  // Refuses every command for now; the disk commands and their emulation come later.
  return SRB_STATUS_INVALID_REQUEST;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
