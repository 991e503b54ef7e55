// The adapter's access ranges in PORT_CONFIGURATION_INFORMATION, read and written in the layout of
// this build's port driver: entries of 16 bytes, or the Windows 9x port driver's packed entries
// of 13 bytes.
#if defined(PELLIX_CORE_ACCESS_RANGES_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_CORE_ACCESS_RANGES_H_
#undef PELLIX_CORE_ACCESS_RANGES_H_
#else
#define PELLIX_CORE_ACCESS_RANGES_H_
#endif

#include "core/build.h"
#include "platform/port_driver.h"
#include "platform/w9x_port.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

// Range `index` of the configuration.
inline ACCESS_RANGE GetAccessRange(const PORT_CONFIGURATION_INFORMATION* config, ULONG index) {
  ACCESS_RANGE range = {};
  if constexpr (kHostW9x) {
    const auto* packed = reinterpret_cast<const W9X_ACCESS_RANGE*>(config->AccessRanges) + index;
    range.RangeStart.QuadPart = packed->RangeStart.QuadPart;
    range.RangeLength = packed->RangeLength;
    range.RangeInMemory = packed->RangeInMemory;
  } else {
    range = (*config->AccessRanges)[index];
  }
  return range;
}

// Replaces range `index` of the configuration.
inline VOID SetAccessRange(PORT_CONFIGURATION_INFORMATION* config, ULONG index,
                           const ACCESS_RANGE& range) {
  if constexpr (kHostW9x) {
    auto* packed = reinterpret_cast<W9X_ACCESS_RANGE*>(config->AccessRanges) + index;
    packed->RangeStart.QuadPart = range.RangeStart.QuadPart;
    packed->RangeLength = range.RangeLength;
    packed->RangeInMemory = range.RangeInMemory;
  } else {
    (*config->AccessRanges)[index] = range;
  }
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE

#endif  // toggled guard
