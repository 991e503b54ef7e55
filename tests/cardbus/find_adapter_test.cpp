// HwFindAdapter of each CardBus build, started by the substitute port driver on the simulated
// machine: the result, the configuration it reports for both method columns, the access ranges,
// the registers and PCI configuration it leaves (controller reset with its wait, the window
// mirror or the bus-data path), the controller variant, the PC-98 probe and the Windows 9x PCI
// BIOS query, the presence check, the uncached buffer, and the two cases without a located
// function or without a mapped register block.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/bench/build_headers.h"
#include "sim/hw/address_token.h"
#include "tests/support/build_test.h"
#include "tests/support/cardbus_bench.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

using sim::TraceKind;
using test_support::CardBusBench;
using test_support::CardBusSetup;
using test_support::CardBusSetupWith;

namespace card = sim::card;
namespace pci = sim::pci;

constexpr uint16_t kCommandAll = pci::kCommandIo | pci::kCommandMemory | pci::kCommandBusMaster;
constexpr uint16_t kCommandNoMemory = pci::kCommandIo | pci::kCommandBusMaster;
constexpr ULONG kSuppliedAlignmentMask = 7;       // what the port driver hands over
constexpr UCHAR kControlImageInitialized = 0x08;  // ControlImage bit that HwInitialize sets

// The length of the uncached extension the port driver granted, from its trace note.
std::optional<ULONG> UncachedLength(CardBusBench& bench) {
  for (const std::string& text : bench.machine.trace().events()) {
    unsigned length = 0;
    if (std::sscanf(text.c_str(), "port driver: uncached extension of %u bytes", &length) == 1) {
      return length;
    }
  }
  return std::nullopt;
}

class FindAdapter : public ::testing::Test {
 protected:
  void SetUp() override { Pc98Machine = 0; }

  CardBusBench& Start(CardBusSetup setup = {}, int disks = 1) {
    bench_.emplace(kDriverBuild, std::move(setup));
    for (int d = 0; d < disks; ++d) {
      bench_->attachDisk(d);
    }
    bench_->start();
    return *bench_;
  }
  AdapterExtension& Ext() { return bench_->extension<AdapterExtension>(); }
  uint32_t Base() const { return bench_->registerBase(); }

  std::optional<CardBusBench> bench_;
};

PELLIX_BUILD_TEST_F(FindAdapter, EmptyOptionsFindTheAdapterWithTheEngineColumn) {
  CardBusBench& bench = Start(CardBusSetupWith([](CardBusSetup& s) {
    s.options = "";
    s.adjustOffer = [](sim::AdapterOffer& o) {
      o.alignmentMask = kSuppliedAlignmentMask;
      o.interruptMode = Latched;
    };
  }));
  ASSERT_EQ(bench.port.findAdapterResult(0), SP_RETURN_FOUND);
  EXPECT_EQ(bench.port.again(0), FALSE);
  ASSERT_TRUE(bench.port.faults().empty()) << bench.port.faults().front();
  EXPECT_TRUE(bench.port.errorLog().empty());

  const PORT_CONFIGURATION_INFORMATION& c = bench.port.configuration(0);
  EXPECT_EQ(c.InterruptMode, LevelSensitive);
  EXPECT_EQ(c.DmaChannel, SP_UNINITIALIZED_VALUE);
  EXPECT_EQ(c.NumberOfBuses, 1);
  EXPECT_EQ(c.MaximumNumberOfTargets, 2);
  EXPECT_EQ(c.MaximumTransferLength, 65536u);
  EXPECT_EQ(c.BufferAccessScsiPortControlled, TRUE);
  EXPECT_EQ(c.ScatterGather, TRUE);
  EXPECT_EQ(c.Master, TRUE);
  EXPECT_EQ(c.NumberOfPhysicalBreaks, 18u);
  EXPECT_EQ(c.Dma32BitAddresses, TRUE);
  EXPECT_EQ(c.MapBuffers, kHostNt ? TRUE : FALSE);
  EXPECT_EQ(c.AlignmentMask, kHostNt ? kSuppliedAlignmentMask : 3u);
  EXPECT_EQ(c.InitiatorBusId[0], 255);
  EXPECT_EQ(c.BusInterruptLevel, 11u) << "kept as supplied";
  EXPECT_EQ(c.NeedPhysicalAddresses, TRUE) << "kept as supplied";

  auto& a = Ext();
  for (int d = 0; d < 2; ++d) {
    EXPECT_EQ(a.TransferMethod[d], 4);
    EXPECT_EQ(a.UseMultiwordDma[d], 1);
  }
  // HwInitialize, which the bench runs too, sets up the disk at position 0; the empty position
  // keeps the defaults.
  EXPECT_EQ(a.ModeOverride[1], 255);
  EXPECT_EQ(a.DevicePresent[1], 0);
  EXPECT_EQ(a.RegisterBase, sim::IoToken(Base()));
  EXPECT_NE(a.UncachedBuffer, nullptr);
  EXPECT_EQ(a.LatencyTimer, 32);
}

