// The Windows 9x CardBus build's status values: how device 0 is driven, recorded in the
// adapter's software registry key at the end of every HwInitialize. Windows 9x builds only;
// empty in the others.
#if defined(PELLIX_HOST_W9X_STATUS_VALUES_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_HOST_W9X_STATUS_VALUES_H_
#undef PELLIX_HOST_W9X_STATUS_VALUES_H_
#else
#define PELLIX_HOST_W9X_STATUS_VALUES_H_
#endif

#include "core/build.h"
#include "core/records.h"

#if !PELLIX_HOST_NT
namespace pellix::PELLIX_BUILD_NAMESPACE {

// Records in the adapter's software key how device 0 is driven (CardBus build): "StatXferMode"
// (the transfer method as a letter and a bus width), "StatDeviceMode" (ModeOverride) and
// "StatDmaMode" (UseMultiwordDma), all REG_BINARY, under the adapter class's key named by the
// "Driver" value of the device node in the port driver's adapter record. No
// signature in that record, no "Driver" value or no such key: nothing is written. The 16-bit
// build writes nothing.
void WriteStatusValues(AdapterExtension& adapter);

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
#endif  // !PELLIX_HOST_NT

#endif  // toggled guard
