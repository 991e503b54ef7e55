// HwResetBus: brings the channel back to a known state.
#include "core/entry_points.h"
#include "core/records.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

BOOLEAN PELLIX_STDCALL HwResetBus(PVOID /*DeviceExtension*/, ULONG /*PathId*/) {
  // Resets nothing for now; the channel and device resets come later.
  return TRUE;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