PELLIX_BUILD_TEST_F(FindAdapter, ClaimsTheRegisterBlockAndTheWindowAsTheBuildUsesThem) {
  CardBusBench& bench = Start();
  ASSERT_TRUE(bench.found());
  std::vector<ACCESS_RANGE> ranges = bench.port.accessRanges(0);
  ASSERT_GE(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].RangeStart.QuadPart, bench.setup().card.registerBase);
  EXPECT_EQ(ranges[0].RangeLength, 32u);
  EXPECT_EQ(ranges[0].RangeInMemory, FALSE);
  // The Windows NT build claims the window, which mirrors the configuration header; the
  // Windows 9x build leaves the range as offered.
  EXPECT_EQ(ranges[1].RangeStart.QuadPart, bench.setup().card.windowBase);
  EXPECT_EQ(ranges[1].RangeLength, 4096u);
  EXPECT_EQ(ranges[1].RangeInMemory, TRUE);
  if constexpr (kHostNt) {
    EXPECT_EQ(Ext().MemoryWindow, sim::MemoryToken(bench.setup().card.windowBase));
  } else {
    EXPECT_EQ(Ext().MemoryWindow, nullptr);
  }
}

// InterruptControl masked, ControllerStatus read twice, the reset pulse of 25 us, 2 s for the
// devices, then device 0 selected.
PELLIX_BUILD_TEST_F(FindAdapter, PulsesTheControllerResetAndWaitsTwoSeconds) {
  CardBusBench& bench = Start();
  ASSERT_TRUE(bench.found());
  const uint32_t base = Base();
  EXPECT_EQ(bench.findAdapterWrites(card::kInterruptControl), std::vector<uint32_t>{0x00});
  EXPECT_EQ(bench.findAdapterValues(TraceKind::IoRead, base + card::kControllerStatus).size(), 2u);
  EXPECT_EQ(bench.findAdapterWrites(card::kEngineSelect), (std::vector<uint32_t>{0x80, 0x00}));

  std::vector<sim::TraceEntry> trace = bench.findAdapterTrace();
  std::optional<size_t> assertAt, releaseAt, maskAt, selectAt;  // trace positions
  for (size_t i = 0; i < trace.size(); ++i) {
    const sim::TraceEntry& e = trace[i];
    if (e.kind != TraceKind::IoWrite) {
      continue;
    }
    if (e.address == base + card::kInterruptControl && !maskAt) {
      maskAt = i;
    } else if (e.address == base + card::kEngineSelect && e.value == 0x80) {
      assertAt = i;
    } else if (e.address == base + card::kEngineSelect && e.value == 0x00) {
      releaseAt = i;
    } else if (e.address == base + card::kTaskFile + 6 && releaseAt && !selectAt) {
      selectAt = i;
      EXPECT_EQ(e.value, 0xA0u);
    }
  }
  ASSERT_TRUE(assertAt && releaseAt && maskAt && selectAt);
  EXPECT_LT(*maskAt, *assertAt);
  EXPECT_EQ(trace[*releaseAt].time - trace[*assertAt].time, 25u);
  EXPECT_EQ(trace[*selectAt].time - trace[*releaseAt].time, 2'000'000u);
  // Nothing touches the card while the devices recover.
  for (size_t i = *releaseAt + 1; i < *selectAt; ++i) {
    EXPECT_NE(trace[i].kind, TraceKind::IoWrite) << sim::Trace::format(trace[i]);
    EXPECT_NE(trace[i].kind, TraceKind::IoRead) << sim::Trace::format(trace[i]);
  }
  EXPECT_FALSE(bench.card().inReset());
  EXPECT_EQ(bench.machine.channel().selected(), 0);
  EXPECT_GE(bench.findAdapterMicros(), 2'000'025u);
  EXPECT_LT(bench.findAdapterMicros(), 2'100'000u);
}

