// One build of the driver as the bench sees it: the build's entry points and the facts that
// distinguish it. Each build describes itself (sim/bench/build_descriptor.cpp) and
// sim/bench/builds.h lists the four, so that the bench itself names no driver symbol.
#pragma once

#include "platform/port_driver.h"
#include "sim/port/substitute_port_driver.h"

namespace pellix::sim {

// What HwInitialize found on the channel, by position.
struct FoundDevices {
  bool present[2] = {false, false};
  bool atapi[2] = {false, false};
};

struct DriverBuild {
  const char* name;            // namespace of the build: "nt_cardbus" ...
  const char* (*buildName)();  // "pellix32 (Windows NT)" ...
  const char* driverName;      // "pellix32" or "pellix16": the driver's file and service name
  bool cardBus;
  bool hostNt;
  PortDriver::DriverEntryRoutine driverEntry;
  PHW_INITIALIZE hwInitialize;
  PHW_STARTIO hwStartIo;
  PHW_INTERRUPT hwInterrupt;
  PHW_FIND_ADAPTER hwFindAdapter;
  PHW_RESET_BUS hwResetBus;
  PHW_ADAPTER_STATE hwAdapterState;
  PHW_ADAPTER_CONTROL hwAdapterControl;  // null in the Windows 9x builds
  ULONG adapterExtensionSize;
  // Reads the devices found from the build's adapter extension.
  FoundDevices (*devicesFound)(const void* extension);
  PortFlavour flavour() const { return hostNt ? PortFlavour::WindowsNt : PortFlavour::Windows9x; }
};

}  // namespace pellix::sim
