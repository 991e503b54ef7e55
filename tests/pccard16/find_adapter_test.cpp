// HwFindAdapter of the 16-bit builds, started by the substitute port driver on the simulated
// machine: the result and the configuration it reports, the card reset through CardControl with
// its waits, the interrupt (latched, or none with "noint"), the access mode each option and
// machine lead to (the window found, claimed and mapped, or the fall-back to the ports), the
// Windows NT build's default blocks, the PC-98 byte test of each build, the socket's fast timing
// and the presence check.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/bench/build_descriptor.h"
#include "sim/bench/build_headers.h"
#include "sim/hw/address_token.h"
#include "sim/hw/card_registers.h"
#include "platform/scsi_codes.h"
#include "sim/bench/scsi_request.h"
#include "tests/support/build_test.h"
#include "tests/support/driver_bench.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

using test_support::DriverBench;
using test_support::SetupWith;

// Starts the driver on a simulated machine and compares what it leaves behind: the port
// configuration, its adapter extension, the trace of port accesses and the calls made to the
// Windows 9x services. A test edits a BenchSetup, the fixture builds a bench from it, and start()
// runs the driver's entry points, so faults and disks have to be in place before that call. The
// same tests run for the Windows 9x and the Windows NT build, and kHostNt picks the expectations
// where the two differ. Pc98Machine is a global that outlives a bench, so it is cleared between
// runs.
constexpr uint32_t kCommandBlock = 0x180;
constexpr uint32_t kControlBlock = 0x386;
// Port 0x387, the second of the two ports in the control block.
constexpr uint32_t kCardControl = kControlBlock + 1;
constexpr ULONG kSuppliedInterrupt = 11;  // what the port driver offers

// Each start replaces the bench of the one before, so references from Start, Ext or Config are
// dead after the next start. Tests that loop over cases fetch them anew in each pass.
class Pc16FindAdapter : public ::testing::Test {
 protected:
  void SetUp() override { Pc98Machine = 0; }

  // The disk is attached before start(), because HwFindAdapter already looks for a device on the
  // channel. With disk false the channel stays empty and the adapter is not found.
  DriverBench& Start(sim::BenchSetup setup = {}, bool disk = true) {
    bench_.emplace(kDriverBuild, std::move(setup));
    if (disk) {
      bench_->attachDisk(0);
    }
    bench_->start();
    return *bench_;
  }
  DriverBench& StartWith(const std::function<void(sim::BenchSetup&)>& change) {
    return Start(SetupWith(change));
  }
  AdapterExtension& Ext() { return bench_->extension<AdapterExtension>(); }
  const PORT_CONFIGURATION_INFORMATION& Config() { return bench_->port.configuration(0); }
  std::vector<ACCESS_RANGE> Ranges() { return bench_->port.accessRanges(0); }

  // Optional because the setup is known only inside the test. Tests that plant a fault fill it
  // themselves, to get between building the bench and starting it.
  std::optional<DriverBench> bench_;
};

// With no options both builds end at the ports, and range 3, kept for the memory window, is in the
// list whether it is used or not.
PELLIX_BUILD_TEST_F(Pc16FindAdapter, FindsTheCardAndDescribesIt) {
  DriverBench& b = Start();
  ASSERT_EQ(b.port.findAdapterResult(0), SP_RETURN_FOUND);
  // FALSE tells the port driver not to call HwFindAdapter again for another adapter.
  EXPECT_EQ(b.port.again(0), FALSE);
  EXPECT_TRUE(b.port.initialized(0));
  const PORT_CONFIGURATION_INFORMATION& c = Config();
  EXPECT_EQ(c.InterruptMode, Latched);
  EXPECT_EQ(c.BusInterruptLevel, kSuppliedInterrupt);
  EXPECT_EQ(c.NumberOfPhysicalBreaks, SP_UNINITIALIZED_VALUE);
  EXPECT_EQ(c.NumberOfBuses, 1);
  EXPECT_EQ(c.MaximumNumberOfTargets, 2);
  EXPECT_EQ(c.MaximumTransferLength, 65536u);
  EXPECT_EQ(c.BufferAccessScsiPortControlled, TRUE);
  EXPECT_EQ(c.RealModeInitialized, FALSE);
  if constexpr (kHostNt) {
    EXPECT_EQ(c.InitiatorBusId[0], 255);
  }
  const std::vector<ACCESS_RANGE> ranges = Ranges();
  ASSERT_EQ(ranges.size(), 4u);
  EXPECT_EQ(ranges[0].RangeStart.QuadPart, kCommandBlock);
  EXPECT_EQ(ranges[0].RangeLength, 8u);
  EXPECT_EQ(ranges[0].RangeInMemory, FALSE);
  AdapterExtension& a = Ext();
  // The bases hold tokens of the simulation and not plain port numbers, so they are turned back
  // into addresses before they are compared.
  EXPECT_EQ(sim::TokenAddress(a.RegisterBase), kCommandBlock);
  EXPECT_EQ(sim::TokenAddress(a.ControlBase), kControlBlock);
  EXPECT_EQ(a.AccessMode, kAccessPorts);
  EXPECT_EQ(a.DevicePresent[0], 1);  // HwInitialize found the disk afterwards
  EXPECT_TRUE(b.port.faults().empty());
}

