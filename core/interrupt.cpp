// HwInterrupt: interrupt service and the data phases of the request in progress.
#include "core/entry_points.h"
#include "core/records.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

BOOLEAN PELLIX_STDCALL HwInterrupt(PVOID /*DeviceExtension*/) {
  // Claims nothing for now; the interrupt path comes later.
  return FALSE;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