// The Windows NT build writes ControlImage with bits 1 and 3 and, through the window mirror,
// the latency timer and the command register without memory space; the Windows 9x build writes
// only the latency timer, through bus data, and leaves the command register alone.
PELLIX_BUILD_TEST_F(FindAdapter, LeavesControlRegisterLatencyAndCommand) {
  CardBusBench& bench =
      Start(CardBusSetupWith([](CardBusSetup& s) { s.options = "rdcmd=1 pcisng"; }));
  ASSERT_TRUE(bench.found());
  const uint32_t window = bench.setup().card.windowBase + card::kWindowConfigMirror;
  const sim::PciLocation at = bench.setup().card.location;
  EXPECT_EQ(Ext().ControlImage, 0x60 | kControlImageInitialized);
  EXPECT_EQ(bench.card().latencyTimer(), 32);
  // The window address register: read by the Windows 9x build, which has no use for it, and not
  // by the Windows NT build, which took the address from the function's configuration.
  EXPECT_EQ(bench.findAdapterValues(TraceKind::IoRead, Base() + card::kWindowAddress).size(),
            kHostNt ? 0u : 1u);
  if constexpr (kHostNt) {
    EXPECT_EQ(bench.findAdapterWrites(card::kControlRegister), std::vector<uint32_t>{0x6A});
    EXPECT_EQ(bench.card().command(), kCommandNoMemory);
    EXPECT_EQ(bench.findAdapterValues(TraceKind::MemWrite, window + pci::kLatencyTimer),
              std::vector<uint32_t>{32});
    EXPECT_EQ(bench.findAdapterValues(TraceKind::MemWrite, window + pci::kCommand),
              std::vector<uint32_t>{kCommandNoMemory});
    // Bus data only for enabling the function: the command word with all three bits.
    std::vector<sim::TraceEntry> writes = bench.findAdapterConfigWrites(at);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].address & 0xFF, pci::kCommand);
    EXPECT_EQ(writes[0].width, 2);
    EXPECT_EQ(writes[0].value, kCommandAll);
  } else {
    EXPECT_TRUE(bench.findAdapterWrites(card::kControlRegister).empty());
    EXPECT_EQ(bench.card().command(), kCommandAll);
    std::vector<sim::TraceEntry> writes = bench.findAdapterConfigWrites(at);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].address & 0xFF, pci::kLatencyTimer);
    EXPECT_EQ(writes[0].value, 32u);
    for (const sim::TraceEntry& e : bench.findAdapterTrace()) {
      EXPECT_NE(e.kind, TraceKind::MemWrite) << sim::Trace::format(e);
    }
  }
}

// ---- Transfer methods and the configuration columns -------------------------------------------

struct MethodCase {
  bool nt;
  const char* options;
  UCHAR method0, method1;
  bool engineColumn;
  BOOLEAN mapBuffers;
  ULONG alignmentMask;
  bool uncached;
  UCHAR multiwordDma;
};

void PrintTo(const MethodCase& c, std::ostream* os) {
  *os << (c.nt ? "nt" : "w9x") << " \"" << c.options << "\"";
}

constexpr ULONG kMask = kSuppliedAlignmentMask;

const MethodCase kMethodCases[] = {
    // build, options, methods, engine column, MapBuffers, AlignmentMask, uncached, multiword
    {true, "", 4, 4, true, TRUE, kMask, true, 1},
    {false, "", 4, 4, true, FALSE, 3, true, 1},
    {true, "pio32", 0, 0, false, TRUE, kMask, false, 1},
    {false, "pio32", 0, 0, false, TRUE, kMask, true, 1},
    {true, "pio16", 1, 1, false, TRUE, kMask, false, 1},
    {false, "pio16", 1, 1, false, TRUE, kMask, true, 1},
    {true, "dmabm", 3, 3, true, TRUE, kMask, true, 1},
    {false, "dmabm", 3, 3, true, FALSE, 3, true, 1},
    {true, "noalign", 4, 4, true, TRUE, kMask, true, 1},
    {false, "noalign", 4, 4, true, FALSE, kMask, true, 1},
    {false, "dmabm noalign", 3, 3, true, FALSE, kMask, true, 1},
    // "poll1": device 1 by 32-bit PIO unless "pio16"; the column follows the default method.
    {true, "poll1", 4, 0, true, TRUE, kMask, true, 1},
    {false, "poll1", 4, 0, true, FALSE, 3, true, 1},
    {true, "poll1 pio16", 1, 1, false, TRUE, kMask, false, 1},
    {false, "poll1 dmabm", 3, 0, true, FALSE, 3, true, 1},
    {true, "poll1 dmabm", 3, 0, true, TRUE, kMask, true, 1},
    {true, "sdma", 4, 4, true, TRUE, kMask, true, 0},
    {false, "sdma pio32", 0, 0, false, TRUE, kMask, true, 0},
};