// Works from the trace of HwFindAdapter alone, so later accesses by HwInitialize or by requests
// cannot add to the four writes expected.
PELLIX_BUILD_TEST_F(Pc16FindAdapter, ResetsTheCardThroughCardControlAndWaitsTwoSeconds) {
  DriverBench& b = Start();
  std::vector<sim::TraceEntry> writes;
  sim::Micros deviceHeadAt = 0;
  for (const sim::TraceEntry& e : b.findAdapterTrace()) {
    if (e.kind == sim::TraceKind::IoWrite && e.address == kCardControl) {
      writes.push_back(e);
    }
    // A time of 0 stands for "not seen yet", so only the first write to Device/Head (0x186) is
    // taken.
    if (e.kind == sim::TraceKind::IoWrite && e.address == kCommandBlock + 6 && deviceHeadAt == 0) {
      deviceHeadAt = e.time;
      EXPECT_EQ(e.value, 0xA0u);
    }
  }
  // Must stop the test on a wrong count, since the lines below index four entries.
  ASSERT_EQ(writes.size(), 4u);
  const uint32_t values[] = {0x00, 0xA1, 0x81, 0x00};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(writes[i].value, values[i]) << i;
  }
  // Times are in microseconds: 25 between 0xA1 and 0x81, then two full seconds before the closing
  // 0x00. The last write must not come early, as the device is selected right after it.
  EXPECT_EQ(writes[2].time - writes[1].time, 25u);
  EXPECT_EQ(writes[3].time - writes[2].time, 2000000u);
  EXPECT_GE(deviceHeadAt, writes[3].time);  // device 0 selected after the reset
}

// The level must be cleared from the 11 that the port driver offered. With level and vector both
// 0, no interrupt is connected.
PELLIX_BUILD_TEST_F(Pc16FindAdapter, NoIntAsksForNoInterrupt) {
  DriverBench& b = StartWith([](sim::BenchSetup& s) { s.options = "noint"; });
  ASSERT_EQ(b.port.findAdapterResult(0), SP_RETURN_FOUND);
  EXPECT_EQ(Config().BusInterruptLevel, 0u);
  EXPECT_EQ(Config().BusInterruptVector, 0u);
  EXPECT_FALSE(b.port.interruptConnected(0));
  EXPECT_EQ(Ext().NoInterruptOption, 1);
}

// ---- Access mode --------------------------------------------------------------------------------

struct ModeCase {
  const char* name;
  const char* options;
  // Empty in rows that keep the default machine. The test checks for that, since calling an empty
  // std::function throws.
  std::function<void(sim::BenchSetup&)> machine;  // changes to the default machine
  ULONG w9xMode;    // AccessMode of the Windows 9x build; the Windows NT build always ends at 0
  bool w9xClaimed;  // the Windows 9x build claims the window as access range 3
  bool w9xMapped;   // and maps it into WindowBase
  // The two enables are expected in both builds, so they carry no build prefix. They stay 1 unless
  // the row's options hold "mmr-" or "mmw-".
  UCHAR readEnable = 1;
  UCHAR writeEnable = 1;
};

constexpr uint32_t kWindow = sim::kPc16WindowBase;

