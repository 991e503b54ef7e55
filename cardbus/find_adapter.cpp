// HwFindAdapter of the CardBus builds: finds and prepares the card's CardBus function.
#include "core/entry_points.h"
#include "core/records.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

ULONG PELLIX_STDCALL HwFindAdapter(PVOID /*DeviceExtension*/, PVOID /*HwContext*/,
                                   PVOID /*BusInformation*/, PCHAR /*ArgumentString*/,
                                   PPORT_CONFIGURATION_INFORMATION /*ConfigInfo*/, PBOOLEAN Again) {
  // Claims no adapter for now; the discovery of the CardBus function comes later.
  if (Again != nullptr) {
    *Again = FALSE;
  }
  return SP_RETURN_NOT_FOUND;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