void CheckMethods(const MethodCase& c) {
  CardBusBench bench(kDriverBuild, CardBusSetupWith([&](CardBusSetup& s) {
                       s.options = c.options;
                       s.adjustOffer = [](sim::AdapterOffer& o) {
                         o.alignmentMask = kSuppliedAlignmentMask;
                       };
                     }));
  bench.attachDisk(0);
  bench.start();
  ASSERT_TRUE(bench.found());
  const PORT_CONFIGURATION_INFORMATION& config = bench.port.configuration(0);
  EXPECT_EQ(config.ScatterGather, c.engineColumn ? TRUE : FALSE);
  EXPECT_EQ(config.Master, c.engineColumn ? TRUE : FALSE);
  EXPECT_EQ(config.Dma32BitAddresses, c.engineColumn ? TRUE : FALSE);
  EXPECT_EQ(config.NumberOfPhysicalBreaks, c.engineColumn ? 18u : 0xFFFFFFFFu);
  EXPECT_EQ(config.MapBuffers, c.mapBuffers);
  EXPECT_EQ(config.AlignmentMask, c.alignmentMask);
  EXPECT_EQ(bench.port.uncachedExtension(0) != nullptr, c.uncached);
  auto& a = bench.extension<AdapterExtension>();
  EXPECT_EQ(a.TransferMethod[0], c.method0);
  EXPECT_EQ(a.TransferMethod[1], c.method1);
  EXPECT_EQ(a.UseMultiwordDma[0], c.multiwordDma);
  EXPECT_EQ(a.UseMultiwordDma[1], c.multiwordDma);
  EXPECT_EQ(a.UncachedBuffer != nullptr, c.uncached);
}

// Each build runs the rows of its own.
PELLIX_BUILD_TEST(FindAdapterMethods, ReportsTheColumnOfTheDefaultMethod) {
  for (const MethodCase& c : kMethodCases) {
    if (c.nt == kHostNt) {
      SCOPED_TRACE(::testing::PrintToString(c));
      CheckMethods(c);
    }
  }
}

PELLIX_BUILD_TEST_F(FindAdapter, LowerCasesTheArgumentStringInPlace) {
  CardBusBench& bench =
      Start(CardBusSetupWith([](CardBusSetup& s) { s.options = "DMABM Latm=8"; }));
  ASSERT_TRUE(bench.found());
  EXPECT_EQ(bench.port.argumentString(0), "dmabm latm=8");
  EXPECT_EQ(Ext().TransferMethod[0], 3);
  EXPECT_EQ(Ext().LatencyTimer, 8);
}

// ---- The controller variant --------------------------------------------------------------------

// The Windows NT build marks a device identifier whose low 12 bits are not 0x008 and gives the
// image bit 2 after the ControlRegister write; the Windows 9x build does not find such a
// function for its latency timer.
PELLIX_BUILD_TEST_F(FindAdapter, ControllerVariant) {
  for (uint16_t deviceId : {uint16_t{0x8008}, uint16_t{0x9008}, uint16_t{0x8007}}) {
    SCOPED_TRACE(deviceId);
    CardBusBench& bench = Start(CardBusSetupWith([&](CardBusSetup& s) {
      s.card.deviceId = deviceId;
      s.pnpStart = true;  // the port driver does not match the identifiers
    }));
    ASSERT_TRUE(bench.found());
    const bool variant = (deviceId & 0x0FFF) != 0x008;
#if PELLIX_HOST_NT
    EXPECT_EQ(Ext().ControllerVariant, variant ? 1 : 0);
    EXPECT_EQ(Ext().ControlImage, (variant ? 0xB4 : 0xB0) | kControlImageInitialized);
    EXPECT_EQ(bench.findAdapterWrites(card::kControlRegister), std::vector<uint32_t>{0xBA});
    EXPECT_EQ(bench.card().latencyTimer(), 32);
#else
    EXPECT_EQ(Ext().ControlImage, 0xB0 | kControlImageInitialized);
    EXPECT_EQ(bench.card().latencyTimer(), variant ? 0 : 32);
#endif
  }
}

// ---- The window mirror and the bus data (Windows NT) ------------------------------------------

#if PELLIX_HOST_NT
TEST(FindAdapterNt, WithoutMirrorWritesThroughBusDataAndGivesUpTheWindow) {
  Pc98Machine = 0;
  CardBusBench bench(kDriverBuild,
                     CardBusSetupWith([](CardBusSetup& s) { s.card.configMirror = false; }));
  bench.attachDisk(0);
  bench.start();
  ASSERT_TRUE(bench.found());
  std::vector<ACCESS_RANGE> ranges = bench.port.accessRanges(0);
  EXPECT_EQ(ranges[1].RangeStart.QuadPart, 0);
  EXPECT_EQ(ranges[1].RangeLength, 0u);
  EXPECT_EQ(ranges[1].RangeInMemory, FALSE);
  EXPECT_EQ(bench.card().latencyTimer(), 32);
  EXPECT_EQ(bench.card().command(), kCommandNoMemory);

  // Command enabled, latency timer, command without memory space: all through bus data.
  std::vector<sim::TraceEntry> writes = bench.findAdapterConfigWrites(bench.setup().card.location);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].address & 0xFF, pci::kCommand);
  EXPECT_EQ(writes[0].value, kCommandAll);
  EXPECT_EQ(writes[1].address & 0xFF, pci::kLatencyTimer);
  EXPECT_EQ(writes[1].width, 1);
  EXPECT_EQ(writes[1].value, 32u);
  EXPECT_EQ(writes[2].address & 0xFF, pci::kCommand);
  EXPECT_EQ(writes[2].width, 2);
  EXPECT_EQ(writes[2].value, kCommandNoMemory);
  for (const sim::TraceEntry& e : bench.findAdapterTrace()) {
    EXPECT_NE(e.kind, TraceKind::MemWrite) << sim::Trace::format(e);
  }
}

