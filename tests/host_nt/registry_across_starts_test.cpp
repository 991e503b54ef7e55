// The Windows NT builds' registry entries across a first start and a later one, through the
// whole driver: the registry of the first start is carried over as the system keeps it (its text
// after a restart: volatile keys and the HARDWARE hive's contents gone), so the later start
// finds the PnpInterface key and writes the device-map entry, which the first start did not.
// The 16-bit build under Windows NT 4.0 writes neither, on either start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/bench/all_builds.h"
#include "sim/bench/scsi_request.h"
#include "sim/nt/registry_text.h"
#include "tests/support/driver_bench.h"
#include "tests/support/port_faults.h"

namespace pellix {
namespace {

using sim::nt::NtRegistry;
using sim::nt::RegistryOp;
using test_support::Build;
using test_support::DriverBench;
using test_support::SetupWith;

const std::string kInitiator =
    std::string(NtRegistry::kDeviceMap) + "\\Scsi\\Scsi Port 0\\Scsi Bus 0\\Initiator Id 255";

struct StartCase {
  const char* what;
  const Build* build;
  sim::NtVersion version;
  const char* valueName;  // of the PnpInterface key; null: no key at all
  ULONG value;
  bool deviceMapOnLaterStart;
};

class RegistryAcrossStarts : public ::testing::TestWithParam<StartCase> {
 protected:
  // One start of the build with a disk and one request, on the registry `text` (empty: a
  // fresh machine). Returns the registry's text as the next start finds it.
  std::string Start(const std::string& text) {
    const StartCase& c = GetParam();
    DriverBench bench(*c.build, SetupWith([&](sim::BenchSetup& s) { s.ntVersion = c.version; }));
    NtRegistry& registry = bench.kernel.registry();
    sim::RegistryTextError error;
    EXPECT_TRUE(sim::ReadRegistryText(text, sim::kNtRegistryLead, &registry.tree(), &error))
        << error.line << ": " << error.message;
    registry.clearCalls();
    bench.attachDisk(0);
    bench.start();
    EXPECT_TRUE(bench.port.initialized(0));
    sim::ScsiRequest inquiry = sim::ScsiRequest::Inquiry(0);
    bench.port.submit(inquiry.srb());
    EXPECT_TRUE(bench.port.runUntilComplete(inquiry.srb(), 60'000'000));
    EXPECT_EQ(inquiry.block().SrbStatus, SRB_STATUS_SUCCESS);
    pnpCreates = 0;
    for (const auto& call : registry.callsTo(RegistryOp::ZwCreateKey)) {
      pnpCreates += call.path.find("\\PnpInterface") != std::string::npos;
    }
    pnpValues = sim::PnpInterfaceValues(registry, *c.build);
    deviceMapEntry = registry.exists(kInitiator);
    test_support::ExpectNoPortFaults(bench.port);
    registry.reboot();
    return sim::RegistryText(registry.tree(), sim::kNtRegistryLead, true);
  }

  void ExpectPnpInterface() {
    const StartCase& c = GetParam();
    if (c.valueName == nullptr) {
      EXPECT_TRUE(pnpValues.empty());
      return;
    }
    ASSERT_EQ(pnpValues.size(), 1u);
    EXPECT_EQ(pnpValues[0].name, c.valueName);
    EXPECT_EQ(pnpValues[0].type, REG_DWORD);
    const std::vector<uint8_t> data = {static_cast<uint8_t>(c.value), 0, 0, 0};
    EXPECT_EQ(pnpValues[0].data, data);
  }

  int pnpCreates = 0;
  std::vector<sim::RegistryValue> pnpValues;
  bool deviceMapEntry = false;
};

TEST_P(RegistryAcrossStarts, FirstStartRegistersLaterStartWritesTheDeviceMap) {
  const StartCase& c = GetParam();
  const std::string afterFirst = Start("");
  SCOPED_TRACE("first start");
  ExpectPnpInterface();
  EXPECT_EQ(pnpCreates, c.valueName != nullptr ? 1 : 0) << "the key is made on the first start";
  EXPECT_FALSE(deviceMapEntry) << "no device-map entry while the driver runs for the first time";
  EXPECT_EQ(afterFirst.find("Initiator Id"), std::string::npos);

  const std::string afterLater = Start(afterFirst);
  SCOPED_TRACE("later start");
  ExpectPnpInterface();
  EXPECT_EQ(pnpCreates, 0) << "the key stands: nothing is created";
  EXPECT_EQ(deviceMapEntry, c.deviceMapOnLaterStart);
  EXPECT_EQ(afterLater, afterFirst) << "the later start leaves nothing that outlives a restart";
}

INSTANTIATE_TEST_SUITE_P(
    Builds, RegistryAcrossStarts,
    ::testing::Values(
        StartCase{"nt_cardbus", &test_support::kNtCardBus, sim::kWindows2000, "5", 1, true},
        StartCase{"nt_cardbus_under_nt4", &test_support::kNtCardBus, sim::kWindowsNt4, "5", 1,
                  true},
        StartCase{"nt_pc16", &test_support::kNtPc16, sim::kWindows2000, "1", 0x11, true},
        StartCase{"nt_pc16_under_nt4", &test_support::kNtPc16, sim::kWindowsNt4, nullptr, 0,
                  false}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace pellix
