// The four driver builds as values, for tests that run over the builds: each descriptor holds the
// build's entry points and the facts that distinguish it.
#pragma once

#include <string>

#include "core/all_builds.h"
#include "platform/port_driver.h"
#include "sim/port/port_driver.h"

namespace pellix::test_support {

struct Build {
  const char* name;  // namespace of the build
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

#define PELLIX_TEST_BUILD_COMMON(ns, bus, nt)                                          \
#ns, bus, nt, &ns::DriverEntry, &ns::HwInitialize, &ns::HwStartIo, &ns::HwInterrupt, \
      &ns::HwFindAdapter, &ns::HwResetBus, &ns::HwAdapterState

inline const Build kW9xCardBus = {PELLIX_TEST_BUILD_COMMON(w9x_cardbus, true, false), nullptr,
                                  sizeof(w9x_cardbus::AdapterExtension), nullptr, nullptr};
inline const Build kNtCardBus = {
    PELLIX_TEST_BUILD_COMMON(nt_cardbus, true, true), &nt_cardbus::HwAdapterControl,
    sizeof(nt_cardbus::AdapterExtension), [] { nt_cardbus::LastPnpInterfaceRequest = {}; },
    [](ULONG* type) {
      *type = nt_cardbus::LastPnpInterfaceRequest.InterfaceType;
      return nt_cardbus::LastPnpInterfaceRequest.Called != FALSE;
    }};
inline const Build kW9xPc16 = {PELLIX_TEST_BUILD_COMMON(w9x_pc16, false, false), nullptr,
                               sizeof(w9x_pc16::AdapterExtension), nullptr, nullptr};
inline const Build kNtPc16 = {PELLIX_TEST_BUILD_COMMON(nt_pc16, false, true),
                              &nt_pc16::HwAdapterControl, sizeof(nt_pc16::AdapterExtension),
                              [] { nt_pc16::LastPnpInterfaceRequest = {}; },
                              [](ULONG* type) {
                                *type = nt_pc16::LastPnpInterfaceRequest.InterfaceType;
                                return nt_pc16::LastPnpInterfaceRequest.Called != FALSE;
                              }};

#undef PELLIX_TEST_BUILD_COMMON

inline const Build* const kAllBuilds[] = {&kW9xCardBus, &kNtCardBus, &kW9xPc16, &kNtPc16};

}  // namespace pellix::test_support
