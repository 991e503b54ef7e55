// HwResetBus: brings the channel back to a known state. Stops the bus-master engine, ends the
// request in progress with SRB_STATUS_BUS_RESET, resets each device that discovery found and
// gives it back what a reset clears (disk geometry, packet-device identification, timing).
#include "core/bus.h"
#include "core/entry_points.h"
#include "core/identify.h"
#include "core/records.h"
#include "core/taskfile.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

// Alternate Status of a packet device that has finished its DEVICE RESET (no BSY, no DRDY: the
// packet signature state).
inline constexpr UCHAR kAtapiResetDoneStatus = 0x00;

// A packet device: DEVICE RESET, then, once it shows the reset done, its identification and
// timing again. A device showing anything else is left as it is; its next request tells.
void ResetPacketDevice(AdapterExtension& adapter, ULONG device) {
  const TaskFile tf = TaskFileOf(adapter);
  ScsiPortReadPortUchar(tf.AlternateStatus());
  AtapiSoftReset(adapter, device);
  if (ScsiPortReadPortUchar(tf.AlternateStatus()) != kAtapiResetDoneStatus) {
    return;
  }
  // The Windows NT 16-bit build leaves a stopped adapter's devices unidentified.
  if (kPc16 && kHostNt && AdapterStoppedOf(adapter) != 0) {
    return;
  }
  IdentifyDevice(adapter, device,
                 kAtaIdentifyPacketDevice);  // a failure is met by the next request
  SetTransferMode(adapter, device);
}

}  // namespace

BOOLEAN PELLIX_STDCALL HwResetBus(PVOID DeviceExtension, ULONG /*PathId*/) {
  auto& adapter = *static_cast<AdapterExtension*>(DeviceExtension);
  const TaskFile tf = TaskFileOf(adapter);
  StopEngineForReset(adapter);
  if (PSCSI_REQUEST_BLOCK srb = adapter.CurrentSrb; srb != nullptr) {
    // Ends every request the port driver holds for the unit.
    ScsiPortCompleteRequest(&adapter, srb->PathId, srb->TargetId, srb->Lun, SRB_STATUS_BUS_RESET);
    adapter.CurrentSrb = nullptr;
    adapter.WordsLeft = 0;
    adapter.DataPointer = nullptr;
    ScsiPortNotification(NextRequest, &adapter);
  }
  adapter.InterruptExpected = 0;
  // MultipleSectors, ModeOverride, the quirk flags and BlockSize keep their values.
  for (ULONG device = 0; device < kDeviceCount; ++device) {
    if (adapter.DevicePresent[device] == 0) {
      continue;
    }
    if (adapter.DeviceIsAtapi[device] != 0) {
      ResetPacketDevice(adapter, device);
      continue;
    }
    if (!QuickChannelReset(adapter, device)) {
      return FALSE;  // the disk did not come ready after the reset
    }
    ReapplyEarlierGeometry(adapter, device);
    InitializeDeviceParameters(adapter, device);  // a failure is met by the next request
    SetTransferMode(adapter, device);
  }
  if constexpr (kCardBus) {
    ScsiPortReadPortUchar(tf.AlternateStatus());
    ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlInterruptsOn);
  }
  return TRUE;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
