// HwInterrupt: interrupt service and the data phases of the request in progress; the timer
// that finds out whether the card's interrupts arrive at all.
#include "core/entry_points.h"
#include "core/paths.h"
#include "core/records.h"
#include "core/taskfile.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

BOOLEAN PELLIX_STDCALL HwInterrupt(PVOID /*DeviceExtension*/) {
  // Claims nothing for now; the interrupt path comes later.
  return FALSE;
}

#if PELLIX_BUS_CARDBUS
VOID PELLIX_STDCALL InterruptProbeTimer(PVOID DeviceExtension) {
  // Decides the interrupt state only; the polling timer it then arms comes later.
  auto& adapter = *static_cast<AdapterExtension*>(DeviceExtension);
  if (adapter.InterruptState == kInterruptsUnknown) {
    // No interrupt within the probe time: requests are followed by polling from now on.
    adapter.InterruptState = kInterruptsPolled;
    ScsiPortReadPortUchar(TaskFileOf(adapter).ControllerStatus());
  }
}
#endif

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