// Modes are 0 for the ports, 1 for 16-bit ports and 2 for the window. Claiming and mapping do not
// depend on the mode: without options the window is still claimed and mapped, yet the mode is 0.
// Without a window even "pio" ends at 0 and not at 1. Under a port driver of another form, "mmio"
// falls back to 0 although the window stays claimed and mapped.
const ModeCase kModeCases[] = {
    {"no options: the ports", "", {}, 0, true, true},
    {"mmio with the window", "mmio", {}, 2, true, true},
    {"pio with the window", "pio", {}, 1, true, true},
    {"mmio pio: pio wins", "mmio pio", {}, 1, true, true},
    {"pio without a window: 32-bit ports", "pio", [](sim::BenchSetup& s) { s.pc16Window = 0; }, 0,
     false, false},
    {"mmio without a window", "mmio", [](sim::BenchSetup& s) { s.pc16Window = 0; }, 0, false,
     false},
    {"mmio, the window not allocated to the card", "mmio",
     [](sim::BenchSetup& s) { s.w9xWindowAllocated = false; }, 0, false, false},
    {"mmio under a port driver of another form", "mmio",
     [](sim::BenchSetup& s) { s.w9xPortCopyLoops = false; }, 0, true, true},
    {"mmio with the window elsewhere", "mmio", [](sim::BenchSetup& s) { s.pc16Window = 0xC8000; },
     2, true, true},
    {"mmio mmr- mmw-", "mmio mmr- mmw-", {}, 2, true, true, 0, 0},
    {"mmio mmr-", "mmio mmr-", {}, 2, true, true, 0, 1},
};

PELLIX_BUILD_TEST_F(Pc16FindAdapter, AccessModeFromTheOptionsAndTheWindowFound) {
  for (const ModeCase& c : kModeCases) {
    SCOPED_TRACE(c.name);
    DriverBench& b = StartWith([&](sim::BenchSetup& s) {
      s.options = c.options;
      if (c.machine) {
        c.machine(s);
      }
    });
    ASSERT_EQ(b.port.findAdapterResult(0), SP_RETURN_FOUND);
    AdapterExtension& a = Ext();
    // Taken from the machine and not from kWindow, because one row moves the window to 0xC8000.
    const uint32_t window = b.machine.pc16()->config().windowBase;
    // A copy, since Ranges() returns a temporary vector that is gone after this line.
    const ACCESS_RANGE range3 = Ranges()[3];
    if constexpr (kHostNt) {
      // No window in a Windows NT machine: nothing is looked for or claimed.
      EXPECT_EQ(a.AccessMode, kAccessPorts);
      EXPECT_EQ(range3.RangeLength, 0u);
      EXPECT_EQ(a.WindowBase, nullptr);
      EXPECT_TRUE(b.win9x.configCalls().empty());
    } else {
      EXPECT_EQ(a.AccessMode, c.w9xMode);
      if (c.w9xClaimed) {
        EXPECT_EQ(range3.RangeStart.QuadPart, window);
        EXPECT_EQ(range3.RangeLength, 4096u);
        EXPECT_EQ(range3.RangeInMemory, TRUE);
      } else {
        // A length of 0 marks a range that claims nothing.
        EXPECT_EQ(range3.RangeLength, 0u);
      }
      if (c.w9xMapped) {
        EXPECT_EQ(a.WindowBase, sim::MemoryToken(window));
        // Stops the test on an empty list, where back() would be undefined.
        ASSERT_FALSE(b.win9x.mapCalls().empty());
        EXPECT_EQ(b.win9x.mapCalls().back().physical, window);
        EXPECT_EQ(b.win9x.mapCalls().back().length, 4096u);
      } else {
        EXPECT_EQ(a.WindowBase, nullptr);
      }
    }
    // Checked outside the build branches: "mmr-" and "mmw-" clear the enables in the Windows NT
    // build too, though it has no window there.
    EXPECT_EQ(a.WindowReadEnable, c.readEnable);
    EXPECT_EQ(a.WindowWriteEnable, c.writeEnable);
    EXPECT_TRUE(b.port.faults().empty());
  }
}

// The fall-back has to undo the choice of "mmio": the mode returns to 0 and the base stays null,
// so no data move can go through an unmapped window. The Windows NT build reaches the same values
// without trying to map.
PELLIX_BUILD_TEST_F(Pc16FindAdapter, AFailedWindowMappingFallsBackToThePorts) {
  sim::BenchSetup setup;
  setup.options = "mmio";
  bench_.emplace(kDriverBuild, std::move(setup));
  bench_->attachDisk(0);
  // Has to come before start(), which is when the driver maps the window. For this reason
  // StartWith is of no use here.
  bench_->win9x.failMapping(0);
  bench_->start();
  ASSERT_EQ(bench_->port.findAdapterResult(0), SP_RETURN_FOUND);
  EXPECT_EQ(Ext().AccessMode, kAccessPorts);
  EXPECT_EQ(Ext().WindowBase, nullptr);
}

