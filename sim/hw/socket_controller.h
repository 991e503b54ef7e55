// A PC Card socket controller with the Intel 82365SL-compatible (ExCA) register set for two
// sockets, reached through an index port and a data port (0x3E0 / 0x3E1): write the register
// index to the index port, then read or write the data port. Registers 0x00 to 0x3F belong to
// socket 0, 0x40 to 0x7F to socket 1 (the same layout); indexes from 0x80 address a second
// controller that is not fitted and read 0xFF.
//
//   0x00 identification and revision (read only, 0x82 by default)
//   0x01 interface status (read only): card detect, ready and power bits while a card is in
//   0x04 card status change (read only, cleared by reading): card detect changed
//   0x06 address window enable: bit 6 I/O window 0, bit 7 I/O window 1, bits 4:0 memory windows
//   0x08..0x0B, 0x0C..0x0F  I/O window 0 and 1 start and stop addresses, low byte first
//   0x1F chip information (read only): its two top bits toggle on every read, as on the
//        compatible controllers that identify themselves this way
//   0x3A..0x3F the socket's two timing sets (setup, command, recovery each)
// Every other register is kept as written. The windows and timings are registers only: the
// machine maps the card's ports and window itself, so they route nothing.
#pragma once

#include <array>
#include <cstdint>

#include "sim/hw/io_space.h"

namespace pellix::sim {

namespace pcic {

inline constexpr uint32_t kIndexPort = 0x3E0;
inline constexpr uint8_t kSocketStride = 0x40;
inline constexpr uint8_t kRegistersPerController = 0x80;

inline constexpr uint8_t kIdentification = 0x00;
inline constexpr uint8_t kInterfaceStatus = 0x01;
inline constexpr uint8_t kPowerControl = 0x02;
inline constexpr uint8_t kCardStatusChange = 0x04;
inline constexpr uint8_t kWindowEnable = 0x06;
inline constexpr uint8_t kIoWindow0Start = 0x08;  // low, then high byte
inline constexpr uint8_t kIoWindow0Stop = 0x0A;
inline constexpr uint8_t kIoWindow1Start = 0x0C;
inline constexpr uint8_t kIoWindow1Stop = 0x0E;
inline constexpr uint8_t kChipInformation = 0x1F;
inline constexpr uint8_t kTimingSets = 0x3A;  // six registers: set 0 at 0x3A, set 1 at 0x3D
inline constexpr unsigned kTimingRegisters = 6;

inline constexpr uint8_t kRevision82365 = 0x82;
inline constexpr uint8_t kChipToggleBits = 0xC0;

inline constexpr uint8_t kWindowEnableIo0 = 0x40;
inline constexpr uint8_t kWindowEnableIo1 = 0x80;

inline constexpr uint8_t kStatusCardDetect = 0x0C;   // CD1 and CD2
inline constexpr uint8_t kStatusReady = 0x20;        // RDY/BSY: the card is ready
inline constexpr uint8_t kStatusPowerActive = 0x40;  // VCC applied
inline constexpr uint8_t kChangeCardDetect = 0x08;

}  // namespace pcic

struct SocketSetup {
  bool cardPresent = false;
  uint8_t windowEnable = 0;
  uint16_t ioStart[2] = {0, 0};
  uint16_t ioStop[2] = {0, 0};
  std::array<uint8_t, pcic::kTimingRegisters> timing{};
};

struct SocketControllerConfig {
  uint32_t indexPort = pcic::kIndexPort;
  uint8_t revision = pcic::kRevision82365;
  uint8_t chipInformation = 0x22;  // the bits that do not toggle
  std::array<SocketSetup, 2> sockets{};
};

class SocketController : public IoTarget {
 public:
  SocketController(IoSpace& io, const SocketControllerConfig& config);
  ~SocketController() override;
  SocketController(const SocketController&) = delete;
  SocketController& operator=(const SocketController&) = delete;

  uint32_t ioRead(uint32_t offset, unsigned width) override;
  void ioWrite(uint32_t offset, unsigned width, uint32_t value) override;

  // A register as it stands, without the side effects of a read through the ports.
  uint8_t peek(uint8_t index) const;
  std::array<uint8_t, pcic::kTimingRegisters> timing(int socket) const;
  // Inserts or removes the card of a socket (card detect and its change bit follow).
  void setCardPresent(int socket, bool present);

 private:
  uint8_t readRegister(uint8_t index);
  void writeRegister(uint8_t index, uint8_t value);

  IoSpace& io_;
  SocketControllerConfig config_;
  bool mapped_ = false;
  uint8_t index_ = 0;
  std::array<uint8_t, pcic::kRegistersPerController> registers_{};
  bool present_[2] = {false, false};
  bool chipToggle_[2] = {true, true};
};

}  // namespace pellix::sim