// A function that is not device 0, function 0 of its bus: nothing is enabled there, the window
// address comes from the WindowAddress register and the scan finds the function, skipping an
// empty function 0.
TEST(FindAdapterNt, ScansForTheFunctionAndReadsTheWindowAddress) {
  Pc98Machine = 0;
  CardBusBench bench(kDriverBuild, CardBusSetupWith([](CardBusSetup& s) {
                       s.card.location = {2, 3, 1};
                       s.card.latencyTimer = 0;
                     }));
  bench.attachDisk(0);
  bench.start();
  ASSERT_TRUE(bench.found());
  auto& a = bench.extension<AdapterExtension>();
  EXPECT_EQ(a.PciBus, 2u);
  EXPECT_EQ(a.PciDevice, 3u);
  EXPECT_EQ(a.PciFunction, 1u);
  EXPECT_EQ(bench.findAdapterValues(TraceKind::IoRead, bench.registerBase() + card::kWindowAddress),
            std::vector<uint32_t>{bench.setup().card.windowBase});
  EXPECT_EQ(a.MemoryWindow, sim::MemoryToken(bench.setup().card.windowBase));
  EXPECT_EQ(bench.port.accessRanges(0)[1].RangeStart.QuadPart, bench.setup().card.windowBase);
  EXPECT_EQ(bench.card().latencyTimer(), 32);
  EXPECT_EQ(bench.card().command(), kCommandNoMemory);
  EXPECT_TRUE(bench.findAdapterConfigWrites({2, 0, 0}).empty());
}

// The Windows 9x latency scan: the function is found behind its device's function 0; an empty
// function 0 ends the scan of that device.
#endif  // PELLIX_HOST_NT

#if !PELLIX_HOST_NT
TEST(FindAdapterW9x, LatencyScanStopsAtAnEmptyFunctionZero) {
  for (uint32_t function : {0u, 1u}) {
    SCOPED_TRACE(function);
    Pc98Machine = 0;
    CardBusBench bench(kDriverBuild, CardBusSetupWith([&](CardBusSetup& s) {
                         s.card.location = {2, 3, function};
                       }));
    bench.attachDisk(0);
    bench.start();
    ASSERT_TRUE(bench.found());
    EXPECT_EQ(bench.card().latencyTimer(), function == 0 ? 32 : 0);
  }
}

// A latency timer that the system already set stays as it is in the Windows 9x build.
TEST(FindAdapterW9x, KeepsALatencyTimerAlreadySet) {
  Pc98Machine = 0;
  CardBusBench bench(kDriverBuild,
                     CardBusSetupWith([](CardBusSetup& s) { s.card.latencyTimer = 64; }));
  bench.attachDisk(0);
  bench.start();
  ASSERT_TRUE(bench.found());
  EXPECT_EQ(bench.card().latencyTimer(), 64);
  EXPECT_EQ(bench.extension<AdapterExtension>().LatencyTimer, 32);
  EXPECT_TRUE(bench.findAdapterConfigWrites(bench.setup().card.location).empty());
}

#endif  // !PELLIX_HOST_NT

// ---- PC-98 ---------------------------------------------------------------------------------

struct VectorCase {
  const char* name;
  sim::ResetVector kind;
  std::optional<std::array<uint8_t, 16>> bytes;
  bool refused;  // the bytes cannot be mapped
  UCHAR before;
  UCHAR after;
};

