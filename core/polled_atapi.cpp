// AtapiPolledCommand: one ATAPI packet command run to its end by polling.
#include "core/paths.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

BOOLEAN AtapiPolledCommand(AdapterExtension& /*adapter*/, USHORT /*byteCount*/) {
  // Sends nothing for now and answers as a device that did not take the packet; comes later.
  return FALSE;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
