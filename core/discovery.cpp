// HwInitialize: channel reset, device discovery and identification.
#include "core/entry_points.h"
#include "core/records.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

BOOLEAN PELLIX_STDCALL HwInitialize(PVOID /*DeviceExtension*/) {
  // Touches no hardware for now; discovery of the two devices comes later.
  return TRUE;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
