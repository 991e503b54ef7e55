// The Windows 9x 16-bit build's socket operations on the 82365SL-compatible controller: which
// socket holds the card (by the start of its first enabled I/O window), the recognition of the
// controller, and the timing registers saved, set fast and put back.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>

#include "sim/bench/all_builds.h"
#include "sim/hw/address_token.h"
#include "sim/hw/machine.h"
#include "sim/port/substitute_port_driver.h"

namespace pellix {
namespace {

using Timing = std::array<uint8_t, sim::pcic::kTimingRegisters>;
using w9x_pc16::kNoCardSocket;

// Serves both as the card's command base and as the adapter's RegisterBase, so a case finds its
// socket when an enabled window starts at 0x180.
constexpr uint32_t kCommandBlock = 0x180;
// All twelve bytes of the two sockets differ, so a mixed-up socket or register order shows in a
// comparison.
constexpr Timing kSocket0Timing = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
constexpr Timing kSocket1Timing = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26};
// What each timing register of the card's socket must hold after SetFastSocketTiming, in register
// order; it equals neither socket's initial timing, so a missing write is noticed.
constexpr Timing kFast = {0, 2, 0, 0, 2, 0};

// The card in 16-bit mode with the socket controller, and a Windows 9x port driver whose entry
// the socket operations run in.
struct SocketMachine {
  explicit SocketMachine(const sim::MachineConfig& config)
      : machine(config),
        port({machine.clock(), machine.trace(), machine.io(), machine.memory(), machine.pci(),
              machine.interrupt()},
             sim::PortDriver::Settings{.flavour = sim::PortFlavour::Windows9x}) {
    adapter.RegisterBase = static_cast<PUCHAR>(sim::IoToken(kCommandBlock));
  }
  // Needs a configuration with a socket controller; the table test leaves its no-controller case
  // before calling this.
  Timing timing(int socket) { return machine.socketController()->timing(socket); }

  // Must stay declared before `port`, whose constructor takes the machine's clock, trace and
  // buses: members are initialised in declaration order.
  sim::Machine machine;
  sim::PortDriver port;
  w9x_pc16::AdapterExtension adapter = {};
};

sim::MachineConfig BaseConfig() {
  sim::MachineConfig c;
  c.mode = sim::CardMode::Pc16;
  c.pc16.commandBase = kCommandBlock;
  c.socketController = true;
  c.socket.sockets[0].timing = kSocket0Timing;
  c.socket.sockets[1].timing = kSocket1Timing;
  return c;
}

// Socket `s` with the given I/O windows (enable bits and starts), the card's blocks elsewhere.
void Windows(sim::MachineConfig& c, int s, uint8_t enable, uint16_t start0, uint16_t start1) {
  c.socketAsConfigured = true;
  c.socket.sockets[s].cardPresent = true;
  // Bits 6 and 7 enable I/O windows 0 and 1: 0xC0 turns both on, while 0x1F sets only lower bits
  // and leaves both off.
  c.socket.sockets[s].windowEnable = enable;
  c.socket.sockets[s].ioStart[0] = start0;
  c.socket.sockets[s].ioStart[1] = start1;
}

struct Case {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*configure)(sim::MachineConfig&);
  UCHAR socket;  // CardSocket found
};

const Case kCases[] = {
    {"the host's setup: window 0 of socket 0", [](sim::MachineConfig&) {}, 0},
    {"the host's setup in socket 1", [](sim::MachineConfig& c) { c.cardSocket = 1; }, 1},
    {"window 1 alone on socket 1",
     [](sim::MachineConfig& c) { Windows(c, 1, sim::pcic::kWindowEnableIo1, 0x300, 0x180); }, 1},
    {"window 0 alone on socket 0",
     [](sim::MachineConfig& c) { Windows(c, 0, sim::pcic::kWindowEnableIo0, 0x180, 0x300); }, 0},
    {"both windows on, window 0 elsewhere: window 1 is not looked at",
     [](sim::MachineConfig& c) { Windows(c, 0, 0xC0, 0x300, 0x180); }, kNoCardSocket},
    {"start matches but no I/O window is on",
     [](sim::MachineConfig& c) { Windows(c, 0, 0x1F, 0x180, 0x180); }, kNoCardSocket},
    {"an enabled window at another address",
     [](sim::MachineConfig& c) { Windows(c, 1, sim::pcic::kWindowEnableIo0, 0x1F0, 0); },
     kNoCardSocket},
    {"socket 0 elsewhere, socket 1 at the card",
     [](sim::MachineConfig& c) {
       // Each call changes only its own socket's entry, so the two setups stand side by side.
       Windows(c, 0, sim::pcic::kWindowEnableIo0, 0x1F0, 0);
       Windows(c, 1, sim::pcic::kWindowEnableIo0, 0x180, 0);
     },
     1},
    {"no controller", [](sim::MachineConfig& c) { c.socketController = false; }, kNoCardSocket},
    {"another revision", [](sim::MachineConfig& c) { c.socket.revision = 0x83; }, kNoCardSocket},
    {"chip information of another chip",
     [](sim::MachineConfig& c) { c.socket.chipInformation = 0x23; }, kNoCardSocket},
};

