// Plug and Play adapter control of the Windows NT builds and HwAdapterState of all four builds,
// through the whole driver on the simulated machine: the supported-type query cut to the
// caller's list, the refused types, the stop and restart with their register writes, the quiet
// adapter, the socket timing put back, and the devices serving requests again after a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/scsi_codes.h"
#include "sim/bench/all_builds.h"
#include "sim/bench/scsi_request.h"
#include "sim/hw/atapi_cdrom.h"
#include "sim/hw/block_store.h"
#include "tests/support/driver_bench.h"
#include "tests/support/port_faults.h"

namespace pellix {
namespace {

using test_support::Build;
using test_support::DriverBench;
using test_support::SetupWith;

constexpr uint32_t kInterruptControl = 0x01;  // CardBus controller registers, from the base
constexpr uint32_t kEngineSelect = 0x04;
constexpr uint32_t kControlRegister = 0x02;
constexpr uint32_t kEngineControl = 0x1D;
constexpr UCHAR kControlImageInitialized = 0x08;
constexpr ULONG kSector = 512;

// Accesses of one kind the trace recorded.
size_t Count(const sim::Trace& trace, sim::TraceKind kind) {
  return static_cast<size_t>(
      std::count_if(trace.entries().begin(), trace.entries().end(),
                    [&](const sim::TraceEntry& e) { return e.kind == kind; }));
}

const Build* const kNtBuilds[] = {&test_support::kNtCardBus, &test_support::kNtPc16};

// One build on the bench with a disk at position 0, started.
struct Started {
  explicit Started(const Build& b, const std::string& options = "")
      : build(b), bench(b, SetupWith([&](sim::BenchSetup& s) { s.options = options; })) {
    disk = bench.attachDisk(0);
    bench.start();
  }
  ~Started() { test_support::ExpectNoPortFaults(bench.port); }
  std::vector<uint32_t> WritesTo(uint32_t offset) {
    return bench.machine.trace().writesTo(bench.registerBase() + offset);
  }
  UCHAR Run(sim::ScsiRequest& r) {
    bench.port.submit(r.srb());
    EXPECT_TRUE(bench.port.runUntilComplete(r.srb(), 60'000'000)) << "request never completed";
    return r.block().SrbStatus;
  }

  const Build& build;
  DriverBench bench;
  sim::AtaDisk* disk = nullptr;
};

// The query list with room behind it, to show that nothing past the caller's entries is written.
struct QueryList {
  SCSI_SUPPORTED_CONTROL_TYPE_LIST list;
  BOOLEAN beyond[8];
};

TEST(AdapterControlQuery, FillsOnlyTheEntriesTheCallerHasRoomFor) {
  struct Case {
    ULONG max;
    std::vector<BOOLEAN> expected;  // the first 5 entries; 0x55 untouched
  };
  const Case cases[] = {
      {0, {0x55, 0x55, 0x55, 0x55, 0x55}},
      {2, {TRUE, TRUE, 0x55, 0x55, 0x55}},
      {5, {TRUE, TRUE, TRUE, FALSE, FALSE}},
      {10, {TRUE, TRUE, TRUE, FALSE, FALSE}},
  };
  for (const Build* build : kNtBuilds) {
    Started s(*build);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(build->name) + " MaxControlType " + std::to_string(c.max));
      QueryList q;
      std::memset(&q, 0x55, sizeof q);
      q.list.MaxControlType = c.max;
      EXPECT_EQ(s.bench.port.adapterControl(0, ScsiQuerySupportedControlTypes, &q.list),
                ScsiAdapterControlSuccess);
      std::vector<BOOLEAN> got(q.list.SupportedTypeList, q.list.SupportedTypeList + 5);
      EXPECT_EQ(got, c.expected);
      EXPECT_TRUE(std::all_of(std::begin(q.beyond), std::end(q.beyond),
                              [](BOOLEAN b) { return b == 0x55; }));
    }
    // The port driver asked the same question when it found the adapter.
    SCSI_SUPPORTED_CONTROL_TYPE_LIST asked = s.bench.port.supportedControlTypes(0);
    EXPECT_EQ(std::vector<BOOLEAN>(asked.SupportedTypeList, asked.SupportedTypeList + 5),
              (std::vector<BOOLEAN>{TRUE, TRUE, TRUE, FALSE, FALSE}));
  }
}

