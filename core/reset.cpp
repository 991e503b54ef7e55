// HwResetBus: brings the channel back to a known state.
#include "core/bus.h"
#include "core/entry_points.h"
#include "core/records.h"
#include "core/taskfile.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

BOOLEAN PELLIX_STDCALL HwResetBus(PVOID DeviceExtension, ULONG /*PathId*/) {
  // Ends the request and resets the devices; the devices keep their identification and timing.
  auto& adapter = *static_cast<AdapterExtension*>(DeviceExtension);
  const TaskFile tf = TaskFileOf(adapter);
  StopEngineForReset(adapter);
  if (PSCSI_REQUEST_BLOCK srb = adapter.CurrentSrb; srb != nullptr) {
    ScsiPortCompleteRequest(&adapter, srb->PathId, srb->TargetId, srb->Lun, SRB_STATUS_BUS_RESET);
    adapter.CurrentSrb = nullptr;
    adapter.WordsLeft = 0;
    adapter.DataPointer = nullptr;
    ScsiPortNotification(NextRequest, &adapter);
  }
  adapter.InterruptExpected = 0;
  for (ULONG device = 0; device < kDeviceCount; ++device) {
    if (adapter.DevicePresent[device] == 0) {
      continue;
    }
    if (adapter.DeviceIsAtapi[device] != 0) {
      ScsiPortReadPortUchar(tf.AlternateStatus());
      AtapiSoftReset(adapter, device);
      ScsiPortReadPortUchar(tf.AlternateStatus());
    } else if (!QuickChannelReset(adapter)) {
      return FALSE;  // the disk did not come ready after the reset
    }
  }
  if constexpr (kCardBus) {
    ScsiPortReadPortUchar(tf.AlternateStatus());
    ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlInterruptsOn);
  }
  return TRUE;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