// The options hold no "mmio", so the mode stays at the ports while the speed still goes to the
// window at kWindow.
PELLIX_BUILD_TEST_F(Pc16FindAdapter, WindowSpeedFromMmspd) {
  DriverBench& b = StartWith([](sim::BenchSetup& s) { s.options = "mmspd=2"; });
  ASSERT_EQ(b.port.findAdapterResult(0), SP_RETURN_FOUND);
  if constexpr (kHostNt) {
    EXPECT_TRUE(b.win9x.setWindowCalls().empty());
  } else {
    // The speed is set whatever the access mode.
    ASSERT_EQ(b.win9x.setWindowCalls().size(), 1u);
    EXPECT_EQ(b.win9x.setWindowCalls()[0].after.base, kWindow);
    EXPECT_EQ(b.win9x.setWindowCalls()[0].after.speed, 0x5A);
  }
}

PELLIX_BUILD_TEST_F(Pc16FindAdapter, WindowSpeedOnTheSocketServicesAdapterThatHoldsTheWindow) {
  // Two adapters: the first with the card's base in a disabled window and another base enabled,
  // the second with the card's window.
  const std::vector<sim::w9x::SocketAdapter> adapters = {
      {2, {{0, 0, kWindow, 4096, 0x02}, {SS_WINDOW_ENABLED, 0, 0xE0000, 4096, 0x02}}},
      {1, {{SS_WINDOW_ENABLED, SS_WINDOW_BASE_32, kWindow, 4096, 0x02}}},
  };
  DriverBench& b = StartWith([&](sim::BenchSetup& s) {
    s.options = "mmio mmspd=3";
    s.socketAdapters = adapters;
  });
  ASSERT_EQ(b.port.findAdapterResult(0), SP_RETURN_FOUND);
  if constexpr (kHostNt) {
    EXPECT_TRUE(b.win9x.socketCalls().empty());
  } else {
    EXPECT_EQ(Ext().AccessMode, kAccessWindow);
    ASSERT_EQ(b.win9x.setWindowCalls().size(), 1u);
    // Base and enabled flag must match in the same window. On adapter 0, window 0 has the right
    // base but is disabled, and window 1 is enabled but at 0xE0000. The search therefore goes on
    // to adapter 1 and its window 0.
    EXPECT_EQ(b.win9x.setWindowCalls()[0].adapter, 1);
    EXPECT_EQ(b.win9x.setWindowCalls()[0].window, 0);
    EXPECT_EQ(b.win9x.setWindowCalls()[0].after.speed, 0x7A);
  }
}

// ---- Blocks offered at 0
// --------------------------------------------------------------------------

PELLIX_BUILD_TEST_F(Pc16FindAdapter, BlocksOfferedAtZero) {
  // Only the starts are 0. The lengths stay at 8 and 2 ports, so the offer differs from a usable
  // one just in where the blocks lie.
  DriverBench& b = StartWith([](sim::BenchSetup& s) {
    s.adjustOffer = [](sim::AdapterOffer& o) {
      o.accessRanges[0] = sim::AccessRange(0, 8, false);
      o.accessRanges[1] = sim::AccessRange(0, 2, false);
    };
  });
  if constexpr (kHostNt) {
    // The Windows NT build takes 0x180 and 0x386, maps them and reports the command block.
    ASSERT_EQ(b.port.findAdapterResult(0), SP_RETURN_FOUND);
    EXPECT_EQ(Ranges()[0].RangeStart.QuadPart, kCommandBlock);
    EXPECT_EQ(Ranges()[0].RangeLength, 8u);
    EXPECT_EQ(sim::TokenAddress(Ext().ControlBase), kControlBlock);
  } else {
    // The Windows 9x build takes the start as supplied: no card answers at port 0.
    EXPECT_EQ(b.port.findAdapterResult(0), SP_RETURN_NOT_FOUND);
  }
  // Only mappings in I/O space are collected, so that a mapping of memory could not disturb the
  // comparison of the port blocks.
  std::vector<uint32_t> mapped;
  for (const sim::DeviceBaseMapping& m : b.port.deviceBases()) {
    if (m.inIoSpace) {
      mapped.push_back(m.address);
    }
  }
  // The Windows 9x build maps both blocks at 0 before it finds that no card answers. The order
  // counts as well: command block first, then control block.
  const std::vector<uint32_t> expected =
      kHostNt ? std::vector<uint32_t>{kCommandBlock, kControlBlock} : std::vector<uint32_t>{0, 0};
  EXPECT_EQ(mapped, expected);
}

