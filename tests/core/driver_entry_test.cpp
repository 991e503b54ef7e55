// DriverEntry of every build and operating-system version: the registration record the port
// driver receives, what runs before it, and the status passed back.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "sim/nt/substitute_nt_kernel.h"
#include "tests/support/builds.h"
#include "sim/win9x/win9x_services.h"
#include "tests/support/port_bench.h"

namespace pellix {
namespace {

using test_support::Build;
using test_support::PortBench;

struct RegistrationCase {
  const Build* build;
  ULONG ntMajor;  // operating-system major version (Windows NT builds)
  ULONG size;     // HwInitializationDataSize
  INTERFACE_TYPE interfaceType;
  const char* vendorId;
  const char* deviceId;
  BOOLEAN mapBuffers;
  BOOLEAN needPhysicalAddresses;
  ULONG luExtensionSize;
  ULONG srbExtensionSize;
  bool adapterControl;
  std::optional<ULONG> pnpInterface;  // RegisterPnpInterface's argument; empty: not called
  unsigned versionQueries;
};

void PrintTo(const RegistrationCase& c, std::ostream* os) {
  *os << c.build->name << " on NT " << c.ntMajor;
}

const RegistrationCase kCases[] = {
    // build, NT major, size, interface, vendor, device, map buffers, physical addresses,
    // LunExtension, SrbExtension, adapter control, RegisterPnpInterface, version queries
    {&test_support::kW9xCardBus, 0, 76, PCIBus, "", "", TRUE, TRUE, 24, 152, false, std::nullopt,
     0},
    {&test_support::kNtCardBus, 4, 80, PCIBus, "1145", "8008", FALSE, TRUE, 24, 152, true, 5, 0},
    {&test_support::kNtCardBus, 5, 80, PCIBus, "1145", "8008", FALSE, TRUE, 24, 152, true, 5, 0},
    {&test_support::kW9xPc16, 0, 76, PCMCIABus, "", "", TRUE, FALSE, 4, 0, false, std::nullopt, 0},
    {&test_support::kNtPc16, 4, 76, Isa, "", "", TRUE, FALSE, 4, 0, false, std::nullopt, 1},
    {&test_support::kNtPc16, 5, 80, Isa, "", "", TRUE, FALSE, 4, 0, true, 1, 1},
    {&test_support::kNtPc16, 6, 80, Isa, "", "", TRUE, FALSE, 4, 0, true, 1, 1},
};

class DriverEntryRegistration : public ::testing::TestWithParam<RegistrationCase> {
 protected:
  DriverEntryRegistration() : bench(GetParam().build->flavour()) {
    kernel.setVersion(GetParam().ntMajor, 0, 1000);
    if (GetParam().build->resetPnpRequest != nullptr) {
      GetParam().build->resetPnpRequest();
    }
  }

  ULONG Load() {
    sim::nt::NtKernel::Scope installed(kernel);
    return bench.port.load(GetParam().build->driverEntry, &driverObject, &registryPath);
  }

  sim::nt::NtKernel kernel;
  PortBench bench;
  int driverObject = 0;
  int registryPath = 0;
};

TEST_P(DriverEntryRegistration, RecordHoldsTheBuildsValues) {
  const RegistrationCase& c = GetParam();
  const Build& build = *c.build;
  ULONG status = Load();

  ASSERT_EQ(bench.port.registrations().size(), 1u);
  const sim::Registration& r = bench.port.registrations()[0];
  EXPECT_EQ(r.size, c.size);
  EXPECT_EQ(r.interfaceType, c.interfaceType);
  EXPECT_EQ(r.hwInitialize, build.hwInitialize);
  EXPECT_EQ(r.hwStartIo, build.hwStartIo);
  EXPECT_EQ(r.hwInterrupt, build.hwInterrupt);
  EXPECT_EQ(r.hwFindAdapter, build.hwFindAdapter);
  EXPECT_EQ(r.hwResetBus, build.hwResetBus);
  EXPECT_EQ(r.hwDmaStarted, nullptr);
  EXPECT_EQ(r.hwAdapterState, build.hwAdapterState);
  EXPECT_EQ(r.hwAdapterControl, c.adapterControl ? build.hwAdapterControl : nullptr);
  EXPECT_EQ(r.deviceExtensionSize, build.adapterExtensionSize);
  EXPECT_EQ(r.specificLuExtensionSize, c.luExtensionSize);
  EXPECT_EQ(r.srbExtensionSize, c.srbExtensionSize);
  EXPECT_EQ(r.numberOfAccessRanges, 4u);
  EXPECT_EQ(r.mapBuffers, c.mapBuffers);
  EXPECT_EQ(r.needPhysicalAddresses, c.needPhysicalAddresses);
  EXPECT_EQ(r.taggedQueuing, FALSE);
  EXPECT_EQ(r.autoRequestSense, FALSE);
  EXPECT_EQ(r.multipleRequestPerLu, FALSE);
  EXPECT_EQ(r.receiveEvent, FALSE);
  // Exactly the digits, as many as the lengths say.
  EXPECT_EQ(r.vendorId, c.vendorId);
  EXPECT_EQ(r.deviceId, c.deviceId);
  EXPECT_EQ(kernel.versionQueries(), c.versionQueries);

  // The operating system's two arguments reach the port driver unchanged, with no context, and
  // the port driver's status comes back unchanged.
  EXPECT_EQ(r.argument1, &driverObject);
  EXPECT_EQ(r.argument2, &registryPath);
  EXPECT_EQ(r.hwContext, nullptr);
  EXPECT_EQ(status, r.status);
}

TEST_P(DriverEntryRegistration, PlugAndPlayInterfaceRegisteredWithTheBuildsType) {
  const RegistrationCase& c = GetParam();
  Load();
  if (c.build->pnpRequested == nullptr) {
    EXPECT_FALSE(c.pnpInterface.has_value());  // the Windows 9x builds have no such step
    return;
  }
  ULONG type = 0;
  bool called = c.build->pnpRequested(&type);
  EXPECT_EQ(called, c.pnpInterface.has_value());
  if (c.pnpInterface) {
    EXPECT_EQ(type, *c.pnpInterface);
  }
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, DriverEntryRegistration, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RegistrationCase>& info) {
                           return std::string(info.param.build->name) + "_nt" +
                                  std::to_string(info.param.ntMajor);
                         });

// With an adapter on offer, the port driver's start-up runs the registered HwFindAdapter;
// whatever it answers, DriverEntry hands back exactly what ScsiPortInitialize returned.
TEST(DriverEntryStatus, IsThePortDriversStatus) {
  for (const Build* build : test_support::kAllBuilds) {
    SCOPED_TRACE(build->name);
    PortBench bench(build->flavour());
    sim::AdapterOffer offer;
    offer.accessRanges = {ACCESS_RANGE{}};
    bench.port.offerAdapter(offer);
    sim::nt::NtKernel kernel;
    sim::nt::NtKernel::Scope installed(kernel);
    sim::w9x::Win9xServices system;  // the Windows 9x builds ask the configuration manager
    sim::w9x::Win9xServices::Scope systemInstalled(system);
    ULONG status = bench.port.load(build->driverEntry, nullptr, nullptr);
    ASSERT_EQ(bench.port.adapterCount(), 1u);
    EXPECT_EQ(status, bench.port.registrations().at(0).status);
    EXPECT_EQ(status,
              bench.port.initialized(0) ? sim::kPortStatusSuccess : sim::kPortStatusNoSuchDevice);
    EXPECT_EQ(bench.port.again(0), FALSE);
  }
}

}  // namespace
}  // namespace pellix
