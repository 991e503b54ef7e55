// The bench's descriptor of one driver build, compiled once per build like the driver sources:
// the build's entry points by their own names and what sets the build apart.
#include "sim/bench/build_descriptor.h"

#include "sim/bench/build_headers.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

sim::FoundDevices DevicesFound(const void* extension) {
  const auto& adapter = *static_cast<const AdapterExtension*>(extension);
  sim::FoundDevices found;
  for (unsigned i = 0; i < kDeviceCount; ++i) {
    found.present[i] = adapter.DevicePresent[i] != 0;
    found.atapi[i] = adapter.DeviceIsAtapi[i] != 0;
  }
  return found;
}

}  // namespace

constinit const sim::DriverBuild kDriverBuild = {
    .name = kBuildName,
    .buildName = &BuildName,
    .driverName = kCardBus ? "pellix32" : "pellix16",
    .cardBus = kCardBus,
    .hostNt = kHostNt,
    .driverEntry = &DriverEntry,
    .hwInitialize = &HwInitialize,
    .hwStartIo = &HwStartIo,
    .hwInterrupt = &HwInterrupt,
    .hwFindAdapter = &HwFindAdapter,
    .hwResetBus = &HwResetBus,
    .hwAdapterState = &HwAdapterState,
#if PELLIX_HOST_NT
    .hwAdapterControl = &HwAdapterControl,
#else
    .hwAdapterControl = nullptr,
#endif
    .adapterExtensionSize = sizeof(AdapterExtension),
    .devicesFound = &DevicesFound,
};

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
