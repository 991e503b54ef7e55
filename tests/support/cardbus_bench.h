// The bench of tests/support/driver_bench.h with a CardBus build: the card function behind a
// CardBus bridge, the bridges both CardBus builds know or not, and the PC-98 chipset device.
//
//   CardBusBench bench(kNtCardBus, CardBusSetupWith([](CardBusSetup& s) { s.options = "dmabm"; }));
//   bench.attachDisk(0);
//   bench.start();
//   EXPECT_EQ(bench.port.findAdapterResult(0), SP_RETURN_FOUND);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/port_driver.h"
#include "sim/bench/bench.h"
#include "sim/hw/ata_disk.h"
#include "sim/hw/machine.h"
#include "sim/hw/pci_bus.h"
#include "sim/nt/substitute_nt_kernel.h"
#include "sim/port/substitute_port_driver.h"
#include "sim/win9x/win9x_services.h"
#include "tests/support/builds.h"
#include "tests/support/driver_bench.h"

namespace pellix::test_support {

using sim::kEnumPciPath;
using sim::PciIds;
using sim::PnpName;

// CardBus bridges: recognised by both CardBus builds, by the Windows NT build only, by neither.
inline constexpr PciIds kBridgeKnownToBoth = {0x1180, 0x0478};
inline constexpr PciIds kBridgeKnownToNt = {0x1217, 0x6872};
inline constexpr PciIds kBridgeUnknown = sim::kGenericCardBusBridge;
// The chipset device that the Windows 9x build asks the PCI BIOS for on a PC-98.
inline constexpr PciIds kPc98Chipset = {0x8086, 0x1235};

// The CardBus tests' names of the bench (tests/support/driver_bench.h).
using CardBusBench = DriverBench;
using CardBusSetup = BenchSetup;
inline constexpr auto& CardBusSetupWith = SetupWith;

using sim::CardBusMachineConfig;
inline sim::PortDriver::Settings PortSettings(const Build& build, sim::PortDriver::Settings s) {
  return sim::PortSettingsFor(build, s);
}

using sim::AccessRange;

}  // namespace pellix::test_support
