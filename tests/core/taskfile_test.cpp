// The task-file primitives of every build on the simulated machine: what they write, what they
// poll and for how long in virtual time, with real device models, a removed card, and a register
// block that answers one fixed status.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/port/driver_waits.h"
#include "sim/hw/io_space.h"
#include "tests/core/driver_machine.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

// What differs between the builds, as the hardware sees it.
struct BuildExpectation {
  uint8_t resetAsserted;      // Device Control while SRST is held
  uint8_t afterChannelReset;  // Device Control that the long reset leaves behind
  sim::Micros deviceResetSettle;
};

constexpr BuildExpectation Expected() {
  if constexpr (kCardBus) {
    return {0x0C, 0x08, kHostNt ? 5000u : 1000000u};
  } else {
    return {0x0E, 0x0A, kHostNt ? 5000u : 1000000u};
  }
}

class TaskFilePrimitives : public ::testing::Test {
 public:
  using M = DriverMachine;
  TaskFilePrimitives() { m.SetBases(adapter); }

  sim::Micros Now() { return m.machine.clock().now(); }
  std::vector<uint32_t> WritesTo(uint32_t port) { return m.machine.trace().writesTo(port); }
  std::vector<uint32_t> ReadsFrom(uint32_t port) { return m.machine.trace().readsFrom(port); }
  // Time of the n-th write to a port.
  sim::Micros WriteTime(uint32_t port, size_t n) {
    size_t seen = 0;
    for (const sim::TraceEntry& e : m.machine.trace().entries()) {
      if (e.kind == sim::TraceKind::IoWrite && e.address == port && !e.block && seen++ == n) {
        return e.time;
      }
    }
    ADD_FAILURE() << "no write " << n << " to port " << port;
    return 0;
  }
  uint8_t ReadPort(uint32_t port) { return m.machine.io().read8(port); }
  // Virtual time `routine` takes.
  template <typename Routine>
  sim::Micros Elapsed(Routine&& routine) {
    const sim::Micros before = Now();
    routine();
    return Now() - before;
  }
  // A disk at position 1 alone, through its power-on reset, and an empty trace.
  sim::AtaDisk* DiskAtPositionOneAlone() {
    sim::AtaDisk* disk = m.AttachDisk(1);
    m.Settle();
    m.machine.trace().clear();
    return disk;
  }

  M m;
  AdapterExtension adapter{};
  sim::PortDriver::Scope active{m.port};
};

PELLIX_BUILD_TEST_F(TaskFilePrimitives, SelectDeviceWritesA0AndB0WithoutWaiting) {
  sim::Micros before = Now();
  SelectDevice(adapter, 0);
  SelectDevice(adapter, 1);
  EXPECT_EQ(WritesTo(M::DeviceHeadPort()), (std::vector<uint32_t>{0xA0, 0xB0}));
  EXPECT_EQ(Now(), before);
}

PELLIX_BUILD_TEST_F(TaskFilePrimitives, WaitNotBusyStopsAtTheFirstStatusWithoutBusy) {
  m.ReadyDisk();
  sim::Micros before = Now();
  UCHAR status = WaitNotBusy(TaskFileOf(adapter).AlternateStatus());
  EXPECT_EQ(status, 0x50);
  EXPECT_EQ(ReadsFrom(M::ControlBlock()).size(), 1u);
  EXPECT_EQ(Now(), before);
}

PELLIX_BUILD_TEST_F(TaskFilePrimitives, WaitNotBusyGivesUpAfter20000PollsOf150Microseconds) {
  sim::AtaDisk* disk = m.ReadyDisk();
  disk->faults().stayBusy = true;
  sim::Micros before = Now();
  UCHAR status = WaitNotBusy(TaskFileOf(adapter).AlternateStatus());
  EXPECT_NE(status & 0x80, 0);
  EXPECT_EQ(ReadsFrom(M::ControlBlock()).size(), 20000u);
  EXPECT_EQ(Now() - before, 20000u * 150u);
}

PELLIX_BUILD_TEST_F(TaskFilePrimitives,
                    QuickChannelResetPulsesFor50MillisecondsAndSeesTheDiskReady) {
  const BuildExpectation expect = Expected();
  m.ReadyDisk();
  EXPECT_TRUE(QuickChannelReset(adapter));
  EXPECT_EQ(WritesTo(M::DevicePort()), (std::vector<uint32_t>{expect.resetAsserted, 0x08}));
  EXPECT_EQ(WriteTime(M::DevicePort(), 1) - WriteTime(M::DevicePort(), 0), 50000u);
  EXPECT_EQ(ReadPort(M::ControlBlock()), 0x50);
}