const VectorCase kVectorCases[] = {
    {"pc-at", sim::ResetVector::PcAt, std::nullopt, false, 1, 0},
    {"pc-98", sim::ResetVector::Pc98, std::nullopt, false, 0, 1},
    {"jump to F000", sim::ResetVector::PcAt,
     std::array<uint8_t, 16>{0xEA, 0x5B, 0xE0, 0x00, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false,
     1, 0},
    {"segment bytes only", sim::ResetVector::PcAt,
     std::array<uint8_t, 16>{0, 0, 0, 0x80, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0, 1},
    {"unmappable keeps 1", sim::ResetVector::PcAt, std::nullopt, true, 1, 1},
    {"unmappable keeps 0", sim::ResetVector::Pc98, std::nullopt, true, 0, 0},
};

PELLIX_BUILD_TEST_F(FindAdapter, ProbesTheResetVectorForPc98) {
  for (const VectorCase& c : kVectorCases) {
    SCOPED_TRACE(c.name);
    Pc98Machine = c.before;
    bench_.emplace(kDriverBuild, CardBusSetupWith([&](CardBusSetup& s) {
                     s.resetVector = c.kind;
                     s.resetVectorBytes = c.bytes;
                   }));
    CardBusBench& bench = *bench_;
    bench.attachDisk(0);
    if (c.refused) {
      bench.port.refuseMapping(sim::kResetVectorAddress, false);
    }
    bench.start();
    ASSERT_TRUE(bench.found());
    EXPECT_EQ(Pc98Machine, c.after);
    bool mapped = false;
    for (const sim::DeviceBaseMapping& m : bench.port.deviceBases()) {
      if (m.address == sim::kResetVectorAddress) {
        EXPECT_FALSE(m.inIoSpace);
        EXPECT_EQ(m.length, 16u);
        EXPECT_EQ(m.freed, m.base != nullptr) << "a mapping is released again";
        mapped = true;
      }
    }
    EXPECT_TRUE(mapped);
  }
}

#if !PELLIX_HOST_NT
struct Pc98Case {
  bool pc98;
  bool chipset;
  const char* options;
  UCHAR method;
  size_t queries;
};

void PrintTo(const Pc98Case& c, std::ostream* os) {
  *os << (c.pc98 ? "pc-98" : "pc-at") << (c.chipset ? " with chipset" : "") << " \"" << c.options
      << "\"";
}

const Pc98Case kPc98Cases[] = {
    {true, true, "", 0, 1},      {true, true, "dmabm", 3, 1},  {true, true, "piobm", 4, 1},
    {true, true, "pio16", 0, 1}, {true, true, "dmab", 3, 1},   {true, false, "", 4, 1},
    {false, true, "", 4, 0},     {false, true, "pio16", 1, 0},
};

class FindAdapterW9xPc98 : public ::testing::TestWithParam<Pc98Case> {};

// On a PC-98 with the chipset device the Windows 9x build defaults to 32-bit PIO unless a
// bus-master method was asked for.
TEST_P(FindAdapterW9xPc98, AsksThePciBiosForTheChipset) {
  const Pc98Case& c = GetParam();
  Pc98Machine = 0;
  CardBusBench bench(
      kDriverBuild, CardBusSetupWith([&](CardBusSetup& s) {
        s.resetVector = c.pc98 ? sim::ResetVector::Pc98 : sim::ResetVector::PcAt;
        s.options = c.options;
        if (c.chipset) {
          s.pciFunctions.push_back(
              {{0, 0, 0},
               sim::PlainPciConfig(test_support::kPc98Chipset.vendorId,
                                   test_support::kPc98Chipset.deviceId, pci::kClassHostBridge)});
        }
        s.adjustOffer = [](sim::AdapterOffer& o) { o.alignmentMask = kSuppliedAlignmentMask; };
      }));
  bench.attachDisk(0);
  bench.start();
  ASSERT_TRUE(bench.found());
  auto& a = bench.extension<AdapterExtension>();
  EXPECT_EQ(a.TransferMethod[0], c.method);
  EXPECT_EQ(a.TransferMethod[1], c.method);
  const auto& calls = bench.win9x.interruptCalls();
  ASSERT_EQ(calls.size(), c.queries);
  if (!calls.empty()) {
    EXPECT_EQ(calls[0].interrupt, 0x1Au);
    EXPECT_EQ(calls[0].in.Ax(), 0xB102);
    EXPECT_EQ(calls[0].in.Cx(), 0x1235);
    EXPECT_EQ(calls[0].in.Dx(), 0x8086);
    EXPECT_EQ(calls[0].in.Si(), 0);
  }
  const PORT_CONFIGURATION_INFORMATION& config = bench.port.configuration(0);
  const bool engine = c.method >= 3;
  EXPECT_EQ(config.Master, engine ? TRUE : FALSE);
  EXPECT_EQ(config.AlignmentMask, engine ? 3u : kSuppliedAlignmentMask);
  EXPECT_NE(a.UncachedBuffer, nullptr) << "requested whatever the method";
}

INSTANTIATE_TEST_SUITE_P(W9xCardBus, FindAdapterW9xPc98, ::testing::ValuesIn(kPc98Cases));

#endif  // !PELLIX_HOST_NT

#if PELLIX_HOST_NT
TEST(FindAdapterNt, Pc98MakesNoPciBiosQuery) {
  Pc98Machine = 0;
  CardBusBench bench(
      kDriverBuild, CardBusSetupWith([](CardBusSetup& s) {
        s.resetVector = sim::ResetVector::Pc98;
        s.pciFunctions.push_back(
            {{0, 0, 0},
             sim::PlainPciConfig(test_support::kPc98Chipset.vendorId,
                                 test_support::kPc98Chipset.deviceId, pci::kClassHostBridge)});
      }));
  bench.attachDisk(0);
  bench.start();
  ASSERT_TRUE(bench.found());
  EXPECT_EQ(Pc98Machine, 1);
  EXPECT_TRUE(bench.win9x.interruptCalls().empty());
  EXPECT_EQ(bench.extension<AdapterExtension>().TransferMethod[0], 4);
}

#endif  // PELLIX_HOST_NT

// ---- Presence check --------------------------------------------------------------------------

PELLIX_BUILD_TEST_F(FindAdapter, NoDeviceAnsweringIsNotFoundAfterFiveAttempts) {
  CardBusBench& bench = Start({}, /*disks=*/0);
  EXPECT_EQ(bench.port.findAdapterResult(0), SP_RETURN_NOT_FOUND);
  EXPECT_FALSE(bench.port.initialized(0));
  const uint32_t deviceHead = Base() + card::kTaskFile + 6;
  // Device 0 selected after the reset, then five write and read-back attempts.
  EXPECT_EQ(bench.findAdapterValues(TraceKind::IoWrite, deviceHead),
            std::vector<uint32_t>(6, 0xA0));
  EXPECT_EQ(bench.findAdapterValues(TraceKind::IoRead, deviceHead), std::vector<uint32_t>(5, 0xFF));
  EXPECT_GE(bench.findAdapterMicros(), 2'500'025u);
  EXPECT_LT(bench.findAdapterMicros(), 2'600'000u);
}

PELLIX_BUILD_TEST_F(FindAdapter, BusyDeviceAnsweringWithItsStatusCounts) {
  bench_.emplace(kDriverBuild, CardBusSetup{});
  CardBusBench& bench = *bench_;
  sim::AtaDiskConfig slow = CardBusBench::SmallDisk();
  slow.timing.reset = 3'000'000;  // still busy after the 2-second wait
  sim::AtaDisk* disk = bench.attachDisk(0, slow);
  disk->faults().busyShowsStatus = true;
  bench.start();
  EXPECT_EQ(bench.port.findAdapterResult(0), SP_RETURN_FOUND);
  const uint32_t deviceHead = Base() + card::kTaskFile + 6;
  EXPECT_EQ(bench.findAdapterValues(TraceKind::IoRead, deviceHead), std::vector<uint32_t>{0x80});
  EXPECT_LT(bench.findAdapterMicros(), 2'100'000u);
}

// Device 1 alone on the channel answers the register check for the absent device 0: the value
// written reads back at the first attempt.
PELLIX_BUILD_TEST_F(FindAdapter, DeviceOneAloneAnswersTheRegisterCheckForDeviceZero) {
  bench_.emplace(kDriverBuild, CardBusSetup{});
  CardBusBench& bench = *bench_;
  bench.attachDisk(1);
  bench.start();
  EXPECT_EQ(bench.port.findAdapterResult(0), SP_RETURN_FOUND);
  const uint32_t deviceHead = Base() + card::kTaskFile + 6;
  EXPECT_EQ(bench.findAdapterValues(TraceKind::IoRead, deviceHead), std::vector<uint32_t>{0xA0});
  EXPECT_LT(bench.findAdapterMicros(), 2'100'000u);
}

// ---- Uncached buffer ---------------------------------------------------------------------------

PELLIX_BUILD_TEST_F(FindAdapter, AlignsTheUncachedBufferAndPlacesTheBlockTable) {
  for (uint32_t misalign : {0u, 1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(misalign);
    CardBusBench& bench = Start(CardBusSetupWith([&](CardBusSetup& s) {
      s.options = "dmabm";
      s.port.uncachedMisalign = misalign;
    }));
    ASSERT_TRUE(bench.found());
    auto& a = Ext();
    auto* granted = static_cast<uint8_t*>(bench.port.uncachedExtension(0));
    ASSERT_NE(granted, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.UncachedBuffer) % 4, 0u);
    EXPECT_GE(a.UncachedBuffer, granted);
    EXPECT_LT(a.UncachedBuffer, granted + 4);
    uint32_t physical = 0, run = 0;
    ASSERT_TRUE(bench.port.physicalPages().translate(a.UncachedBuffer, &physical, &run));
    EXPECT_EQ(a.UncachedBufferPhysical, physical);
    EXPECT_EQ(a.PrdTablePhysical, physical + 65540);
    // The block table's 18 entries end inside what was granted.
    std::optional<ULONG> length = UncachedLength(bench);
    ASSERT_TRUE(length.has_value());
    EXPECT_LE(a.UncachedBuffer + 65540 + 18 * 8, granted + *length);
  }
}

PELLIX_BUILD_TEST_F(FindAdapter, UncachedBufferRefusedIsAnError) {
  CardBusBench& bench = Start(CardBusSetupWith([](CardBusSetup& s) {
    s.options = "piobm";
    s.port.grantUncachedExtension = false;
  }));
  EXPECT_EQ(bench.port.findAdapterResult(0), SP_RETURN_ERROR);
  EXPECT_FALSE(bench.port.initialized(0));
}

// Programmed I/O needs no uncached buffer in the Windows NT build; the Windows 9x build asks
// for it whatever the method.
PELLIX_BUILD_TEST_F(FindAdapter, ProgrammedIoWithoutAnUncachedBuffer) {
  CardBusBench& bench = Start(CardBusSetupWith([](CardBusSetup& s) {
    s.options = "pio32";
    s.port.grantUncachedExtension = false;
  }));
  EXPECT_EQ(bench.port.findAdapterResult(0), kHostNt ? SP_RETURN_FOUND : SP_RETURN_ERROR);
}

// ---- Cases without what the routine needs
// --------------------------------------------------------

PELLIX_BUILD_TEST_F(FindAdapter, NullExtensionIsAnError) {
  PORT_CONFIGURATION_INFORMATION config = {};
  BOOLEAN again = TRUE;
  char options[] = "dmabm";
  EXPECT_EQ(kDriverBuild.hwFindAdapter(nullptr, nullptr, nullptr, options, &config, &again),
            SP_RETURN_ERROR);
  EXPECT_EQ(again, FALSE);
}

// A register block the port driver cannot map: nothing on the card is touched and the adapter
// is given up as an error, without an uncached buffer.
PELLIX_BUILD_TEST_F(FindAdapter, UnmappableRegisterBlockIsAnError) {
  bench_.emplace(kDriverBuild, CardBusSetupWith([](CardBusSetup& s) {
                   s.bridge = test_support::kBridgeKnownToBoth;
                 }));
  CardBusBench& bench = *bench_;
  bench.attachDisk(0);
  bench.port.refuseMapping(bench.registerBase(), true);
  bench.start();
  EXPECT_EQ(bench.port.findAdapterResult(0), SP_RETURN_ERROR);
  EXPECT_EQ(bench.port.uncachedExtension(0), nullptr);
  for (const sim::TraceEntry& e : bench.findAdapterTrace()) {
    bool onCard = e.address >= bench.registerBase() && e.address < bench.registerBase() + 32;
    EXPECT_FALSE((e.kind == TraceKind::IoRead || e.kind == TraceKind::IoWrite) && onCard)
        << sim::Trace::format(e);
    EXPECT_NE(e.kind, TraceKind::PciWrite) << sim::Trace::format(e);
  }
  EXPECT_FALSE(bench.card().inReset());
  // The Windows 9x build chooses the latency timer right after the options, before anything is
  // mapped; the Windows NT build only once the register block is.
  EXPECT_EQ(Ext().LatencyTimer, kHostNt ? 0 : 4);
}

// The Windows NT build without a located function (here beyond the buses it scans): no window
// is mapped or read, no configuration is written, and the register block alone decides.
#if PELLIX_HOST_NT
TEST(FindAdapterNt, NoLocatedFunctionReadsNoWindowAndWritesNoConfiguration) {
  Pc98Machine = 0;
  CardBusBench bench(kDriverBuild, CardBusSetupWith([](CardBusSetup& s) {
                       s.card.location = {20, 0, 0};
                       s.port.pciBusCount = 32;
                       s.pnpStart = true;
                       s.adjustOffer = [](sim::AdapterOffer& o) { o.systemIoBusNumber = 0; };
                     }));
  bench.attachDisk(0);
  bench.start();
  ASSERT_EQ(bench.port.findAdapterResult(0), SP_RETURN_FOUND);
  auto& a = bench.extension<AdapterExtension>();
  EXPECT_EQ(a.MemoryWindow, nullptr);
  EXPECT_EQ(a.ControllerVariant, 0);
  EXPECT_EQ(a.LatencyTimer, 32);
  std::vector<ACCESS_RANGE> ranges = bench.port.accessRanges(0);
  EXPECT_EQ(ranges[1].RangeStart.QuadPart, 0);
  EXPECT_EQ(ranges[1].RangeLength, 0u);
  EXPECT_EQ(ranges[1].RangeInMemory, FALSE);
  const uint32_t window = bench.setup().card.windowBase;
  for (const sim::TraceEntry& e : bench.findAdapterTrace()) {
    bool inWindow = e.address >= window && e.address - window < card::kWindowBytes;
    EXPECT_FALSE((e.kind == TraceKind::MemRead || e.kind == TraceKind::MemWrite) && inWindow)
        << sim::Trace::format(e);
    EXPECT_NE(e.kind, TraceKind::PciWrite) << sim::Trace::format(e);
  }
  EXPECT_EQ(bench.card().latencyTimer(), 0);
  EXPECT_EQ(bench.card().command(), kCommandAll);
  EXPECT_EQ(bench.findAdapterWrites(card::kControlRegister), std::vector<uint32_t>{0xBA});
}

#endif  // PELLIX_HOST_NT

}  // namespace
}  // namespace pellix::PELLIX_BUILD_NAMESPACE
