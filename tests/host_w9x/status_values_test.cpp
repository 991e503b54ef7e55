// The Windows 9x CardBus build's status values through the whole driver: "StatXferMode",
// "StatDeviceMode" and "StatDmaMode" under the adapter's class key after HwInitialize, by the
// transfer method of device 0, and every silent skip (no signature in the port driver's adapter
// record, no "Driver" value, a key that does not open, a failed write).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/bench/all_builds.h"
#include "tests/support/driver_bench.h"

namespace pellix {
namespace {

using sim::w9x::ConfigService;
using sim::w9x::RegistryOp;
using test_support::DriverBench;
using test_support::SetupWith;

const std::string kClassKey = std::string(sim::kW9xAdapterClassPath) + "\\ScsiAdapter\\0000";

std::optional<std::vector<uint8_t>> Value(DriverBench& bench, const char* name,
                                          const std::string& key = kClassKey) {
  return bench.win9x.valueData(key, name);
}

struct MethodCase {
  const char* options;
  std::vector<uint8_t> xfer;
};

TEST(StatusValues, DescribeHowDeviceZeroIsDriven) {
  const MethodCase cases[] = {
      {"", {0x42, 0x20}},  // method 4, the default: the engine's programmed I/O
      {"pio32", {0x49, 0x20}},
      {"pio16", {0x49, 0x10}},
      {"dmabm", {0x44, 0x20}},
  };
  for (const MethodCase& c : cases) {
    SCOPED_TRACE(c.options);
    DriverBench bench(test_support::kW9xCardBus,
                      SetupWith([&](sim::BenchSetup& s) { s.options = c.options; }));
    bench.attachDisk(0);
    bench.start();
    auto& a = bench.extension<w9x_cardbus::AdapterExtension>();
    EXPECT_EQ(Value(bench, "StatXferMode"), c.xfer);
    EXPECT_EQ(Value(bench, "StatDeviceMode"), std::vector<uint8_t>{a.ModeOverride[0]});
    EXPECT_EQ(Value(bench, "StatDmaMode"), std::vector<uint8_t>{a.UseMultiwordDma[0]});
    EXPECT_EQ(bench.win9x.value(kClassKey, "StatXferMode")->type, REG_BINARY);
    EXPECT_EQ(a.AdapterDevNode, bench.cardNode());
    EXPECT_EQ(bench.win9x.openKeys(), 0u) << "the key is closed again";
    std::vector<std::string> names;
    for (const auto& call : bench.win9x.registryCalls()) {
      if (call.op == RegistryOp::SetValue) {
        names.push_back(call.valueName);
      }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"StatXferMode", "StatDeviceMode", "StatDmaMode"}));
  }
}

TEST(StatusValues, ATransferModeChosenByOptionIsRecorded) {
  DriverBench bench(test_support::kW9xCardBus,
                    SetupWith([](sim::BenchSetup& s) { s.options = "pio32 mode=2"; }));
  bench.attachDisk(0);
  bench.start();
  EXPECT_EQ(Value(bench, "StatDeviceMode"), std::vector<uint8_t>{2});
}

TEST(StatusValues, TheDriverKeyComesFromTheDeviceNode) {
  DriverBench bench(test_support::kW9xCardBus,
                    SetupWith([](sim::BenchSetup& s) { s.w9xDriverKey = "ScsiAdapter\\0003"; }));
  bench.attachDisk(0);
  bench.start();
  const std::string key = std::string(sim::kW9xAdapterClassPath) + "\\ScsiAdapter\\0003";
  EXPECT_TRUE(Value(bench, "StatXferMode", key).has_value());
  EXPECT_FALSE(Value(bench, "StatXferMode").has_value());
}

