// The four driver builds as values, for the bench and for tests that run over the builds: each
// descriptor holds the build's entry points and the facts that distinguish it.
#pragma once

#include "sim/bench/all_builds.h"
#include "sim/bench/driver_build.h"

namespace pellix::cli {

using Build = sim::DriverBuild;

// The extension arrives untyped, so the template argument must be the AdapterExtension of the
// build whose entry points filled it. Each build has its own structure, and another build's type
// could read the flags at the wrong offsets; for that reason each descriptor below names its own
// type here.
template <typename Extension>
sim::FoundDevices DevicesFound(const void* extension) {
  const auto& adapter = *static_cast<const Extension*>(extension);
  sim::FoundDevices found;
  for (int i = 0; i < 2; ++i) {
    // A flag counts as set for whatever nonzero value the driver stored. The index is the device
    // position, 0 or 1.
    found.present[i] = adapter.DevicePresent[i] != 0;
    found.atapi[i] = adapter.DeviceIsAtapi[i] != 0;
  }
  return found;
}

// resetPnpRequest, pnpRequested and hwAdapterControl are null here and in kW9xPc16, so code that
// runs over kAllBuilds must test them before a call.
inline const Build kW9xCardBus = {
    .name = "w9x_cardbus",
    .buildName = &w9x_cardbus::BuildName,
    .cardBus = true,
    .hostNt = false,
    .driverEntry = &w9x_cardbus::DriverEntry,
    .hwInitialize = &w9x_cardbus::HwInitialize,
    .hwStartIo = &w9x_cardbus::HwStartIo,
    .hwInterrupt = &w9x_cardbus::HwInterrupt,
    .hwFindAdapter = &w9x_cardbus::HwFindAdapter,
    .hwResetBus = &w9x_cardbus::HwResetBus,
    .hwAdapterState = &w9x_cardbus::HwAdapterState,
    .hwAdapterControl = nullptr,
    .adapterExtensionSize = sizeof(w9x_cardbus::AdapterExtension),
    .resetPnpRequest = nullptr,
    .pnpRequested = nullptr,
    .devicesFound = &DevicesFound<w9x_cardbus::AdapterExtension>,
};
// The two lambdas capture nothing and work on the one LastPnpInterfaceRequest of the build's
// namespace. Unless it is reset before a load, pnpRequested can still report the request of an
// earlier load.
inline const Build kNtCardBus = {
    .name = "nt_cardbus",
    .buildName = &nt_cardbus::BuildName,
    .cardBus = true,
    .hostNt = true,
    .driverEntry = &nt_cardbus::DriverEntry,
    .hwInitialize = &nt_cardbus::HwInitialize,
    .hwStartIo = &nt_cardbus::HwStartIo,
    .hwInterrupt = &nt_cardbus::HwInterrupt,
    .hwFindAdapter = &nt_cardbus::HwFindAdapter,
    .hwResetBus = &nt_cardbus::HwResetBus,
    .hwAdapterState = &nt_cardbus::HwAdapterState,
    .hwAdapterControl = &nt_cardbus::HwAdapterControl,
    .adapterExtensionSize = sizeof(nt_cardbus::AdapterExtension),
    .resetPnpRequest = [] { nt_cardbus::LastPnpInterfaceRequest = {}; },
    .pnpRequested =
        [](ULONG* type) {
          *type = nt_cardbus::LastPnpInterfaceRequest.InterfaceType;
          // *type has been written even when no request was made, so it has a meaning only when
          // this returns true.
          return nt_cardbus::LastPnpInterfaceRequest.Called != FALSE;
        },
    .devicesFound = &DevicesFound<nt_cardbus::AdapterExtension>,
};
inline const Build kW9xPc16 = {
    .name = "w9x_pc16",
    .buildName = &w9x_pc16::BuildName,
    .cardBus = false,
    .hostNt = false,
    .driverEntry = &w9x_pc16::DriverEntry,
    .hwInitialize = &w9x_pc16::HwInitialize,
    .hwStartIo = &w9x_pc16::HwStartIo,
    .hwInterrupt = &w9x_pc16::HwInterrupt,
    .hwFindAdapter = &w9x_pc16::HwFindAdapter,
    .hwResetBus = &w9x_pc16::HwResetBus,
    .hwAdapterState = &w9x_pc16::HwAdapterState,
    .hwAdapterControl = nullptr,
    .adapterExtensionSize = sizeof(w9x_pc16::AdapterExtension),
    .resetPnpRequest = nullptr,
    .pnpRequested = nullptr,
    .devicesFound = &DevicesFound<w9x_pc16::AdapterExtension>,
};
// hostNt makes MachineFileText write an nt_version, and cardBus being false makes it write [pc16]
// tables in place of [card] and [bridge].
inline const Build kNtPc16 = {
    .name = "nt_pc16",
    .buildName = &nt_pc16::BuildName,
    .cardBus = false,
    .hostNt = true,
    .driverEntry = &nt_pc16::DriverEntry,
    .hwInitialize = &nt_pc16::HwInitialize,
    .hwStartIo = &nt_pc16::HwStartIo,
    .hwInterrupt = &nt_pc16::HwInterrupt,
    .hwFindAdapter = &nt_pc16::HwFindAdapter,
    .hwResetBus = &nt_pc16::HwResetBus,
    .hwAdapterState = &nt_pc16::HwAdapterState,
    .hwAdapterControl = &nt_pc16::HwAdapterControl,
    .adapterExtensionSize = sizeof(nt_pc16::AdapterExtension),
    .resetPnpRequest = [] { nt_pc16::LastPnpInterfaceRequest = {}; },
    .pnpRequested =
        [](ULONG* type) {
          *type = nt_pc16::LastPnpInterfaceRequest.InterfaceType;
          return nt_pc16::LastPnpInterfaceRequest.Called != FALSE;
        },
    .devicesFound = &DevicesFound<nt_pc16::AdapterExtension>,
};

// The descriptors are inline variables, so each has a single address in the whole program and
// builds can be compared by pointer.
inline const Build* const kAllBuilds[] = {&kW9xCardBus, &kNtCardBus, &kW9xPc16, &kNtPc16};

}  // namespace pellix::cli
