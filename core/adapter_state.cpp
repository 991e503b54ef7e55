// HwAdapterState: the port driver quiets the adapter (SaveState FALSE) before it hands the
// machine back to a real-mode driver.
#include "core/entry_points.h"
#include "core/records.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

BOOLEAN PELLIX_STDCALL HwAdapterState(PVOID /*DeviceExtension*/, PVOID /*Context*/,
                                      BOOLEAN /*SaveState*/) {
  // Touches neither the card nor the socket: the adapter is left as it is.
  return TRUE;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