// With device 1 alone on the channel the reset leaves device 0 selected, and device 1 answers
// 00h for it at once while still busy with its own reset. The wait for device 0 ends on that
// 00h; the wait for device 1 then selects it and goes on until device 1 is ready, or, when it
// stays busy, until the one bound of the poll has run out.
PELLIX_BUILD_TEST_F(TaskFilePrimitives, QuickChannelResetWaitsForTheDeviceItIsAskedFor) {
  const BuildExpectation expect = Expected();
  sim::AtaDisk* disk = DiskAtPositionOneAlone();
  const sim::Micros deviceReset = disk->timing().reset;

  bool ready = false;
  EXPECT_EQ(Elapsed([&] { ready = QuickChannelReset(adapter); }), 50000u);
  EXPECT_TRUE(ready);
  EXPECT_TRUE(WritesTo(M::DeviceHeadPort()).empty());
  SelectDevice(adapter, 1);
  EXPECT_NE(ReadPort(M::ControlBlock()) & 0x80, 0) << "device 1 is still in its reset";
  m.Settle();
  m.machine.trace().clear();

  ready = false;
  const sim::Micros took = Elapsed([&] { ready = QuickChannelReset(adapter, 1); });
  EXPECT_TRUE(ready);
  EXPECT_EQ(WritesTo(M::DevicePort()), (std::vector<uint32_t>{expect.resetAsserted, 0x08}));
  EXPECT_EQ(WritesTo(M::DeviceHeadPort()), (std::vector<uint32_t>{0xB0}));
  EXPECT_GE(took, 50000u + deviceReset);
  EXPECT_LT(took, 50000u + deviceReset + 10u);  // polled 5 microseconds apart
  EXPECT_EQ(ReadPort(M::ControlBlock()), 0x50);

  disk->faults().stayBusy = true;
  m.machine.trace().enable(false);  // a million polls need no trace
  ready = true;
  // One poll saw the 00h for device 0; the rest of the bound is device 1's.
  EXPECT_EQ(Elapsed([&] { ready = QuickChannelReset(adapter, 1); }), 50000u + 999999u * 5u);
  EXPECT_FALSE(ready);
}

// The long reset waits for device 1 the same way, within its one bound of passes.
PELLIX_BUILD_TEST_F(TaskFilePrimitives, ChannelResetWaitsForTheDeviceItIsAskedFor) {
  const BuildExpectation expect = Expected();
  sim::AtaDisk* disk = DiskAtPositionOneAlone();
  const sim::Micros deviceReset = disk->timing().reset;

  EXPECT_EQ(Elapsed([&] { ChannelReset(adapter); }), 500000u + 100u);  // the 00h for device 0
  EXPECT_TRUE(WritesTo(M::DeviceHeadPort()).empty());
  m.Settle();
  m.machine.trace().clear();

  const sim::Micros took = Elapsed([&] { ChannelReset(adapter, 1); });
  EXPECT_EQ(WritesTo(M::DevicePort()),
            (std::vector<uint32_t>{expect.resetAsserted, expect.afterChannelReset}));
  EXPECT_EQ(WritesTo(M::DeviceHeadPort()), (std::vector<uint32_t>{0xB0}));
  EXPECT_GE(took, 500000u + deviceReset);
  EXPECT_LT(took, 500000u + deviceReset + 200u);  // passes of 100 microseconds
  EXPECT_EQ(ReadPort(M::ControlBlock()) & 0x80, 0);

  disk->faults().stayBusy = true;
  EXPECT_EQ(Elapsed([&] { ChannelReset(adapter, 1); }), 500000u + 10001u * 100u);
}

PELLIX_BUILD_TEST_F(TaskFilePrimitives,
                    ChannelResetPulsesFor500MillisecondsAndLeavesTheBuildsControl) {
  const BuildExpectation expect = Expected();
  m.ReadyDisk();
  sim::Micros before = Now();
  ChannelReset(adapter);
  EXPECT_EQ(WritesTo(M::DevicePort()),
            (std::vector<uint32_t>{expect.resetAsserted, expect.afterChannelReset}));
  EXPECT_EQ(WriteTime(M::DevicePort(), 1) - WriteTime(M::DevicePort(), 0), 500000u);
  // The disk leaves BSY well within the bound; the wait stops at the first pass that sees it.
  sim::Micros waited = Now() - before - 500000u;
  EXPECT_GE(waited, 100u);
  EXPECT_LT(waited, 10001u * 100u);
  EXPECT_EQ(ReadPort(M::ControlBlock()) & 0x80, 0);
}

