// Recognition of the CardBus bridge and the latency timer it chooses: the Windows NT build looks
// through the Enum\PCI subkeys without regard to case, the Windows 9x build compares the key name
// of the adapter's parent device node with case; both answer no on every service failure, and
// an option "latm" other than 0 skips the question.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "sim/bench/all_builds.h"
#include "tests/support/cardbus_bench.h"

namespace pellix {
namespace {

using sim::nt::RegistryOp;
using test_support::Build;
using test_support::CardBusBench;
using test_support::CardBusSetup;
using test_support::CardBusSetupWith;

struct BridgeCase {
  const char* name;
  const Build* build;
  std::function<void(CardBusSetup&)> setup;
  std::function<void(CardBusBench&)> before;  // after the bench is built, before the start
  UCHAR latency;                              // LatencyTimer afterwards
};

template <typename Extension>
UCHAR LatencyOf(CardBusBench& bench) {
  return bench.extension<Extension>().LatencyTimer;
}

// The ZwOpenKey calls of the bridge query: all but those of DriverEntry's Plug and Play
// registration, which opens keys below the driver's service key.
std::vector<sim::nt::RegistryCall> BridgeQueryOpens(CardBusBench& bench) {
  std::vector<sim::nt::RegistryCall> out;
  for (const sim::nt::RegistryCall& call : bench.kernel.registry().callsTo(RegistryOp::ZwOpenKey)) {
    std::string path = call.path;
    for (char& c : path) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (path.find("\\services\\") == std::string::npos) {
      out.push_back(call);
    }
  }
  return out;
}

UCHAR Latency(CardBusBench& bench, const Build& build) {
  return build.hostNt ? LatencyOf<nt_cardbus::AdapterExtension>(bench)
                      : LatencyOf<w9x_cardbus::AdapterExtension>(bench);
}

const Build& kNt = test_support::kNtCardBus;
const Build& kW9x = test_support::kW9xCardBus;

void Bridge(CardBusSetup& s, test_support::PciIds ids) {
  s.bridge = ids;
}

const BridgeCase kCases[] = {
    // Windows NT: any subkey of Enum\PCI whose first 17 characters name a known bridge.
    {"nt known to both", &kNt, [](CardBusSetup& s) { Bridge(s, test_support::kBridgeKnownToBoth); },
     nullptr, 4},
    {"nt second identifier", &kNt,
     [](CardBusSetup& s) { Bridge(s, test_support::kBridgeKnownToNt); }, nullptr, 4},
    {"nt unknown bridge", &kNt, [](CardBusSetup&) {}, nullptr, 32},
    {"nt lower-case subkey name", &kNt,
     [](CardBusSetup& s) { s.enumPci = {"ven_1217&dev_6872&subsys_00000000&rev_00"}; }, nullptr, 4},
    {"nt device seen before, absent now", &kNt,
     [](CardBusSetup& s) { s.enumPci = {"VEN_1180&DEV_0478&SUBSYS_00000000&REV_80"}; }, nullptr, 4},
    {"nt name shorter than an identifier", &kNt,
     [](CardBusSetup& s) { s.enumPci = {"VEN_1180&DEV_047"}; }, nullptr, 32},
    {"nt identifier later in the name", &kNt,
     [](CardBusSetup& s) { s.enumPci = {"X_VEN_1180&DEV_0478"}; }, nullptr, 32},
    {"nt name longer than the information buffer", &kNt,
     [](CardBusSetup& s) { s.enumPci = {"VEN_1180&DEV_0478" + std::string(200, 'X')}; }, nullptr,
     4},
    {"nt empty Enum\\PCI", &kNt, [](CardBusSetup& s) { s.bridgeInEnumPci = false; }, nullptr, 32},
    {"nt no Enum\\PCI key", &kNt, [](CardBusSetup& s) { s.enumPciKey = false; }, nullptr, 32},
    {"nt key cannot be opened", &kNt,
     [](CardBusSetup& s) { Bridge(s, test_support::kBridgeKnownToBoth); },
     [](CardBusBench& b) {
       b.kernel.registry().failCall(RegistryOp::ZwOpenKey, test_support::kEnumPciPath,
                                    STATUS_ACCESS_DENIED);
     },
     32},
    {"nt key information fails", &kNt,
     [](CardBusSetup& s) { Bridge(s, test_support::kBridgeKnownToBoth); },
     [](CardBusBench& b) {
       b.kernel.registry().failCall(RegistryOp::ZwQueryKey, "", STATUS_INSUFFICIENT_RESOURCES);
     },
     32},
    {"nt key information cut at its class name", &kNt,
     [](CardBusSetup& s) { Bridge(s, test_support::kBridgeKnownToBoth); },
     [](CardBusBench& b) {
       b.kernel.registry().key(test_support::kEnumPciPath)->setClassName(u"PCI devices seen");
     },
     4},
    {"nt option latm=16", &kNt,
     [](CardBusSetup& s) {
       Bridge(s, test_support::kBridgeKnownToBoth);
       s.options = "latm=16";
     },
     nullptr, 16},
    // Windows 9x: the parent node's key name, "VEN_" within its first 64 characters.
    {"w9x known to both", &kW9x,
     [](CardBusSetup& s) { Bridge(s, test_support::kBridgeKnownToBoth); }, nullptr, 4},
    {"w9x second identifier", &kW9x,
     [](CardBusSetup& s) { Bridge(s, test_support::kBridgeKnownToNt); }, nullptr, 32},
    {"w9x unknown bridge", &kW9x, [](CardBusSetup&) {}, nullptr, 32},
    {"w9x lower-case key name", &kW9x,
     [](CardBusSetup& s) {
       s.w9xBridgeKey = "Enum\\PCI\\ven_1180&dev_0478&subsys_00000000&rev_00\\BUS_00&DEV_0A";
     },
     nullptr, 32},
    {"w9x identifier at position 63", &kW9x,
     [](CardBusSetup& s) { s.w9xBridgeKey = std::string(63, 'E') + "VEN_1180&DEV_0478"; }, nullptr,
     4},
    {"w9x identifier past position 64", &kW9x,
     [](CardBusSetup& s) { s.w9xBridgeKey = std::string(65, 'E') + "VEN_1180&DEV_0478"; }, nullptr,
     32},
    {"w9x no adapter record signature", &kW9x,
     [](CardBusSetup& s) {
       Bridge(s, test_support::kBridgeKnownToBoth);
       s.adjustOffer = [](sim::AdapterOffer& o) { o.w9xSignature = 0; };
     },
     nullptr, 32},
    {"w9x no parent", &kW9x, [](CardBusSetup& s) { Bridge(s, test_support::kBridgeKnownToBoth); },
     [](CardBusBench& b) {
       b.win9x.failConfig(sim::w9x::ConfigService::GetParent, 0, CR_NO_SUCH_DEVNODE);
     },
     32},
    {"w9x no key name", &kW9x, [](CardBusSetup& s) { Bridge(s, test_support::kBridgeKnownToBoth); },
     [](CardBusBench& b) {
       b.win9x.failConfig(sim::w9x::ConfigService::GetDevNodeKey, 0, CR_BUFFER_SMALL);
     },
     32},
    {"w9x option latm=16", &kW9x,
     [](CardBusSetup& s) {
       Bridge(s, test_support::kBridgeKnownToBoth);
       s.options = "latm=16";
     },
     nullptr, 16},
};

class BridgeRecognition : public ::testing::TestWithParam<BridgeCase> {};

TEST_P(BridgeRecognition, ChoosesTheLatencyTimer) {
  const BridgeCase& c = GetParam();
  CardBusSetup setup;
  c.setup(setup);
  CardBusBench bench(*c.build, std::move(setup));
  bench.attachDisk(0);
  if (c.before) {
    c.before(bench);
  }
  bench.start();
  ASSERT_TRUE(bench.found());
  EXPECT_EQ(Latency(bench, *c.build), c.latency);
  // The card function's latency timer gets the value (it read 0 before).
  EXPECT_EQ(bench.card().latencyTimer(), c.latency);
  EXPECT_TRUE(bench.port.faults().empty());
  if (c.build->hostNt) {
    EXPECT_EQ(bench.kernel.registry().openHandles(), 0u) << "the key is closed again";
    EXPECT_TRUE(bench.kernel.violations().empty());
  }
}

std::string CaseName(const ::testing::TestParamInfo<BridgeCase>& info) {
  std::string name;
  for (const char* p = info.param.name; *p != '\0'; ++p) {
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(BothCardBusBuilds, BridgeRecognition, ::testing::ValuesIn(kCases),
                         CaseName);

// With "latm" given, neither build asks the system about the bridge.
TEST(BridgeRecognition, LatmSkipsTheQuery) {
  auto withLatm = CardBusSetupWith([](CardBusSetup& s) {
    s.bridge = test_support::kBridgeKnownToBoth;
    s.options = "latm=16";
  });
  auto withoutLatm =
      CardBusSetupWith([](CardBusSetup& s) { s.bridge = test_support::kBridgeKnownToBoth; });
  CardBusBench nt(kNt, withLatm);
  nt.attachDisk(0);
  nt.start();
  EXPECT_TRUE(BridgeQueryOpens(nt).empty());

  CardBusBench w9x(kW9x, withLatm);
  w9x.attachDisk(0);
  w9x.start();
  for (const auto& call : w9x.win9x.configCalls()) {
    // The status values read the node's "Driver" value; nothing asks about the bridge.
    EXPECT_EQ(call.service, sim::w9x::ConfigService::ReadRegistryValue);
  }

  // Without it both do.
  CardBusBench ntAsked(kNt, withoutLatm);
  ntAsked.attachDisk(0);
  ntAsked.start();
  std::vector<sim::nt::RegistryCall> opens = BridgeQueryOpens(ntAsked);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_TRUE(sim::RegistryNamesEqual(opens[0].path, test_support::kEnumPciPath)) << opens[0].path;
  EXPECT_EQ(opens[0].access, KEY_ALL_ACCESS);
  EXPECT_NE(opens[0].attributes & OBJ_CASE_INSENSITIVE, 0u);

  CardBusBench w9xAsked(kW9x, withoutLatm);
  w9xAsked.attachDisk(0);
  w9xAsked.start();
  ASSERT_GE(w9xAsked.win9x.configCalls().size(), 2u);
  EXPECT_EQ(w9xAsked.win9x.configCalls()[0].service, sim::w9x::ConfigService::GetParent);
  EXPECT_EQ(w9xAsked.win9x.configCalls()[0].node, w9xAsked.cardNode());
  EXPECT_EQ(w9xAsked.win9x.configCalls()[1].service, sim::w9x::ConfigService::GetDevNodeKey);
  EXPECT_EQ(w9xAsked.win9x.configCalls()[1].node, w9xAsked.bridgeNode());
}

// The NT build enumerates every subkey until one matches, and no further.
TEST(BridgeRecognition, NtStopsAtTheFirstMatch) {
  CardBusBench bench(
      kNt, CardBusSetupWith([](CardBusSetup& s) {
        s.enumPci = {"VEN_0001&DEV_0001", "VEN_1180&DEV_0478&SUBSYS_1", "VEN_FFFF&DEV_FFFF"};
      }));
  bench.attachDisk(0);
  bench.start();
  ASSERT_TRUE(bench.found());
  // Subkeys are enumerated in name order: VEN_0001.., VEN_1180.., VEN_1AAA.. (the bridge), ...
  std::vector<sim::nt::RegistryCall> enumerated =
      bench.kernel.registry().callsTo(RegistryOp::ZwEnumerateKey);
  ASSERT_EQ(enumerated.size(), 2u);
  EXPECT_EQ(enumerated[0].index, 0u);
  EXPECT_EQ(enumerated[1].index, 1u);
  EXPECT_EQ(bench.extension<nt_cardbus::AdapterExtension>().LatencyTimer, 4);
}

}  // namespace
}  // namespace pellix