TEST(AdapterControl, OtherTypesAndAMissingExtensionAreUnsuccessful) {
  for (const Build* build : kNtBuilds) {
    SCOPED_TRACE(build->name);
    Started s(*build);
    s.bench.machine.trace().clear();
    for (int type : {3, 4, 5, 0x7F}) {
      EXPECT_EQ(
          s.bench.port.adapterControl(0, static_cast<SCSI_ADAPTER_CONTROL_TYPE>(type), nullptr),
          ScsiAdapterControlUnsuccessful)
          << "type " << type;
    }
    EXPECT_EQ(Count(s.bench.machine.trace(), sim::TraceKind::IoWrite), 0u) << "nothing done";
    EXPECT_EQ(build->hwAdapterControl(nullptr, ScsiRestartAdapter, nullptr),
              ScsiAdapterControlUnsuccessful);
    EXPECT_EQ(build->hwAdapterControl(nullptr, ScsiStopAdapter, nullptr),
              ScsiAdapterControlUnsuccessful);
    EXPECT_EQ(
        build->hwAdapterControl(s.bench.port.extension(0), ScsiQuerySupportedControlTypes, nullptr),
        ScsiAdapterControlUnsuccessful)
        << "a query without a list";
  }
}

TEST(AdapterState, SavingTouchesNoRegisterInAnyBuild) {
  for (const Build* build : sim::kAllBuilds) {
    SCOPED_TRACE(build->name);
    Started s(*build);
    s.bench.machine.trace().clear();
    EXPECT_EQ(s.bench.port.adapterState(0, TRUE), TRUE);
    EXPECT_EQ(Count(s.bench.machine.trace(), sim::TraceKind::IoWrite), 0u);
    EXPECT_EQ(Count(s.bench.machine.trace(), sim::TraceKind::IoRead), 0u);
  }
}

TEST(AdapterState, QuietingStopsTheCardBusEngineAndMasksItsInterrupt) {
  for (const Build* build : sim::kAllBuilds) {
    SCOPED_TRACE(build->name);
    Started s(*build);
    s.bench.machine.trace().clear();
    EXPECT_EQ(s.bench.port.adapterState(0, FALSE), TRUE);
    if (build->cardBus) {
      EXPECT_EQ(s.WritesTo(kEngineControl), std::vector<uint32_t>{0});
      EXPECT_EQ(s.WritesTo(kEngineSelect), std::vector<uint32_t>{0});
      EXPECT_EQ(s.WritesTo(kInterruptControl), std::vector<uint32_t>{0});
      EXPECT_EQ(Count(s.bench.machine.trace(), sim::TraceKind::IoWrite), 3u);
    } else if (build->hostNt) {
      EXPECT_EQ(Count(s.bench.machine.trace(), sim::TraceKind::IoWrite), 0u);
    }
  }
}

TEST(AdapterState, TheWindows9x16BitBuildPutsTheFastSocketTimingBack) {
  DriverBench bench(test_support::kW9xPc16,
                    SetupWith([](sim::BenchSetup& s) { s.options = "fast"; }));
  bench.attachDisk(0);
  const auto before = bench.machine.socketController()->timing(0);
  bench.start();
  ASSERT_NE(bench.machine.socketController()->timing(0), before) << "\"fast\" set its timing";
  EXPECT_EQ(bench.port.adapterState(0, TRUE), TRUE);
  EXPECT_NE(bench.machine.socketController()->timing(0), before);
  EXPECT_EQ(bench.port.adapterState(0, FALSE), TRUE);
  EXPECT_EQ(bench.machine.socketController()->timing(0), before);
}

TEST(AdapterControl, StopThenRestartOnTheCardBusCard) {
  Started s(test_support::kNtCardBus);
  auto& a = s.bench.extension<nt_cardbus::AdapterExtension>();
  const UCHAR interruptState = a.InterruptState;
  s.bench.machine.trace().clear();
  ASSERT_EQ(s.bench.port.stopAdapter(0), ScsiAdapterControlSuccess);
  EXPECT_EQ(a.AdapterStopped, 0xFF);
  EXPECT_EQ(s.WritesTo(kInterruptControl), std::vector<uint32_t>{0});
  ASSERT_EQ(s.bench.port.restartAdapter(0), ScsiAdapterControlSuccess);
  const std::vector<uint32_t> interruptControl = s.WritesTo(kInterruptControl);
  EXPECT_EQ(std::count(interruptControl.begin(), interruptControl.end(), 0u), 2);
  EXPECT_EQ(interruptControl.back(), 0x05u) << "the channel's interrupts opened for the disk";
  const std::vector<uint32_t> engineSelect = s.WritesTo(kEngineSelect);
  EXPECT_GE(std::count(engineSelect.begin(), engineSelect.end(), 0u), 2);
  const std::vector<uint32_t> engineControl = s.WritesTo(kEngineControl);
  EXPECT_GE(std::count(engineControl.begin(), engineControl.end(), 0u), 2);
  EXPECT_NE(a.ControlImage & kControlImageInitialized, 0);
  EXPECT_EQ(s.WritesTo(kControlRegister).back(), static_cast<uint32_t>(a.ControlImage | 0x02));
  EXPECT_EQ(a.DevicePresent[0], 1);
  EXPECT_EQ(a.AdapterStopped, 0xFF) << "only HwInitialize clears it";
  EXPECT_EQ(a.InterruptState, interruptState);
}