// Every skip is silent: initialisation goes on and succeeds, nothing is written.
TEST(StatusValues, EverySkipIsSilent) {
  struct Case {
    const char* name;
    void (*setup)(sim::BenchSetup&);
    void (*prepare)(DriverBench&);
    bool configAccess;    // the device node's "Driver" value is asked for
    bool registryAccess;  // any registry call at all
  };
  const Case cases[] = {
      {"no signature in the adapter record",
       [](sim::BenchSetup& s) {
         s.adjustOffer = [](sim::AdapterOffer& o) { o.w9xSignature = 0x1234; };
       },
       [](DriverBench&) {}, false, false},
      {"no device node in the record",
       [](sim::BenchSetup& s) { s.adjustOffer = [](sim::AdapterOffer& o) { o.w9xDevNode = 0; }; },
       [](DriverBench&) {}, false, false},
      {"no Driver value", [](sim::BenchSetup& s) { s.w9xDriverKey.reset(); }, [](DriverBench&) {},
       true, false},
      {"a Driver value longer than its room",
       [](sim::BenchSetup& s) { s.w9xDriverKey = std::string(60, 'A'); }, [](DriverBench&) {}, true,
       false},
      {"the key does not open", [](sim::BenchSetup&) {},
       [](DriverBench& b) {
         b.win9x.failRegistry(RegistryOp::Open, kClassKey, ERROR_FILE_NOT_FOUND);
       },
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverBench bench(test_support::kW9xCardBus, SetupWith(c.setup));
    bench.attachDisk(0);
    c.prepare(bench);
    bench.start();
    EXPECT_TRUE(bench.port.initialized(0));
    EXPECT_FALSE(Value(bench, "StatXferMode").has_value());
    bool asked = false;
    for (const auto& call : bench.win9x.configCalls()) {
      asked = asked || call.service == ConfigService::ReadRegistryValue;
    }
    EXPECT_EQ(asked, c.configAccess);
    bool registry = false;
    for (const auto& call : bench.win9x.registryCalls()) {
      registry = registry || call.path.find("Class") != std::string::npos;
    }
    EXPECT_EQ(registry, c.registryAccess);
    for (const auto& call : bench.win9x.registryCalls()) {
      EXPECT_NE(call.op, RegistryOp::SetValue);
    }
  }
}

TEST(StatusValues, AFailedWriteDoesNotStopTheNextOne) {
  DriverBench bench(test_support::kW9xCardBus, {});
  bench.attachDisk(0);
  bench.win9x.failRegistry(RegistryOp::SetValue, kClassKey, ERROR_OUTOFMEMORY, 1);
  bench.start();
  EXPECT_FALSE(Value(bench, "StatXferMode").has_value());
  EXPECT_TRUE(Value(bench, "StatDeviceMode").has_value());
  EXPECT_TRUE(Value(bench, "StatDmaMode").has_value());
  EXPECT_EQ(bench.win9x.openKeys(), 0u);
}

struct NoDeviceZeroCase {
  const char* options;
  std::vector<uint8_t> xfer;
  UCHAR deviceMode;
  UCHAR dmaMode;
};

// Discovery finds no device 0: the values still describe device 0 as HwFindAdapter left it,
// its method, mode option and DMA kind. Device 0 is a disk that answers the register check of
// HwFindAdapter but never delivers its identification (with or without a disk at 1), or the
// position is empty and the disk at 1 answers the register check for it.
enum class PositionZero { NeverIdentifies, NeverIdentifiesDiskAtOne, EmptyDiskAtOne };

TEST(StatusValues, WithNoDeviceZeroTheyHoldTheDefaultsOfHwFindAdapter) {
  const NoDeviceZeroCase cases[] = {
      {"", {0x42, 0x20}, 0xFF, 1},
      {"dmabm sdma mode=2", {0x44, 0x20}, 2, 0},
      {"pio16", {0x49, 0x10}, 0xFF, 1},
  };
  struct Channel {
    PositionZero zero;
    const char* name;
  };
  const Channel channels[] = {
      {PositionZero::NeverIdentifies, "a disk at 0 that never identifies, nothing at 1"},
      {PositionZero::NeverIdentifiesDiskAtOne, "a disk at 0 that never identifies, a disk at 1"},
      {PositionZero::EmptyDiskAtOne, "nothing at 0, a disk at 1"},
  };
  for (const Channel& channel : channels) {
    for (const NoDeviceZeroCase& c : cases) {
      SCOPED_TRACE(std::string(c.options) + ": " + channel.name);
      DriverBench bench(test_support::kW9xCardBus,
                        SetupWith([&](sim::BenchSetup& s) { s.options = c.options; }));
      if (channel.zero != PositionZero::EmptyDiskAtOne) {
        bench.attachDisk(0)->faults().identifyNeverDrq = true;
      }
      const bool deviceOne = channel.zero != PositionZero::NeverIdentifies;
      if (deviceOne) {
        bench.attachDisk(1);
      }
      bench.start();
      ASSERT_TRUE(bench.port.initialized(0));
      auto& a = bench.extension<w9x_cardbus::AdapterExtension>();
      EXPECT_EQ(a.DevicePresent[0], 0);
      EXPECT_EQ(a.DevicePresent[1], deviceOne ? 1 : 0);
      EXPECT_EQ(Value(bench, "StatXferMode"), c.xfer);
      EXPECT_EQ(Value(bench, "StatDeviceMode"), std::vector<uint8_t>{c.deviceMode});
      EXPECT_EQ(Value(bench, "StatDmaMode"), std::vector<uint8_t>{c.dmaMode});
    }
  }
}

// No device at all: the register check of HwFindAdapter reads nothing back, the adapter is not
// found, HwInitialize never runs and nothing is written.
TEST(StatusValues, WithNoDeviceAtAllNothingIsWritten) {
  DriverBench bench(test_support::kW9xCardBus, {});
  bench.start();
  EXPECT_EQ(bench.port.findAdapterResult(0), SP_RETURN_NOT_FOUND);
  for (const char* name : {"StatXferMode", "StatDeviceMode", "StatDmaMode"}) {
    EXPECT_FALSE(Value(bench, name).has_value()) << name;
  }
  for (const auto& call : bench.win9x.registryCalls()) {
    EXPECT_NE(call.op, RegistryOp::SetValue) << call.valueName;
  }
}

TEST(StatusValues, OnlyTheWindows9xCardBusBuildWritesThem) {
  DriverBench bench(test_support::kW9xPc16, {});
  bench.attachDisk(0);
  bench.start();
  for (const auto& call : bench.win9x.registryCalls()) {
    EXPECT_NE(call.op, RegistryOp::SetValue) << call.valueName;
  }
}

}  // namespace
}  // namespace pellix
