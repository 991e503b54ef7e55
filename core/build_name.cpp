// The build's own name, as the bench and the demo print it.
#include "core/driver.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

const char* BuildName() {
  if constexpr (kCardBus) {
    return kHostNt ? "pellix32 (Windows NT)" : "pellix32 (Windows 9x)";
  } else {
    return kHostNt ? "pellix16 (Windows NT)" : "pellix16 (Windows 9x)";
  }
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