TEST(SocketTiming, FindSaveSetFastAndRestore) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Built afresh for each case, so one case's changes do not reach the next.
    sim::MachineConfig config = BaseConfig();
    c.configure(config);
    SocketMachine m(config);
    sim::PortDriver::Scope active(m.port);

    w9x_pc16::FindCardSocket(m.adapter);
    // Fatal, because the value indexes `before` further down; a mismatch also ends the test for
    // the remaining cases.
    ASSERT_EQ(m.adapter.CardSocket, c.socket);
    // Saving has to come before the fast values are set, or the restore would put back the fast
    // timing.
    w9x_pc16::SaveSocketTiming(m.adapter);
    w9x_pc16::SetFastSocketTiming(m.adapter);
    // Without a controller there are no registers to compare, but the three calls above must still
    // cause no port fault.
    if (!config.socketController) {
      EXPECT_TRUE(m.port.faults().empty());
      continue;
    }
    const Timing before[2] = {kSocket0Timing, kSocket1Timing};
    for (int s = 0; s < 2; ++s) {
      // For socket 1 this expects 0x11 to 0x16 untouched in socket 0 and kFast in socket 1; with
      // kNoCardSocket neither index matches, so both must be unchanged.
      EXPECT_EQ(m.timing(s), s == c.socket ? kFast : before[s]) << "socket " << s;
    }
    if (c.socket != kNoCardSocket) {
      EXPECT_EQ(Timing(std::to_array(m.adapter.SavedSocketTiming)), before[c.socket]);
    }
    // Runs for the cases without a found socket too, where it must leave both timings as they
    // were.
    w9x_pc16::RestoreSocketTiming(m.adapter);
    EXPECT_EQ(m.timing(0), kSocket0Timing);
    EXPECT_EQ(m.timing(1), kSocket1Timing);
    EXPECT_TRUE(m.port.faults().empty());
  }
}

TEST(SocketTiming, ChipInformationIsAcceptedInEitherPhase) {
  // A read of the chip information before the driver's leaves the toggle in the other phase.
  SocketMachine m(BaseConfig());
  sim::PortDriver::Scope active(m.port);
  m.machine.io().write8(sim::pcic::kIndexPort, sim::pcic::kChipInformation);
  // The value is dropped: the read itself flips the toggle, so the driver's first read gets the
  // other phase.
  m.machine.io().read8(sim::pcic::kIndexPort + 1);
  w9x_pc16::FindCardSocket(m.adapter);
  EXPECT_EQ(m.adapter.CardSocket, 0);
}

TEST(SocketTiming, NothingIsWrittenWithoutASocket) {
  SocketMachine m(BaseConfig());
  sim::PortDriver::Scope active(m.port);
  // Set by hand although the controller is present, so a routine that ignored the mark would have
  // real registers to reach.
  m.adapter.CardSocket = kNoCardSocket;
  // Enabled only now, so the trace covers just the three calls below; being empty, it rules out
  // reads as well as writes.
  m.machine.trace().enable();
  w9x_pc16::SaveSocketTiming(m.adapter);
  w9x_pc16::SetFastSocketTiming(m.adapter);
  w9x_pc16::RestoreSocketTiming(m.adapter);
  EXPECT_TRUE(m.machine.trace().entries().empty());
  EXPECT_EQ(m.timing(0), kSocket0Timing);
}

}  // namespace
}  // namespace pellix
