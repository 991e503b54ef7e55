// HwAdapterControl of the Windows NT builds: Plug and Play stop and restart of the adapter.
#include "host_nt/adapter_control.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

SCSI_ADAPTER_CONTROL_STATUS PELLIX_STDCALL HwAdapterControl(
    PVOID /*DeviceExtension*/, SCSI_ADAPTER_CONTROL_TYPE /*ControlType*/, PVOID /*Parameters*/) {
  // Supports no control type: every request, the query of supported types included, is refused.
  return ScsiAdapterControlUnsuccessful;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