// Goes beyond the configuration: a write and a read through the moved ports show that requests use
// the mapped bases and not fixed addresses.
PELLIX_BUILD_TEST_F(Pc16FindAdapter, TheCardAtOtherPortsIsFoundAndServesTheDisk) {
  DriverBench& b = StartWith([](sim::BenchSetup& s) {
    s.pc16.commandBase = 0x300;
    s.pc16.controlBase = 0x30E;
    s.options = "fast";
  });
  ASSERT_EQ(b.port.findAdapterResult(0), SP_RETURN_FOUND);
  EXPECT_EQ(sim::TokenAddress(Ext().RegisterBase), 0x300u);
  EXPECT_EQ(sim::TokenAddress(Ext().ControlBase), 0x30Eu);
  EXPECT_EQ(Ranges()[0].RangeStart.QuadPart, 0x300);
#if !PELLIX_HOST_NT
  // Kept under #if because an if constexpr in an ordinary function still has its dropped branch
  // compiled, and the member would have to exist in both builds.
  EXPECT_EQ(Ext().CardSocket, 0);  // its socket's I/O window starts at 0x300
#endif
  std::vector<uint8_t> pattern(4096);
  for (size_t i = 0; i < pattern.size(); ++i) {
    // Mixing in the high part of the index makes the sectors differ: byte 0 is 0 in the first
    // sector, but 2 in the second, where i is 512. A plain i would repeat every 256 bytes and hide
    // swapped sectors.
    pattern[i] = static_cast<uint8_t>(i ^ (i >> 8));
  }
  sim::ScsiRequest write = sim::ScsiRequest::Write10(0, 3, 8, pattern);
  b.port.submit(write.srb());
  // The write must be complete before the read is submitted, or the read could return old data.
  ASSERT_TRUE(b.port.runUntilComplete(write.srb(), 60'000'000));
  // Reads back the same 8 blocks of 512 bytes, 4096 in all, which is the size of the pattern.
  sim::ScsiRequest read = sim::ScsiRequest::Read10(0, 3, 8, 512);
  b.port.submit(read.srb());
  ASSERT_TRUE(b.port.runUntilComplete(read.srb(), 60'000'000));
  EXPECT_EQ(read.block().SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(read.data(), pattern);
}

// The command block can still be mapped and only the control block is refused. The result is an
// error and not "not found", because the driver never got as far as asking the card.
PELLIX_BUILD_TEST_F(Pc16FindAdapter, AnUnmappableBlockIsAnError) {
  sim::BenchSetup setup;
  bench_.emplace(kDriverBuild, std::move(setup));
  bench_->port.refuseMapping(kControlBlock, true);
  bench_->start();
  EXPECT_EQ(bench_->port.findAdapterResult(0), SP_RETURN_ERROR);
  // Nothing was written to a block it does not hold.
  EXPECT_TRUE(bench_->machine.trace().writesTo(kCardControl).empty());
}

// ---- PC-98
// ----------------------------------------------------------------------------------------

struct Pc98Case {
  const char* name;
  uint8_t byte3, byte4;
  // The builds join the two byte tests differently. For Windows 9x either 0x80 in byte 3 or 0xFD
  // in byte 4 is enough, while Windows NT needs both. Hence "byte 4 alone" gives 1 and 0.
  UCHAR w9x, nt;
};

PELLIX_BUILD_TEST_F(Pc16FindAdapter, Pc98FromTheResetVectorBytes) {
  const Pc98Case cases[] = {
      {"PC/AT jump to F000", 0x00, 0xF0, 0, 0},
      {"jump into FD80", 0x80, 0xFD, 1, 1},
      {"byte 4 alone", 0x00, 0xFD, 1, 0},
      {"byte 3 alone", 0x80, 0xF0, 1, 0},
  };
  for (const Pc98Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole loop, so without this line the 1 from the FD80 row could carry
    // over into the rows after it.
    Pc98Machine = 0;
    std::array<uint8_t, sim::kResetVectorBytes> bytes =
        sim::ResetVectorImage(sim::ResetVector::PcAt);
    // Bytes 3 and 4 are the segment of the far jump, low byte first: 0x80, 0xFD reads as FD80. The
    // rest of the PC/AT image stays as it is.
    bytes[3] = c.byte3;
    bytes[4] = c.byte4;
    DriverBench& b = StartWith([&](sim::BenchSetup& s) { s.resetVectorBytes = bytes; });
    ASSERT_EQ(b.port.findAdapterResult(0), SP_RETURN_FOUND);
    EXPECT_EQ(Pc98Machine, kHostNt ? c.nt : c.w9x);
  }
}

// ---- Socket timing
// ----------------------------------------------------------------------------------

PELLIX_BUILD_TEST_F(Pc16FindAdapter, FastGivesTheCardsSocketFastTiming) {
  using Timing = std::array<uint8_t, sim::pcic::kTimingRegisters>;
  const Timing found = {0x01, 0x0A, 0x01, 0x01, 0x0A, 0x01};  // what the bench's system leaves
  const Timing fast = {0, 2, 0, 0, 2, 0};
  for (const char* options : {"fast", "hs0", ""}) {
    SCOPED_TRACE(options);
    DriverBench& b = StartWith([&](sim::BenchSetup& s) {
      s.options = options;
      // Socket 1 and not 0, so that a driver that simply took the first socket would fail.
      s.cardSocket = 1;
    });
    ASSERT_EQ(b.port.findAdapterResult(0), SP_RETURN_FOUND);
    sim::SocketController& socket = *b.machine.socketController();
    // Both keywords count alike, and only in the Windows 9x build. The empty string is the case in
    // which nothing may change.
    const bool changed = kHostW9x && options[0] != '\0';
    EXPECT_EQ(socket.timing(1), changed ? fast : found);
    EXPECT_EQ(socket.timing(0), Timing{});  // the other socket is left alone
#if !PELLIX_HOST_NT
    AdapterExtension& a = Ext();
    // Without the keyword the field must hold the "no socket" value and not 0, because 0 is a
    // valid socket number.
    EXPECT_EQ(a.CardSocket, changed ? 1 : kNoCardSocket);
    if (changed) {
      // The saved values must be the ones read before the fast timing was written, or the old
      // timing would be lost.
      EXPECT_EQ(Timing(std::to_array(a.SavedSocketTiming)), found);
    }
#endif
  }
}

// ---- Presence
// ---------------------------------------------------------------------------------------

PELLIX_BUILD_TEST_F(Pc16FindAdapter, NoDeviceRegisterAnswerAfterFiveAttempts) {
  DriverBench& b = Start({}, false);  // nothing on the channel: Device/Head floats
  EXPECT_EQ(b.port.findAdapterResult(0), SP_RETURN_NOT_FOUND);
  EXPECT_EQ(b.port.again(0), FALSE);
  std::vector<uint32_t> selects;
  for (const sim::TraceEntry& e : b.findAdapterTrace()) {
    if (e.kind == sim::TraceKind::IoWrite && e.address == kCommandBlock + 6) {
      selects.push_back(e.value);
    }
  }
  EXPECT_EQ(selects, std::vector<uint32_t>(6, 0xA0));  // after the reset, then five attempts
  // The reset wait and five waits of 100 ms.
  EXPECT_GE(b.findAdapterMicros(), 2000025u + 500000u);
  // The reset takes 25 + 2000000 microseconds and five waits add 500000. The upper limit leaves
  // less than 100000 on top, so a sixth wait would fail the test.
  EXPECT_LT(b.findAdapterMicros(), 2000025u + 600000u);
}

// Calls the entry point directly, without a bench. The null extension has to be caught before
// anything is stored through it.
PELLIX_BUILD_TEST(Pc16FindAdapterEntry, NullExtensionIsAnError) {
  PORT_CONFIGURATION_INFORMATION config = {};
  // Starts as TRUE so that the check below proves the function wrote FALSE on the error path too.
  // A TRUE left there would ask the port driver for another call.
  BOOLEAN again = TRUE;
  EXPECT_EQ(HwFindAdapter(nullptr, nullptr, nullptr, nullptr, &config, &again), SP_RETURN_ERROR);
  EXPECT_EQ(again, FALSE);
}

}  // namespace
}  // namespace pellix::PELLIX_BUILD_NAMESPACE
