// The Windows 9x CardBus build's status values.
#include "host_w9x/status_values.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

void WriteStatusValues(AdapterExtension& /*adapter*/) {}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
