/*
 * Presents a flat array of register bytes through two adjacent byte ports. ioRead and ioWrite
 * split each access into bytes, keep the selected index in index_ and pass data bytes to
 * readRegister and writeRegister. peek works out a value without changing anything, and
 * readRegister adds the read side effects on top of it. The index stays selected until the next
 * index write, so repeated data accesses reach the same register.
 */
#include "sim/hw/socket_controller.h"

namespace pellix::sim {

using namespace pcic;

SocketController::SocketController(IoSpace& io, const SocketControllerConfig& config)
    : io_(io), config_(config) {
  for (int s = 0; s < 2; ++s) {
    const SocketSetup& setup = config_.sockets[s];
    auto base = static_cast<uint8_t>(s * kSocketStride);
    present_[s] = setup.cardPresent;
    registers_[base + kWindowEnable] = setup.windowEnable;
    for (int w = 0; w < 2; ++w) {
      // Each address takes two registers, low byte first: window 1 of socket 1 starting at 0x0180
      // puts 0x80 in register 0x4C and 0x01 in 0x4D.
      auto start = static_cast<uint8_t>(base + (w == 0 ? kIoWindow0Start : kIoWindow1Start));
      auto stop = static_cast<uint8_t>(base + (w == 0 ? kIoWindow0Stop : kIoWindow1Stop));
      registers_[start] = static_cast<uint8_t>(setup.ioStart[w]);
      registers_[start + 1] = static_cast<uint8_t>(setup.ioStart[w] >> 8);
      registers_[stop] = static_cast<uint8_t>(setup.ioStop[w]);
      registers_[stop + 1] = static_cast<uint8_t>(setup.ioStop[w] >> 8);
    }
    for (unsigned i = 0; i < kTimingRegisters; ++i) {
      registers_[base + kTimingSets + i] = setup.timing[i];
    }
  }
  // Mapped last, once the registers hold their configured values; the result is kept so that the
  // destructor unmaps only a range this object obtained.
  mapped_ = io_.map(config_.indexPort, 2, this);
}

SocketController::~SocketController() {
  if (mapped_) {
    io_.unmap(config_.indexPort);
  }
}

uint8_t SocketController::peek(uint8_t index) const {
  if (index >= kRegistersPerController) {
    return 0xFF;
  }
  int socket = index / kSocketStride;
  switch (index % kSocketStride) {
    case kIdentification:
      return config_.revision;
    case kInterfaceStatus:
      return present_[socket] ? kStatusCardDetect | kStatusReady | kStatusPowerActive : 0;
    case kChipInformation:
      // chipToggle_ starts true, so with the default 0x22 the first port read gives 0xE2, the
      // second 0x22.
      return static_cast<uint8_t>((config_.chipInformation & ~kChipToggleBits) |
                                  (chipToggle_[socket] ? kChipToggleBits : 0));
    default:
      return registers_[index];
  }
}

std::array<uint8_t, kTimingRegisters> SocketController::timing(int socket) const {
  std::array<uint8_t, kTimingRegisters> out{};
  for (unsigned i = 0; i < kTimingRegisters; ++i) {
    out[i] = registers_[(socket & 1) * kSocketStride + kTimingSets + i];
  }
  return out;
}

void SocketController::setCardPresent(int socket, bool present) {
  socket &= 1;
  // Setting the same state again latches no change.
  if (present_[socket] != present) {
    present_[socket] = present;
    registers_[socket * kSocketStride + kCardStatusChange] |= kChangeCardDetect;
  }
}

uint8_t SocketController::readRegister(uint8_t index) {
  // Taken before the side effects below, so the reader still sees the change bits that this read
  // clears.
  uint8_t value = peek(index);
  if (index >= kRegistersPerController) {
    return value;
  }
  int socket = index / kSocketStride;
  switch (index % kSocketStride) {
    case kChipInformation:
      chipToggle_[socket] = !chipToggle_[socket];
      break;
    case kCardStatusChange:
      registers_[index] = 0;  // cleared by reading
      break;
    default:
      break;
  }
  return value;
}

void SocketController::writeRegister(uint8_t index, uint8_t value) {
  if (index >= kRegistersPerController) {
    return;
  }
  switch (index % kSocketStride) {
    case kIdentification:
    case kInterfaceStatus:
    case kCardStatusChange:
    case kChipInformation:
      return;  // read only
    default:
      registers_[index] = value;
  }
}

uint32_t SocketController::ioRead(uint32_t offset, unsigned width) {
  uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    uint32_t port = offset + i;
    uint8_t byte = port == 0 ? index_ : port == 1 ? readRegister(index_) : 0xFF;
    value |= uint32_t{byte} << (8 * i);
  }
  return value;
}

void SocketController::ioWrite(uint32_t offset, unsigned width, uint32_t value) {
  // Bytes go in ascending order, so one 16-bit write can select and store: 0x4006 at offset 0
  // selects register 0x06, then writes 0x40 to it.
  for (unsigned i = 0; i < width; ++i) {
    uint32_t port = offset + i;
    auto byte = static_cast<uint8_t>(value >> (8 * i));
    if (port == 0) {
      index_ = byte;
    } else if (port == 1) {
      writeRegister(index_, byte);
    }
  }
}

}  // namespace pellix::sim
