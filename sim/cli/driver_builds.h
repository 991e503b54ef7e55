// The four driver builds as values, for the bench and for tests that run over the builds: each
// descriptor holds the build's entry points and the facts that distinguish it.
#pragma once

#include <string>

#include "core/all_builds.h"
#include "platform/port_driver.h"
#include "sim/port/port_driver.h"

namespace pellix::cli {

struct Build {
  const char* name;            // namespace of the build
  const char* (*buildName)();  // "pellix32 (Windows NT)" ...
  bool cardBus;
  bool hostNt;
  sim::PortDriver::DriverEntryRoutine driverEntry;
  PHW_INITIALIZE hwInitialize;
  PHW_STARTIO hwStartIo;
  PHW_INTERRUPT hwInterrupt;
  PHW_FIND_ADAPTER hwFindAdapter;
  PHW_RESET_BUS hwResetBus;
  PHW_ADAPTER_STATE hwAdapterState;
  PHW_ADAPTER_CONTROL hwAdapterControl;  // null in the Windows 9x builds
  ULONG adapterExtensionSize;
  // Windows NT builds: what RegisterPnpInterface was asked for (null in the Windows 9x builds).
  void (*resetPnpRequest)();
  bool (*pnpRequested)(ULONG* interfaceType);
  sim::PortFlavour flavour() const {
    return hostNt ? sim::PortFlavour::WindowsNt : sim::PortFlavour::Windows9x;
  }
};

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
};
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
          return nt_cardbus::LastPnpInterfaceRequest.Called != FALSE;
        },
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
};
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
};

inline const Build* const kAllBuilds[] = {&kW9xCardBus, &kNtCardBus, &kW9xPc16, &kNtPc16};

}  // namespace pellix::cli