TEST(AdapterControl, TheSixteenBitRestartResetsTheCardAndInitialisesAgain) {
  Started s(test_support::kNtPc16);
  auto& a = s.bench.extension<nt_pc16::AdapterExtension>();
  ASSERT_EQ(s.bench.port.stopAdapter(0), ScsiAdapterControlSuccess);
  EXPECT_EQ(a.AdapterStopped, 0xFF);
  s.bench.machine.trace().clear();
  const sim::Micros before = s.bench.machine.clock().now();
  ASSERT_EQ(s.bench.port.restartAdapter(0), ScsiAdapterControlSuccess);
  EXPECT_GE(s.bench.machine.clock().now() - before, 2'000'025u);
  const std::vector<uint32_t> card =
      s.bench.machine.trace().writesTo(s.bench.setup().pc16.controlBase + 1);
  ASSERT_GE(card.size(), 3u);
  EXPECT_EQ(std::vector<uint32_t>(card.begin(), card.begin() + 3),
            (std::vector<uint32_t>{0xA1, 0x81, 0x00}));
  EXPECT_EQ(a.AdapterStopped, 0);
  EXPECT_EQ(a.DevicePresent[0], 1);
}

TEST(AdapterControl, PortDriverHoldsRequestsWhileStopped) {
  for (const Build* build : kNtBuilds) {
    SCOPED_TRACE(build->name);
    Started s(*build);
    ASSERT_EQ(s.bench.port.stopAdapter(0), ScsiAdapterControlSuccess);
    EXPECT_EQ(s.bench.port.stopAdapter(0), ScsiAdapterControlUnsuccessful) << "stopped already";
    sim::ScsiRequest r = sim::ScsiRequest::TestUnitReady(0);
    s.bench.port.submit(r.srb());
    EXPECT_FALSE(s.bench.port.runUntilComplete(r.srb(), 1'000'000)) << "no start while stopped";
    ASSERT_EQ(s.bench.port.restartAdapter(0), ScsiAdapterControlSuccess);
    EXPECT_TRUE(s.bench.port.runUntilComplete(r.srb(), 60'000'000));
    EXPECT_EQ(r.block().SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(s.bench.port.restartAdapter(0), ScsiAdapterControlUnsuccessful) << "running";
  }
}

// End to end: a disk and a CD-ROM in use, a stop and a restart, and both serve requests again,
// the disk's data intact.
TEST(AdapterControl, DevicesServeRequestsAgainAfterARestart) {
  for (const Build* build : kNtBuilds) {
    SCOPED_TRACE(build->name);
    DriverBench bench(*build, {});
    bench.attachDisk(0);
    std::vector<uint8_t> disc(64 * sim::AtapiCdrom::kBlockBytes);
    for (size_t i = 0; i < disc.size(); ++i) {
      disc[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    auto store = std::make_unique<sim::MemoryStore>(disc.size());
    store->write(0, disc.data(), disc.size());
    bench.attach(1, std::make_unique<sim::AtapiCdrom>(std::move(store)));
    bench.start();
    auto run = [&](sim::ScsiRequest& r) {
      bench.port.submit(r.srb());
      EXPECT_TRUE(bench.port.runUntilComplete(r.srb(), 60'000'000));
      return r.block().SrbStatus;
    };
    std::vector<uint8_t> data(8 * kSector);
    for (size_t i = 0; i < data.size(); ++i) {
      data[i] = static_cast<uint8_t>(i ^ 0x5A);
    }
    sim::ScsiRequest write = sim::ScsiRequest::Write10(0, 16, 8, data);
    ASSERT_EQ(run(write), SRB_STATUS_SUCCESS);
    sim::ScsiRequest cd = sim::ScsiRequest::Read10(1, 2, 1, sim::AtapiCdrom::kBlockBytes);
    run(cd);  // the first command after the disc went in may report the medium change

    ASSERT_EQ(bench.port.stopAdapter(0), ScsiAdapterControlSuccess);
    ASSERT_EQ(bench.port.restartAdapter(0), ScsiAdapterControlSuccess);

    sim::ScsiRequest read = sim::ScsiRequest::Read10(0, 16, 8, kSector);
    ASSERT_EQ(run(read), SRB_STATUS_SUCCESS);
    EXPECT_EQ(read.data(), data);
    UCHAR status = SRB_STATUS_ERROR;
    for (int attempt = 0; attempt < 3 && status != SRB_STATUS_SUCCESS; ++attempt) {
      sim::ScsiRequest again = sim::ScsiRequest::Read10(1, 2, 1, sim::AtapiCdrom::kBlockBytes);
      status = run(again);
      if (status == SRB_STATUS_SUCCESS) {
        EXPECT_TRUE(std::equal(again.data().begin(), again.data().end(),
                               disc.begin() + 2 * sim::AtapiCdrom::kBlockBytes));
      }
    }
    EXPECT_EQ(status, SRB_STATUS_SUCCESS);
    EXPECT_TRUE(bench.port.faults().empty());
  }
}

// The stop lets the request in progress finish, for as long as its time-out and the driver's
// waits keep it, and stops the adapter only then: a read whose interrupt finds the disk busy,
// so that the interrupt path busy-waits, and one that the disk never answers, ended by its
// time-out and the bus reset. Both last more than a minute, with the long time-out a class
// driver gives a slow device.
struct DrainCase {
  const char* name;
  sim::Micros dataReady;  // the read's data block comes this long after its command
  sim::Micros busyFrom;   // the disk shows BSY from then
  sim::Micros busyUntil;  // until then (from the read's start)
  ULONG timeOut;          // the request's TimeOutValue, in seconds
  UCHAR status;
};

TEST(AdapterControl, TheStopWaitsForTheRequestInProgress) {
  constexpr sim::Micros kSecond = 1'000'000;
  const DrainCase cases[] = {
      {"busy at its interrupt", 61 * kSecond, 60 * kSecond, 100 * kSecond, 200, SRB_STATUS_SUCCESS},
      {"never answered", 1000 * kSecond, 0, 0, 90, SRB_STATUS_BUS_RESET},
  };
  for (const Build* build : kNtBuilds) {
    for (const DrainCase& c : cases) {
      SCOPED_TRACE(std::string(build->name) + ", " + c.name);
      Started s(*build);
      sim::ScsiRequest warm = sim::ScsiRequest::Read10(0, 0, 1, kSector);
      ASSERT_EQ(s.Run(warm), SRB_STATUS_SUCCESS);  // the interrupt delivery is known
      s.disk->timing().dataReady = c.dataReady;
      sim::AtaDisk* disk = s.disk;
      sim::Clock& clock = s.bench.machine.clock();
      if (c.busyUntil != 0) {
        clock.scheduleIn(c.busyFrom, [disk] { disk->faults().stayBusy = true; });
        clock.scheduleIn(c.busyUntil, [disk] { disk->faults().stayBusy = false; });
      }
      sim::ScsiRequest read = sim::ScsiRequest::Read10(0, 0, 1, kSector);
      read.setTimeOut(c.timeOut);
      const sim::Micros started = clock.now();
      s.bench.port.submit(read.srb());
      s.bench.port.runFor(1000);  // HwStartIo has run: the read is in progress
      ASSERT_FALSE(s.bench.port.completed(read.srb()));

      ASSERT_EQ(s.bench.port.stopAdapter(0), ScsiAdapterControlSuccess);
      const sim::Completion* done = s.bench.port.completionOf(read.srb());
      ASSERT_NE(done, nullptr) << "the stop came with the read still in progress";
      EXPECT_EQ(done->srbStatus, c.status);
      EXPECT_GT(done->time - started, 60 * kSecond);
      EXPECT_TRUE(s.bench.port.stopped(0));
      EXPECT_LE(done->time, clock.now());
      s.disk->timing().dataReady = sim::AtaTiming{}.dataReady;
      ASSERT_EQ(s.bench.port.restartAdapter(0), ScsiAdapterControlSuccess);
      sim::ScsiRequest again = sim::ScsiRequest::Read10(0, 0, 1, kSector);
      EXPECT_EQ(s.Run(again), SRB_STATUS_SUCCESS);
    }
  }
}

// A card pulled out while the restart runs: the restart still ends, within a bounded stretch of
// virtual time, and answers; the missing devices then end requests.
TEST(AdapterControl, ACardRemovedDuringTheRestartEndsWithinTheBound) {
  for (const Build* build : kNtBuilds) {
    SCOPED_TRACE(build->name);
    Started s(*build);
    ASSERT_EQ(s.bench.port.stopAdapter(0), ScsiAdapterControlSuccess);
    s.bench.machine.clock().scheduleIn(build->cardBus ? 5 : 2'000'100,
                                       [&] { s.bench.machine.removeCard(); });
    const sim::Micros before = s.bench.machine.clock().now();
    EXPECT_EQ(s.bench.port.restartAdapter(0), ScsiAdapterControlSuccess);
    EXPECT_TRUE(s.bench.machine.cardRemoved());
    EXPECT_LT(s.bench.machine.clock().now() - before, 30'000'000u);
    sim::ScsiRequest r = sim::ScsiRequest::TestUnitReady(0);
    s.bench.port.submit(r.srb());
    EXPECT_TRUE(s.bench.port.runUntilComplete(r.srb(), 60'000'000));
    EXPECT_NE(r.block().SrbStatus, SRB_STATUS_SUCCESS);
  }
}

}  // namespace
}  // namespace pellix