PELLIX_BUILD_TEST_F(TaskFilePrimitives, AtapiSoftResetSelectsResetsAndSettlesForTheBuildsTime) {
  const BuildExpectation expect = Expected();
  m.AttachCdrom(1);
  m.Settle();
  m.machine.trace().clear();
  sim::Micros before = Now();
  AtapiSoftReset(adapter, 1);
  EXPECT_EQ(WritesTo(M::DeviceHeadPort()), (std::vector<uint32_t>{0xB0, 0xB0}));
  EXPECT_EQ(WritesTo(M::CommandPort()), (std::vector<uint32_t>{0x08}));
  EXPECT_EQ(WriteTime(M::CommandPort(), 0) - before, 500u);
  EXPECT_EQ(WriteTime(M::DeviceHeadPort(), 1) - WriteTime(M::CommandPort(), 0),
            expect.deviceResetSettle);
  // The device is done long before the settle time ends: no busy polls, 500 us at the end.
  EXPECT_EQ(Now() - before, 500u + expect.deviceResetSettle + 500u);
  EXPECT_TRUE(WritesTo(M::DevicePort()).empty());  // Device Control untouched
  EXPECT_EQ(ReadPort(M::CommandBlock() + 4), 0x14);
  EXPECT_EQ(ReadPort(M::CommandBlock() + 5), 0xEB);
}

