// DriverEntry of every build and operating-system version: the registration record the port
// driver receives, what runs before it, and the status passed back.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/nt/substitute_nt_kernel.h"
#include "sim/bench/bench.h"
#include "tests/support/builds.h"
#include "sim/win9x/win9x_services.h"
#include "tests/support/port_bench.h"

namespace pellix {
namespace {

using sim::nt::RegistryOp;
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
    if (GetParam().build->hostNt) {
      kernel.registry().installService(GetParam().build->driverName);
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

// The registration is seen in the registry: under the service's Parameters key, the key
// PnpInterface with the value "5" = 1 for PCIBus and "1" = 0x11 for any other type.
TEST_P(DriverEntryRegistration, PlugAndPlayInterfaceRegisteredWithTheBuildsType) {
  const RegistrationCase& c = GetParam();
  Load();
  const std::string key = sim::PnpInterfaceKey(*c.build);
  if (!c.pnpInterface) {
    EXPECT_FALSE(kernel.registry().exists(key));
    return;
  }
  const bool pci = *c.pnpInterface == PCIBus;
  std::vector<sim::RegistryValue> values = sim::PnpInterfaceValues(kernel.registry(), *c.build);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].name, pci ? "5" : "1");
  EXPECT_EQ(values[0].type, REG_DWORD);
  EXPECT_EQ(kernel.registry().dword(key, values[0].name), pci ? 1u : 0x11u);
  EXPECT_FALSE(kernel.registry().key(key)->isVolatile());
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, DriverEntryRegistration, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RegistrationCase>& info) {
                           return std::string(info.param.build->name) + "_nt" +
                                  std::to_string(info.param.ntMajor);
                         });

// The Plug and Play registration of the Windows NT CardBus build against the registry it
// finds: the Parameters key opened or created, an existing PnpInterface key left as it is, and
// every registry failure ending the registration without stopping DriverEntry.
struct PnpRegistryCase {
  const char* name;
  bool serviceKey;         // the service key is installed
  bool parametersKey;      // its Parameters key exists
  bool pnpInterfaceKey;    // PnpInterface exists, with the value "7" = 7
  bool failCreate;         // creating the PnpInterface key fails
  bool parametersAfter;    // Parameters exists afterwards
  const char* valueAfter;  // the value PnpInterface holds afterwards; null: no key
};

TEST(PnpInterfaceRegistration, FollowsWhatTheRegistryHolds) {
  const PnpRegistryCase cases[] = {
      {"installed service", true, false, false, false, true, "5"},
      {"Parameters already there", true, true, false, false, true, "5"},
      {"registered at an earlier start", true, true, true, false, true, "7"},
      {"PnpInterface cannot be created", true, true, false, true, true, nullptr},
      {"no service key", false, false, false, false, false, nullptr},
  };
  const Build& build = test_support::kNtCardBus;
  const std::string key = sim::PnpInterfaceKey(build);
  const std::string parameters = key.substr(0, key.rfind('\\'));
  for (const PnpRegistryCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::nt::NtKernel kernel;
    if (c.serviceKey) {
      kernel.registry().installService(build.driverName);
    }
    if (c.parametersKey) {
      kernel.registry().createKey(parameters);
    }
    if (c.pnpInterfaceKey) {
      kernel.registry().setDword(key, "7", 7);
    }
    if (c.failCreate) {
      kernel.registry().failCall(RegistryOp::ZwCreateKey, key, STATUS_ACCESS_DENIED);
    }
    PortBench bench(build.flavour());
    ULONG status = 0;
    {
      sim::nt::NtKernel::Scope installed(kernel);
      status = bench.port.load(build.driverEntry, nullptr, nullptr);
    }
    ASSERT_EQ(bench.port.registrations().size(), 1u) << "DriverEntry went on to the port driver";
    EXPECT_EQ(status, bench.port.registrations().at(0).status);
    EXPECT_EQ(kernel.registry().exists(parameters), c.parametersAfter);
    std::vector<sim::RegistryValue> values = sim::PnpInterfaceValues(kernel.registry(), build);
    if (c.valueAfter == nullptr) {
      EXPECT_FALSE(kernel.registry().exists(key));
    } else {
      ASSERT_EQ(values.size(), 1u);
      EXPECT_EQ(values[0].name, c.valueAfter);
    }
    EXPECT_EQ(kernel.registry().openHandles(), 0u) << "every key opened is closed again";
  }
}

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
