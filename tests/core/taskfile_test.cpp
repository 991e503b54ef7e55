// The task-file primitives of every build on the simulated machine: what they write, what they
// poll and for how long in virtual time, with real device models, a removed card, and a register
// block that answers one fixed status.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/hw/io_space.h"
#include "tests/core/driver_machine.h"

namespace pellix {
namespace {

using test_support::DriverMachine;

// What differs between the builds, as the hardware sees it.
struct BuildExpectation {
  uint8_t resetAsserted;      // Device Control while SRST is held
  uint8_t afterChannelReset;  // Device Control that the long reset leaves behind
  sim::Micros deviceResetSettle;
};

template <class B>
constexpr BuildExpectation Expected() {
  if constexpr (B::kCardBus) {
    return {0x0C, 0x08, B::kHostNt ? 5000u : 1000000u};
  } else {
    return {0x0E, 0x0A, B::kHostNt ? 5000u : 1000000u};
  }
}

template <class B>
class TaskFilePrimitives : public ::testing::Test {
 public:
  using M = DriverMachine<B>;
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

  M m;
  typename B::Adapter adapter{};
  sim::PortDriver::Activation active{m.port};
};

TYPED_TEST_SUITE(TaskFilePrimitives, test_support::AllCoreBuilds, test_support::CoreBuildNames);

TYPED_TEST(TaskFilePrimitives, SelectDeviceWritesA0AndB0WithoutWaiting) {
  using M = typename TestFixture::M;
  sim::Micros before = this->Now();
  TypeParam::SelectDevice(this->adapter, 0);
  TypeParam::SelectDevice(this->adapter, 1);
  EXPECT_EQ(this->WritesTo(M::DeviceHeadPort()), (std::vector<uint32_t>{0xA0, 0xB0}));
  EXPECT_EQ(this->Now(), before);
}

TYPED_TEST(TaskFilePrimitives, WaitNotBusyStopsAtTheFirstStatusWithoutBusy) {
  using M = typename TestFixture::M;
  this->m.ReadyDisk();
  sim::Micros before = this->Now();
  UCHAR status = TypeParam::WaitNotBusy(TypeParam::AlternateStatus(this->adapter));
  EXPECT_EQ(status, 0x50);
  EXPECT_EQ(this->ReadsFrom(M::ControlBlock()).size(), 1u);
  EXPECT_EQ(this->Now(), before);
}

TYPED_TEST(TaskFilePrimitives, WaitNotBusyGivesUpAfter20000PollsOf150Microseconds) {
  using M = typename TestFixture::M;
  sim::AtaDisk* disk = this->m.ReadyDisk();
  disk->faults().stayBusy = true;
  sim::Micros before = this->Now();
  UCHAR status = TypeParam::WaitNotBusy(TypeParam::AlternateStatus(this->adapter));
  EXPECT_NE(status & 0x80, 0);
  EXPECT_EQ(this->ReadsFrom(M::ControlBlock()).size(), 20000u);
  EXPECT_EQ(this->Now() - before, 20000u * 150u);
}

TYPED_TEST(TaskFilePrimitives, QuickChannelResetPulsesFor50MillisecondsAndSeesTheDiskReady) {
  using M = typename TestFixture::M;
  const BuildExpectation expect = Expected<TypeParam>();
  this->m.ReadyDisk();
  EXPECT_TRUE(TypeParam::QuickChannelReset(this->adapter));
  EXPECT_EQ(this->WritesTo(M::DevicePort()), (std::vector<uint32_t>{expect.resetAsserted, 0x08}));
  EXPECT_EQ(this->WriteTime(M::DevicePort(), 1) - this->WriteTime(M::DevicePort(), 0), 50000u);
  EXPECT_EQ(this->ReadPort(M::ControlBlock()), 0x50);
}

TYPED_TEST(TaskFilePrimitives, ChannelResetPulsesFor500MillisecondsAndLeavesTheBuildsControl) {
  using M = typename TestFixture::M;
  const BuildExpectation expect = Expected<TypeParam>();
  this->m.ReadyDisk();
  sim::Micros before = this->Now();
  TypeParam::ChannelReset(this->adapter);
  EXPECT_EQ(this->WritesTo(M::DevicePort()),
            (std::vector<uint32_t>{expect.resetAsserted, expect.afterChannelReset}));
  EXPECT_EQ(this->WriteTime(M::DevicePort(), 1) - this->WriteTime(M::DevicePort(), 0), 500000u);
  // The disk leaves BSY well within the bound; the wait stops at the first pass that sees it.
  sim::Micros waited = this->Now() - before - 500000u;
  EXPECT_GE(waited, 100u);
  EXPECT_LT(waited, 10001u * 100u);
  EXPECT_EQ(this->ReadPort(M::ControlBlock()) & 0x80, 0);
}

TYPED_TEST(TaskFilePrimitives, AtapiSoftResetSelectsResetsAndSettlesForTheBuildsTime) {
  using M = typename TestFixture::M;
  const BuildExpectation expect = Expected<TypeParam>();
  this->m.AttachCdrom(1);
  this->m.Settle();
  this->m.machine.trace().clear();
  sim::Micros before = this->Now();
  TypeParam::AtapiSoftReset(this->adapter, 1);
  EXPECT_EQ(this->WritesTo(M::DeviceHeadPort()), (std::vector<uint32_t>{0xB0, 0xB0}));
  EXPECT_EQ(this->WritesTo(M::CommandPort()), (std::vector<uint32_t>{0x08}));
  EXPECT_EQ(this->WriteTime(M::CommandPort(), 0) - before, 500u);
  EXPECT_EQ(this->WriteTime(M::DeviceHeadPort(), 1) - this->WriteTime(M::CommandPort(), 0),
            expect.deviceResetSettle);
  // The device is done long before the settle time ends: no busy polls, 500 us at the end.
  EXPECT_EQ(this->Now() - before, 500u + expect.deviceResetSettle + 500u);
  EXPECT_TRUE(this->WritesTo(M::DevicePort()).empty());  // Device Control untouched
  EXPECT_EQ(this->ReadPort(M::CommandBlock() + 4), 0x14);
  EXPECT_EQ(this->ReadPort(M::CommandBlock() + 5), 0xEB);
}

// Every data-register access sits between the two bracket writes, on every build and form.
TYPED_TEST(TaskFilePrimitives, DataBlocksAreBracketedOnTheControlRegister) {
  using M = typename TestFixture::M;
  this->m.ReadyDisk();
  if constexpr (TypeParam::kCardBus) {
    this->adapter.ControlImage = 0x10;
  }
  USHORT words[256] = {};
  ULONG dwords[128] = {};
  TypeParam::SelectDevice(this->adapter, 0);
  this->m.machine.io().write8(M::CommandPort(), 0xEC);  // IDENTIFY DEVICE
  TypeParam::WaitNotBusy(TypeParam::AlternateStatus(this->adapter));
  this->m.machine.trace().clear();
  TypeParam::ReadDataWords(this->adapter, words, 128);
  TypeParam::ReadDataDwords(this->adapter, dwords, 63);
  USHORT last = TypeParam::ReadDataWord(this->adapter);
  (void)last;
  TypeParam::WriteDataWords(this->adapter, words, 2);
  TypeParam::WriteDataDwords(this->adapter, dwords, 1);

  // The bracket port's writes and the data accesses, in order.
  struct Access {
    bool data;
    uint32_t value;  // bracket: the value written; data: width * 1000 + units
    bool operator==(const Access&) const = default;
  };
  std::vector<Access> seen;
  for (const sim::TraceEntry& e : this->m.machine.trace().entries()) {
    if (e.kind == sim::TraceKind::IoWrite && e.address == M::BracketPort()) {
      seen.push_back({false, e.value});
    } else if ((e.kind == sim::TraceKind::IoRead || e.kind == sim::TraceKind::IoWrite) &&
               e.address == M::CommandBlock()) {
      seen.push_back({true, e.width * 1000u + (e.block ? e.value : 1u)});
    }
  }
  const uint32_t open16 = TypeParam::kCardBus ? 0x13 : 0x01;
  const uint32_t open32 = TypeParam::kCardBus ? 0x13 : 0x09;
  const uint32_t closed = TypeParam::kCardBus ? 0x12 : 0x00;
  const std::vector<Access> expected = {
      {false, open16}, {true, 2128},    {false, closed}, {false, open32}, {true, 4063},
      {false, closed}, {false, open16}, {true, 2001},    {false, closed}, {false, open16},
      {true, 2002},    {false, closed}, {false, open32}, {true, 4001},    {false, closed}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(words[0], 0x0040);  // the disk's general configuration word came through the port
}

// A card pulled out reads 0xFF everywhere: BSY reads set, so each busy wait runs its whole
// bound, in virtual time.
TYPED_TEST(TaskFilePrimitives, RemovedCardRunsEveryBoundOutInVirtualTime) {
  const BuildExpectation expect = Expected<TypeParam>();
  this->m.ReadyDisk();
  this->m.machine.removeCard();
  this->m.machine.trace().enable(false);  // a million polls need no trace
  auto elapsed = [&](auto&& routine) {
    sim::Micros before = this->Now();
    routine();
    return this->Now() - before;
  };
  UCHAR status = 0;
  EXPECT_EQ(
      elapsed([&] { status = TypeParam::WaitNotBusy(TypeParam::AlternateStatus(this->adapter)); }),
      20000u * 150u);
  EXPECT_EQ(status, 0xFF);
  bool ready = true;
  EXPECT_EQ(elapsed([&] { ready = TypeParam::QuickChannelReset(this->adapter); }),
            50000u + 1000000u * 5u);
  EXPECT_FALSE(ready);
  EXPECT_EQ(elapsed([&] { TypeParam::ChannelReset(this->adapter); }), 500000u + 10001u * 100u);
  EXPECT_EQ(elapsed([&] { TypeParam::AtapiSoftReset(this->adapter, 0); }),
            500u + expect.deviceResetSettle + 20000u * 150u + 500u);
  // 0xFF carries ERR: the command wait ends at its first read.
  EXPECT_EQ(elapsed([&] { status = TypeParam::WaitCommandDone(this->adapter); }), 0u);
  EXPECT_EQ(status, 0xFF);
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

template <class B, class Routine>
FixedStatusRun OnFixedStatus(TaskFilePrimitives<B>& t, uint8_t status, Routine&& routine) {
  FixedStatusPorts ports(status);
  EXPECT_TRUE(t.m.machine.io().map(kFixedPorts, 0x20, &ports));
  t.adapter.RegisterBase = static_cast<PUCHAR>(sim::IoToken(kFixedPorts));
  if constexpr (!B::kCardBus) {
    t.adapter.ControlBase = static_cast<PUCHAR>(sim::IoToken(kFixedPorts + 0x10));
  }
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

TYPED_TEST(TaskFilePrimitives, WaitCommandDoneStopsOnErrorOrReadyIgnoringTheIndexBit) {
  const StatusCase cases[] = {
      {0x50, true},  {0x52, true},  {0x51, true},  {0x41, true},  {0x01, true},
      {0xD0, false}, {0x58, false}, {0x40, false}, {0x10, false}, {0x70, false},
  };
  for (const StatusCase& c : cases) {
    UCHAR last = 0;
    FixedStatusRun run =
        OnFixedStatus(*this, c.status, [&] { last = TypeParam::WaitCommandDone(this->adapter); });
    EXPECT_EQ(last, c.status);
    EXPECT_EQ(run.reads, c.stops ? 1u : 65535u) << std::hex << int{c.status};
    EXPECT_EQ(run.elapsed, c.stops ? 0u : 65535u * 20u) << std::hex << int{c.status};
  }
}

TYPED_TEST(TaskFilePrimitives, QuickChannelResetAcceptsExactly50Or00) {
  const StatusCase cases[] = {
      {0x50, true}, {0x00, true}, {0x40, false}, {0x10, false}, {0x52, false}, {0x51, false},
  };
  for (const StatusCase& c : cases) {
    bool ready = !c.stops;
    FixedStatusRun run = OnFixedStatus(
        *this, c.status, [&] { ready = TypeParam::QuickChannelReset(this->adapter); });
    EXPECT_EQ(ready, c.stops) << std::hex << int{c.status};
    EXPECT_EQ(run.reads, c.stops ? 1u : 1000000u) << std::hex << int{c.status};
    EXPECT_EQ(run.elapsed, 50000u + (c.stops ? 0u : 1000000u * 5u)) << std::hex << int{c.status};
  }
}

// ---- CardBus builds: clearing the interrupt of a polled command ---------------------------------

template <class B>
class ClearInterrupt : public TaskFilePrimitives<B> {};
TYPED_TEST_SUITE(ClearInterrupt, test_support::CardBusCoreBuilds, test_support::CoreBuildNames);

TYPED_TEST(ClearInterrupt, ReadsStatusOnceTheControllerShowsTheInterrupt) {
  using M = typename TestFixture::M;
  this->m.ReadyDisk();
  sim::IoSpace& io = this->m.machine.io();
  io.write8(M::DevicePort(), 0x0A);  // device interrupt masked, as around a polled command
  TypeParam::SelectDevice(this->adapter, 0);
  io.write8(M::CommandBlock() + 2, 63);
  io.write8(M::CommandPort(), 0x91);  // INITIALIZE DEVICE PARAMETERS
  // Waited on Alternate Status, which leaves the device's interrupt request pending.
  EXPECT_EQ(TypeParam::WaitNotBusy(TypeParam::AlternateStatus(this->adapter)), 0x50);
  this->m.machine.trace().clear();

  UCHAR status = 0;
  EXPECT_TRUE(TypeParam::ClearPendingInterrupt(this->adapter, &status));
  EXPECT_EQ(status, 0x50);
  EXPECT_EQ(this->WritesTo(M::DevicePort()), (std::vector<uint32_t>{0x08, 0x0A}));
  EXPECT_EQ(this->ReadsFrom(M::CommandPort()).size(), 1u);         // the Status read
  EXPECT_EQ(io.read8(test_support::kCardBusRegisters) & 0x04, 0);  // no device interrupt left
}

TYPED_TEST(ClearInterrupt, GivesUpAfter10000PassesWhenNoInterruptComes) {
  using M = typename TestFixture::M;
  this->m.ReadyDisk();
  this->m.machine.io().read8(M::CommandPort());  // nothing pending
  this->m.machine.trace().clear();
  sim::Micros before = this->Now();
  UCHAR status = 0x5A;
  EXPECT_FALSE(TypeParam::ClearPendingInterrupt(this->adapter, &status));
  EXPECT_EQ(status, 0x5A);
  EXPECT_EQ(this->Now() - before, 10000u * 10u);
  EXPECT_EQ(this->ReadsFrom(test_support::kCardBusRegisters).size(), 10000u);
  EXPECT_TRUE(this->ReadsFrom(M::CommandPort()).empty());
  EXPECT_EQ(this->WritesTo(M::DevicePort()), (std::vector<uint32_t>{0x08, 0x0A}));
}

}  // namespace
}  // namespace pellix
