// The host seam of the Windows 9x builds: DriverEntry registers nothing of its own and requests
// leave no registry entry; HwInitialize ends with the CardBus build's status values.
#include "core/host.h"

#include "host_w9x/status_values.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

void PrepareHostRegistration(HW_INITIALIZATION_DATA& /*init*/) {}

void NoteRequestStarted(AdapterExtension& /*adapter*/) {}

void FinishHostInitialize(AdapterExtension& adapter) {
  if constexpr (kCardBus) {
    WriteStatusValues(adapter);
  }
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
