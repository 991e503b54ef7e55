// The 82365SL-compatible socket controller through its index and data ports, as the 16-bit
// driver reads and writes it.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "tests/sim/hw/card_host.h"

namespace pellix::sim {
namespace {

using namespace pcic;
using testing::Pc16Host;

// Selects a register through the index port, then fetches it from the data port one address
// higher. The index is written on each call, so no call depends on what an earlier one left
// selected.
uint8_t Read(IoSpace& io, uint8_t index) {
  io.write8(kIndexPort, index);
  return io.read8(kIndexPort + 1);
}

void Write(IoSpace& io, uint8_t index, uint8_t value) {
  io.write8(kIndexPort, index);
  io.write8(kIndexPort + 1, value);
}

TEST(SocketController, IdentifiesItself) {
  Pc16Host h;
  // A floating port reads 0xFF, so any other value shows that a controller answers here.
  EXPECT_NE(h.io().read8(kIndexPort), 0xFF);
  EXPECT_EQ(Read(h.io(), kIdentification), 0x82);
  // The chip-information register's top two bits toggle on every read.
  uint8_t first = Read(h.io(), kChipInformation);
  uint8_t second = Read(h.io(), kChipInformation);
  // The order of the three reads matters, since each one flips the top bits: 0xE2 has both set,
  // 0x22 has both clear, and the third read is back at 0xE2.
  EXPECT_EQ(first, 0xE2);
  EXPECT_EQ(second, 0x22);
  EXPECT_EQ(Read(h.io(), kChipInformation), 0xE2);
  // Read-only registers keep their values; a second controller is not fitted.
  Write(h.io(), kIdentification, 0x00);
  EXPECT_EQ(Read(h.io(), kIdentification), 0x82);
  // Indexes from 0x80 up belong to a second controller on the same two ports.
  EXPECT_EQ(Read(h.io(), 0x80), 0xFF);
  EXPECT_EQ(Read(h.io(), 0xC6), 0xFF);
}

TEST(SocketController, AbsentControllerFloats) {
  MachineConfig c = Pc16Host::Config();
  c.socketController = false;
  Pc16Host h(c);
  EXPECT_EQ(h.io().read8(kIndexPort), 0xFF);
  EXPECT_EQ(Read(h.io(), kIdentification), 0xFF);
}

// The socket that holds the card and the I/O base its command block is configured for.
struct SocketCase {
  int socket;
  uint32_t commandBase;
};

class CardSocket : public ::testing::TestWithParam<SocketCase> {};

TEST_P(CardSocket, IoWindowsOfTheCardsSocket) {
  MachineConfig c = Pc16Host::Config();
  // Only the card's socket and base are set here; the window registers read below must be filled
  // in by the machine from them.
  c.cardSocket = GetParam().socket;
  c.pc16.commandBase = GetParam().commandBase;
  Pc16Host h(c);
  // A register's index is the socket number times the stride plus the register's offset. With two
  // sockets, 1 - socket names the other one.
  auto base = static_cast<uint8_t>(GetParam().socket * kSocketStride);
  auto other = static_cast<uint8_t>((1 - GetParam().socket) * kSocketStride);

  EXPECT_EQ(Read(h.io(), base + kWindowEnable) & (kWindowEnableIo0 | kWindowEnableIo1),
            kWindowEnableIo0 | kWindowEnableIo1);
  // A window start is split over two byte registers, low byte first: 0x180 is read as 0x80 and
  // 0x01.
  uint32_t start0 = Read(h.io(), base + kIoWindow0Start) | Read(h.io(), base + kIoWindow0Start + 1)
                                                               << 8;
  EXPECT_EQ(start0, GetParam().commandBase);
  uint32_t start1 = Read(h.io(), base + kIoWindow1Start) | Read(h.io(), base + kIoWindow1Start + 1)
                                                               << 8;
  EXPECT_EQ(start1, c.pc16.controlBase);
  // Comparing with the mask itself requires the whole card-detect field to be set, not just part
  // of it.
  EXPECT_EQ(Read(h.io(), base + kInterfaceStatus) & kStatusCardDetect, kStatusCardDetect);
  EXPECT_EQ(Read(h.io(), other + kWindowEnable), 0x00);
  EXPECT_EQ(Read(h.io(), other + kInterfaceStatus), 0x00);
}

INSTANTIATE_TEST_SUITE_P(Machine, CardSocket,
                         ::testing::Values(SocketCase{0, 0x180}, SocketCase{1, 0x180},
                                           SocketCase{1, 0x300}));

TEST(SocketController, TimingRegistersKeepWhatIsWritten) {
  MachineConfig c = Pc16Host::Config();
  c.cardSocket = 1;
  c.socket.sockets[1].timing = {0x01, 0x06, 0x03, 0x02, 0x0A, 0x04};
  Pc16Host h(c);
  // Index of the first timing register of socket 1; the loops walk on from there.
  const uint8_t saved = kSocketStride + kTimingSets;
  std::array<uint8_t, kTimingRegisters> before{};
  for (unsigned i = 0; i < kTimingRegisters; ++i) {
    before[i] = Read(h.io(), static_cast<uint8_t>(saved + i));
  }
  EXPECT_EQ(before, (std::array<uint8_t, 6>{0x01, 0x06, 0x03, 0x02, 0x0A, 0x04}));
  const uint8_t fast[6] = {0, 2, 0, 0, 2, 0};
  for (unsigned i = 0; i < kTimingRegisters; ++i) {
    Write(h.io(), static_cast<uint8_t>(saved + i), fast[i]);
  }
  // The controller object is asked directly, so the check does not rely on the same port path that
  // did the writing.
  EXPECT_EQ(h.machine.socketController()->timing(1), (std::array<uint8_t, 6>{0, 2, 0, 0, 2, 0}));
  // Socket 0 must stay at zero, which shows that the stride kept the writes within socket 1.
  EXPECT_EQ(h.machine.socketController()->timing(0), (std::array<uint8_t, 6>{}));
  for (unsigned i = 0; i < kTimingRegisters; ++i) {
    // The values read at the start go back in, the save and restore a driver does around a faster
    // setting.
    Write(h.io(), static_cast<uint8_t>(saved + i), before[i]);
  }
  EXPECT_EQ(h.machine.socketController()->timing(1), before);
}

TEST(SocketController, WindowsAsTheCallerConfiguredThem) {
  MachineConfig c = Pc16Host::Config();
  // With this flag the socket registers hold what the configuration gives, even though it
  // disagrees with the card: only window 1 is enabled, and it starts at 0x0180.
  c.socketAsConfigured = true;
  c.socket.sockets[0].windowEnable = kWindowEnableIo1;
  c.socket.sockets[0].ioStart[1] = 0x0180;
  Pc16Host h(c);
  EXPECT_EQ(Read(h.io(), kWindowEnable), kWindowEnableIo1);
  EXPECT_EQ(Read(h.io(), kIoWindow1Start), 0x80);
  EXPECT_EQ(Read(h.io(), kIoWindow1Start + 1), 0x01);
  EXPECT_EQ(Read(h.io(), kInterfaceStatus), 0x00);  // no card present, as configured
}

TEST(SocketController, CardRemovalIsSeenOnce) {
  Pc16Host h;
  EXPECT_EQ(Read(h.io(), kCardStatusChange), 0x00);
  h.machine.removeCard();
  EXPECT_EQ(Read(h.io(), kInterfaceStatus), 0x00);
  // Reading this register clears it, so the change has to be checked on the first read after the
  // removal; the interface status read before it leaves the change in place.
  EXPECT_EQ(Read(h.io(), kCardStatusChange), kChangeCardDetect);
  EXPECT_EQ(Read(h.io(), kCardStatusChange), 0x00);  // cleared by reading
}

TEST(SocketController, IndexAndDataInOneWordAccess) {
  Pc16Host h;
  // The word 0x073A puts its low byte, 0x3A, on the index port and its high byte, 0x07, on the
  // data port, so the index must take effect before the data.
  h.io().write16(kIndexPort, static_cast<uint16_t>(0x3A | 0x07 << 8));
  EXPECT_EQ(h.machine.socketController()->peek(0x3A), 0x07);
  EXPECT_EQ(h.io().read8(kIndexPort), 0x3A);
}

}  // namespace
}  // namespace pellix::sim