// Every data-register access sits between the two bracket writes, on every build and form.
PELLIX_BUILD_TEST_F(TaskFilePrimitives, DataBlocksAreBracketedOnTheControlRegister) {
  m.ReadyDisk();
#if PELLIX_BUS_CARDBUS
  adapter.ControlImage = 0x10;
#endif
  USHORT words[256] = {};
  ULONG dwords[128] = {};
  SelectDevice(adapter, 0);
  m.machine.io().write8(M::CommandPort(), 0xEC);  // IDENTIFY DEVICE
  WaitNotBusy(TaskFileOf(adapter).AlternateStatus());
  m.machine.trace().clear();
  ReadDataWords(adapter, words, 128);
  ReadDataDwords(adapter, dwords, 63);
  USHORT last = ReadDataWord(adapter);
  (void)last;
  WriteDataWords(adapter, words, 2);
  WriteDataDwords(adapter, dwords, 1);

  // The bracket port's writes and the data accesses, in order.
  struct Access {
    bool data;
    uint32_t value;  // bracket: the value written; data: width * 1000 + units
    bool operator==(const Access&) const = default;
  };
  std::vector<Access> seen;
  for (const sim::TraceEntry& e : m.machine.trace().entries()) {
    if (e.kind == sim::TraceKind::IoWrite && e.address == M::BracketPort()) {
      seen.push_back({false, e.value});
    } else if ((e.kind == sim::TraceKind::IoRead || e.kind == sim::TraceKind::IoWrite) &&
               e.address == M::CommandBlock()) {
      seen.push_back({true, e.width * 1000u + (e.block ? e.value : 1u)});
    }
  }
  const uint32_t open16 = kCardBus ? 0x13 : 0x01;
  const uint32_t open32 = kCardBus ? 0x13 : 0x09;
  const uint32_t closed = kCardBus ? 0x12 : 0x00;
  const std::vector<Access> expected = {
      {false, open16}, {true, 2128},    {false, closed}, {false, open32}, {true, 4063},
      {false, closed}, {false, open16}, {true, 2001},    {false, closed}, {false, open16},
      {true, 2002},    {false, closed}, {false, open32}, {true, 4001},    {false, closed}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(words[0], 0x0040);  // the disk's general configuration word came through the port
}

// A card pulled out reads 0xFF everywhere. BSY reads set, but no device is left to wait for:
// every busy wait ends at its first read, and only the fixed pulses and settle times are spent.
PELLIX_BUILD_TEST_F(TaskFilePrimitives, RemovedCardEndsEveryWaitAtItsFirstRead) {
  const BuildExpectation expect = Expected();
  m.ReadyDisk();
  m.machine.removeCard();
  auto elapsed = [&](auto&& routine) {
    sim::Micros before = Now();
    routine();
    return Now() - before;
  };
  UCHAR status = 0;
  EXPECT_EQ(elapsed([&] { status = WaitNotBusy(TaskFileOf(adapter).AlternateStatus()); }), 0u);
  EXPECT_EQ(status, 0xFF);
  bool ready = true;
  EXPECT_EQ(elapsed([&] { ready = QuickChannelReset(adapter); }), 50000u);
  EXPECT_FALSE(ready);
  EXPECT_EQ(elapsed([&] { ChannelReset(adapter); }), 500000u + 100u);
  EXPECT_EQ(elapsed([&] { AtapiSoftReset(adapter, 0); }), 500u + expect.deviceResetSettle + 500u);
  // 0xFF carries ERR: the command wait ends at its first read.
  EXPECT_EQ(elapsed([&] { status = WaitCommandDone(adapter); }), 0u);
  EXPECT_EQ(status, 0xFF);
}

// A device that stays busy (0x80, the card still there) runs each bound out, in virtual time.
PELLIX_BUILD_TEST_F(TaskFilePrimitives, BusyDeviceRunsEveryBoundOutInVirtualTime) {
  sim::AtaDisk* disk = m.ReadyDisk();
  disk->faults().stayBusy = true;
  m.machine.trace().enable(false);  // a million polls need no trace
  auto elapsed = [&](auto&& routine) {
    sim::Micros before = Now();
    routine();
    return Now() - before;
  };
  UCHAR status = 0;
  EXPECT_EQ(elapsed([&] { status = WaitNotBusy(TaskFileOf(adapter).AlternateStatus()); }),
            20000u * 150u);
  EXPECT_NE(status & 0x80, 0);
  bool ready = true;
  EXPECT_EQ(elapsed([&] { ready = QuickChannelReset(adapter); }), 50000u + 1000000u * 5u);
  EXPECT_FALSE(ready);
  EXPECT_EQ(elapsed([&] { ChannelReset(adapter); }), 500000u + 10001u * 100u);
}

// The bench sets its stuck-entry watch from figures of these same bounds
// (sim/port/driver_waits.h): each is what the primitive really takes on a device that stays busy.
PELLIX_BUILD_TEST_F(TaskFilePrimitives, TheBenchsWaitFiguresAreWhatThePrimitivesTake) {
  namespace waits = sim::driver_waits;
  sim::AtaDisk* disk = m.ReadyDisk();
  disk->faults().stayBusy = true;
  m.machine.trace().enable(false);
  auto elapsed = [&](auto&& routine) {
    sim::Micros before = Now();
    routine();
    return Now() - before;
  };
  EXPECT_EQ(elapsed([&] { WaitNotBusy(TaskFileOf(adapter).AlternateStatus()); }),
            waits::kWaitNotBusy);
  EXPECT_EQ(elapsed([&] { WaitCommandDone(adapter); }), waits::kWaitCommandDone);
  EXPECT_EQ(elapsed([&] { QuickChannelReset(adapter); }), waits::kQuickChannelReset);
  EXPECT_EQ(elapsed([&] { ChannelReset(adapter); }), waits::kChannelReset);
  // The figure takes the longer settle of the two hosts.
  const sim::Micros softReset = elapsed([&] { AtapiSoftReset(adapter, 0); });
  EXPECT_LE(softReset, waits::kAtapiSoftReset);
  if constexpr (kHostW9x) {
    EXPECT_EQ(softReset, waits::kAtapiSoftReset);
  }
}

// A register block whose Status and Alternate Status always read one value, for the rules on
// exact status values.
class FixedStatusPorts : public sim::IoTarget {
 public:
  explicit FixedStatusPorts(uint8_t status) : status_(status) {}
  uint32_t ioRead(uint32_t, unsigned) override {
    ++reads_;
    return status_;
  }
  void ioWrite(uint32_t, unsigned, uint32_t) override {}
  unsigned reads() const { return reads_; }

 private:
  uint8_t status_;
  unsigned reads_ = 0;
};

inline constexpr uint32_t kFixedPorts = 0xE000;

// What a primitive did on a register block that always reads one status.
struct FixedStatusRun {
  unsigned reads;
  sim::Micros elapsed;
};

template <class Routine>
FixedStatusRun OnFixedStatus(TaskFilePrimitives& t, uint8_t status, Routine&& routine) {
  FixedStatusPorts ports(status);
  EXPECT_TRUE(t.m.machine.io().map(kFixedPorts, 0x20, &ports));
  t.adapter.RegisterBase = static_cast<PUCHAR>(sim::IoToken(kFixedPorts));
#if !PELLIX_BUS_CARDBUS
  t.adapter.ControlBase = static_cast<PUCHAR>(sim::IoToken(kFixedPorts + 0x10));
#endif
  t.m.machine.trace().enable(false);
  sim::Micros before = t.m.machine.clock().now();
  routine();
  FixedStatusRun run{ports.reads(), t.m.machine.clock().now() - before};
  t.m.machine.io().unmap(kFixedPorts);
  return run;
}

struct StatusCase {
  uint8_t status;
  bool stops;  // the wait ends at its first read
};

PELLIX_BUILD_TEST_F(TaskFilePrimitives, WaitCommandDoneStopsOnErrorOrReadyIgnoringTheIndexBit) {
  const StatusCase cases[] = {
      {0x50, true},  {0x52, true},  {0x51, true},  {0x41, true},  {0x01, true},
      {0xD0, false}, {0x58, false}, {0x40, false}, {0x10, false}, {0x70, false},
  };
  for (const StatusCase& c : cases) {
    UCHAR last = 0;
    FixedStatusRun run = OnFixedStatus(*this, c.status, [&] { last = WaitCommandDone(adapter); });
    EXPECT_EQ(last, c.status);
    EXPECT_EQ(run.reads, c.stops ? 1u : 65535u) << std::hex << int{c.status};
    EXPECT_EQ(run.elapsed, c.stops ? 0u : 65535u * 20u) << std::hex << int{c.status};
  }
}

PELLIX_BUILD_TEST_F(TaskFilePrimitives, QuickChannelResetAcceptsExactly50Or00) {
  const StatusCase cases[] = {
      {0x50, true}, {0x00, true}, {0x40, false}, {0x10, false}, {0x52, false}, {0x51, false},
  };
  for (const StatusCase& c : cases) {
    bool ready = !c.stops;
    FixedStatusRun run =
        OnFixedStatus(*this, c.status, [&] { ready = QuickChannelReset(adapter); });
    EXPECT_EQ(ready, c.stops) << std::hex << int{c.status};
    EXPECT_EQ(run.reads, c.stops ? 1u : 1000000u) << std::hex << int{c.status};
    EXPECT_EQ(run.elapsed, 50000u + (c.stops ? 0u : 1000000u * 5u)) << std::hex << int{c.status};
  }
}

// ---- CardBus builds: clearing the interrupt of a polled command ---------------------------------

#if PELLIX_BUS_CARDBUS
class ClearInterrupt : public TaskFilePrimitives {};

PELLIX_BUILD_TEST_F(ClearInterrupt, ReadsStatusOnceTheControllerShowsTheInterrupt) {
  m.ReadyDisk();
  sim::IoSpace& io = m.machine.io();
  io.write8(M::DevicePort(), 0x0A);  // device interrupt masked, as around a polled command
  SelectDevice(adapter, 0);
  io.write8(M::CommandBlock() + 2, 63);
  io.write8(M::CommandPort(), 0x91);  // INITIALIZE DEVICE PARAMETERS
  // Waited on Alternate Status, which leaves the device's interrupt request pending.
  EXPECT_EQ(WaitNotBusy(TaskFileOf(adapter).AlternateStatus()), 0x50);
  m.machine.trace().clear();

  UCHAR status = 0;
  EXPECT_TRUE(ClearPendingInterrupt(adapter, &status));
  EXPECT_EQ(status, 0x50);
  EXPECT_EQ(WritesTo(M::DevicePort()), (std::vector<uint32_t>{0x08, 0x0A}));
  EXPECT_EQ(ReadsFrom(M::CommandPort()).size(), 1u);  // the Status read
  EXPECT_EQ(io.read8(kCardBusRegisters) & 0x04, 0);   // no device interrupt left
}

PELLIX_BUILD_TEST_F(ClearInterrupt, GivesUpAfter10000PassesWhenNoInterruptComes) {
  m.ReadyDisk();
  m.machine.io().read8(M::CommandPort());  // nothing pending
  m.machine.trace().clear();
  sim::Micros before = Now();
  UCHAR status = 0x5A;
  EXPECT_FALSE(ClearPendingInterrupt(adapter, &status));
  EXPECT_EQ(status, 0x5A);
  EXPECT_EQ(Now() - before, 10000u * 10u);
  EXPECT_EQ(ReadsFrom(kCardBusRegisters).size(), 10000u);
  EXPECT_TRUE(ReadsFrom(M::CommandPort()).empty());
  EXPECT_EQ(WritesTo(M::DevicePort()), (std::vector<uint32_t>{0x08, 0x0A}));
}

#endif  // PELLIX_BUS_CARDBUS

}  // namespace
}  // namespace pellix::PELLIX_BUILD_NAMESPACE
