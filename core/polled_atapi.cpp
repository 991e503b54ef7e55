// AtapiPolledCommand: one ATAPI packet command run to its end by polling.
#include "core/paths.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

BOOLEAN AtapiPolledCommand(AdapterExtension& /*adapter*/, USHORT /*byteCount*/) {
  // Sends nothing to the device and answers as a device that did not take the packet.
  return FALSE;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
