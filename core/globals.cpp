// The driver's global state, shared by every adapter of the driver.
#include "core/records.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

UCHAR Pc98Machine;

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
