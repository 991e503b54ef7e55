// Interrupt delivery: only between driver entries, level-triggered or latched as the adapter's
// InterruptMode says, and a level interrupt nobody claims reported as an interrupt storm.
#include "tests/sim/port/port_fixture.h"

namespace pellix::test_support {
namespace {

using ::testing::IsEmpty;

// Raises and lowers the adapter's interrupt line, from request handlers and from clock events, and
// checks how often and when the port driver calls the miniport's interrupt routine. The miniport
// callbacks decide whether an interrupt is claimed and whether the line drops, and the offer or
// HwFindAdapter decides the mode. Virtual time moves through runFor, after which the tests read
// the recorded calls and storms.
class Interrupts : public PortTest {
 protected:
  Interrupts() {
    // Small limits keep the tests short, and the Delivery table relies on both: 8 deliveries
    // nobody claims make a storm, and so do 50 that are claimed while the line stays up.
    bench.port.settings().stormThreshold = 8;
    bench.port.settings().heldLevelThreshold = 50;
  }
  bool LoadWithMode(KINTERRUPT_MODE mode) {
    sim::AdapterOffer offer = DefaultOffer();
    offer.interruptMode = mode;
    return Load(offer);
  }
};

TEST_F(Interrupts, RaisedDuringAnEntryIsDeliveredWhenItReturns) {
  miniport.onStartIo = [this](MiniportExtension*, PSCSI_REQUEST_BLOCK) {
    bench.interrupt.set(true);
    // The line is already up during this stall. A delivery inside the entry would be recorded at
    // time 0 or marked as nested; the expected time of 100 is the end of the stall, when the entry
    // returns.
    ScsiPortStallExecution(100);
    return TRUE;
  };
  miniport.onInterrupt = [this](MiniportExtension*) {
    bench.interrupt.set(false);
    return TRUE;
  };
  ASSERT_TRUE(LoadWithMode(LevelSensitive));
  bench.port.submit(Request(0));
  bench.port.runFor(1000);

  ASSERT_EQ(miniport.callsOf("interrupt").size(), 1u);
  EXPECT_EQ(miniport.callsOf("interrupt")[0].time, 100u);
  for (const auto& call : miniport.calls) {
    EXPECT_FALSE(call.nested) << call.entry;
  }
  ASSERT_EQ(bench.port.interrupts().size(), 1u);
  EXPECT_TRUE(bench.port.interrupts()[0].claimed);
  EXPECT_THAT(bench.port.interruptStorms(), IsEmpty());
}

TEST_F(Interrupts, RaisedByADeviceEventWhileIdleIsDeliveredAtOnce) {
  miniport.onInterrupt = [this](MiniportExtension*) {
    bench.interrupt.set(false);
    return TRUE;
  };
  ASSERT_TRUE(LoadWithMode(LevelSensitive));
  // Nothing is running at 4321, so there is no entry to wait for and the recorded time must equal
  // the event's own.
  bench.clock.scheduleAt(4321, [this] { bench.interrupt.set(true); });
  bench.port.runFor(10000);
  ASSERT_EQ(miniport.callsOf("interrupt").size(), 1u);
  EXPECT_EQ(miniport.callsOf("interrupt")[0].time, 4321u);
}

// How the line behaves and what the driver does, against what the port driver delivers.
enum class Line { Pulse, TwoPulses, StaysUp };
struct DeliveryCase {
  const char* name;
  KINTERRUPT_MODE mode;
  Line line;
  // Claiming and clearing are kept apart: the first is what the routine returns, the second what
  // it does to the line.
  bool claims;
  bool clears;  // the interrupt routine lowers the line
  size_t deliveries;
  size_t storms;
};

// Interrupts already brings the test base class, so the parameter comes through
// WithParamInterface; TestWithParam would add a second copy of that base.
class Delivery : public Interrupts, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(Delivery, FollowsTheInterruptMode) {
  const DeliveryCase& c = GetParam();
  miniport.onStartIo = [this, &c](MiniportExtension*, PSCSI_REQUEST_BLOCK) {
    bench.interrupt.set(true);
    // Both pulse cases leave the line low when the entry returns, and StaysUp leaves it high. That
    // is the difference a level interrupt depends on.
    if (c.line != Line::StaysUp) {
      bench.interrupt.set(false);
    }
    if (c.line == Line::TwoPulses) {
      bench.interrupt.set(true);
      bench.interrupt.set(false);
    }
    return TRUE;
  };
  miniport.onInterrupt = [this, &c](MiniportExtension*) -> BOOLEAN {
    if (c.clears) {
      bench.interrupt.set(false);
    }
    return c.claims ? TRUE : FALSE;
  };
  ASSERT_TRUE(LoadWithMode(c.mode));
  EXPECT_EQ(bench.port.interruptMode(0), c.mode);
  bench.port.submit(Request(0));
  bench.port.runFor(1000);
  EXPECT_EQ(miniport.callsOf("interrupt").size(), c.deliveries);
  EXPECT_EQ(bench.port.interruptStorms().size(), c.storms);
}

// The expected counts follow from the fixture's limits: 8 is stormThreshold and 50 is
// heldLevelThreshold. A latched interrupt that nobody claims is delivered once and is no storm,
// even with the line up. The names become part of the test names, so they must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Delivery,
    ::testing::Values(
        // A level interrupt is seen only while the line is up.
        DeliveryCase{"LevelPulseGoneBeforeTheEntryEnds", LevelSensitive, Line::Pulse, true, true, 0,
                     0},
        DeliveryCase{"LevelClaimedAndCleared", LevelSensitive, Line::StaysUp, true, true, 1, 0},
        DeliveryCase{"LevelNobodyClaims", LevelSensitive, Line::StaysUp, false, false, 8, 1},
        DeliveryCase{"LevelClaimedButNeverCleared", LevelSensitive, Line::StaysUp, true, false, 50,
                     1},
        // A latched interrupt is one delivery per batch of pulses, up or down.
        DeliveryCase{"LatchedPulse", Latched, Line::Pulse, true, false, 1, 0},
        DeliveryCase{"LatchedTwoPulsesCollapse", Latched, Line::TwoPulses, true, false, 1, 0},
        DeliveryCase{"LatchedNobodyClaims", Latched, Line::StaysUp, false, false, 1, 0}),
    [](const ::testing::TestParamInfo<DeliveryCase>& info) { return info.param.name; });

TEST_F(Interrupts, StormIsReportedAndTheInterruptMaskedUntilTheLineDrops) {
  miniport.onInterrupt = [](MiniportExtension*) { return FALSE; };
  ASSERT_TRUE(LoadWithMode(LevelSensitive));
  // Traced: the line rises at 100, 8 unclaimed deliveries make the first storm, and the interrupt
  // is then masked. The drop at 5000 lifts the mask, and the rise at 6000 brings 8 more and the
  // second storm, 16 calls in all.
  bench.clock.scheduleAt(100, [this] { bench.interrupt.set(true); });
  bench.clock.scheduleAt(5000, [this] { bench.interrupt.set(false); });
  bench.clock.scheduleAt(6000, [this] { bench.interrupt.set(true); });
  bench.port.runFor(10000);
  ASSERT_EQ(bench.port.interruptStorms().size(), 2u);
  EXPECT_EQ(bench.port.interruptStorms()[0], 100u);
  EXPECT_EQ(bench.port.interruptStorms()[1], 6000u);
  EXPECT_EQ(miniport.callsOf("interrupt").size(), 16u);
  bool reported = false;
  for (const sim::TraceEntry& e : bench.trace.entries()) {
    reported = reported || e.text.find("interrupt storm") != std::string::npos;
  }
  EXPECT_TRUE(reported);
}

TEST_F(Interrupts, NoInterruptIsConnectedWithoutLevelAndVector) {
  miniport.onFind = [](MiniportExtension*, PPORT_CONFIGURATION_INFORMATION config, PCHAR) {
    // Both values are cleared in HwFindAdapter, so the port driver must decide on the connection
    // after that entry has returned.
    config->BusInterruptLevel = 0;
    config->BusInterruptVector = 0;
  };
  ASSERT_TRUE(Load());
  EXPECT_FALSE(bench.port.interruptConnected(0));
  bench.interrupt.set(true);
  bench.port.runFor(1000);
  EXPECT_TRUE(miniport.callsOf("interrupt").empty());
}

TEST_F(Interrupts, InterruptModeIsTheOneHwFindAdapterLeaves) {
  miniport.onFind = [](MiniportExtension*, PPORT_CONFIGURATION_INFORMATION config, PCHAR) {
    // Runs inside HwFindAdapter, before the assignment, and so shows what the port driver filled
    // in beforehand.
    EXPECT_EQ(config->InterruptMode, LevelSensitive);  // the PCI default
    config->InterruptMode = Latched;
  };
  ASSERT_TRUE(Load());
  EXPECT_EQ(bench.port.interruptMode(0), Latched);
}

}  // namespace
}  // namespace pellix::test_support
