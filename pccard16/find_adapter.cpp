// HwFindAdapter of the 16-bit builds: finds the card in 16-bit PC Card mode.
#include "core/entry_points.h"
#include "core/records.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

ULONG PELLIX_STDCALL HwFindAdapter(PVOID /*DeviceExtension*/, PVOID /*HwContext*/,
                                   PVOID /*BusInformation*/, PCHAR /*ArgumentString*/,
                                   PPORT_CONFIGURATION_INFORMATION /*ConfigInfo*/, PBOOLEAN Again) {
  // Claims no adapter: the card is neither reset nor mapped.
  if (Again != nullptr) {
    *Again = FALSE;
  }
  return SP_RETURN_NOT_FOUND;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
