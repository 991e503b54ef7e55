// HwAdapterState: the port driver has the adapter made quiet (SaveState FALSE) before it hands
// the machine back to a real-mode driver, and before a Plug and Play stop or restart.
#include "core/bus.h"
#include "core/entry_points.h"
#include "core/records.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

BOOLEAN PELLIX_STDCALL HwAdapterState(PVOID DeviceExtension, PVOID /*Context*/, BOOLEAN SaveState) {
  // Saving needs nothing: the driver keeps no state the real-mode side could change.
  if (SaveState == FALSE && DeviceExtension != nullptr) {
    QuietAdapter(*static_cast<AdapterExtension*>(DeviceExtension));
  }
  return TRUE;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
