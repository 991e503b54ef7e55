#include "sim/hw/machine.h"

namespace pellix::sim {

// The reset-vector ROM: bytes that software may read and never change.
class Machine::Rom : public MemoryTarget {
 public:
  explicit Rom(const std::array<uint8_t, kResetVectorBytes>& bytes) : bytes_(bytes) {}
  uint32_t memRead(uint32_t offset, unsigned width) override {
    uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
      uint32_t at = offset + i;
      value |= uint32_t{at < bytes_.size() ? bytes_[at] : uint8_t{0xFF}} << (8 * i);
    }
    return value;
  }
  void memWrite(uint32_t, unsigned, uint32_t) override {}

 private:
  std::array<uint8_t, kResetVectorBytes> bytes_;
};

std::array<uint8_t, kResetVectorBytes> ResetVectorImage(ResetVector kind) {
  std::array<uint8_t, kResetVectorBytes> image{};
  image.fill(0xFF);
  constexpr uint8_t kFarJump = 0xEA;
  switch (kind) {
    case ResetVector::PcAt:
      // JMP F000:E05B, the BIOS date "01/01/99", a zero byte and the model byte (0xFC, AT).
      image = {kFarJump, 0x5B, 0xE0, 0x00, 0xF0, '0',  '1',  '/',
               '0',      '1',  '/',  '9',  '9',  0x00, 0xFC, 0x00};
      break;
    case ResetVector::Pc98:
      // JMP FD80:0000.
      image = {kFarJump, 0x00, 0x00, 0x80, 0xFD, 0x00, 0x00, 0x00,
               0x00,     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
      break;
    case ResetVector::None:
      break;
  }
  return image;
}

Machine::Machine(MachineConfig config) : config_(std::move(config)) {
  channel_.setEmptyPosition(config_.emptyPosition);
  delivered_ = config_.interruptReachesHost;

  if (config_.ramBytes != 0) {
    ram_ = memory_.mapRam(config_.ramBase, config_.ramBytes);
  }
  if (config_.resetVectorBytes || config_.resetVector != ResetVector::None) {
    rom_ = std::make_unique<Rom>(config_.resetVectorBytes ? *config_.resetVectorBytes
                                                          : ResetVectorImage(config_.resetVector));
    memory_.mapDevice(kResetVectorAddress, kResetVectorBytes, rom_.get());
  }

  for (const PlacedPciFunction& f : config_.pciFunctions) {
    pci_.place(f.at, std::make_unique<ConfigurablePciFunction>(f.config));
  }

  if (config_.mode == CardMode::CardBus) {
    cardbus_ =
        std::make_unique<CardBusCard>(clock_, io_, memory_, channel_, &trace_, config_.cardbus);
    pci_.place(config_.cardbus.location, cardbus_.get());
    cardbus_->interrupt().onChange([this](bool level) { cardLine(level); });
  } else {
    pc16_ = std::make_unique<Pc16Card>(io_, memory_, channel_, &trace_, config_.pc16);
    pc16_->interrupt().onChange([this](bool level) { cardLine(level); });
  }

  if (config_.socketController) {
    SocketControllerConfig socket = config_.socket;
    if (config_.mode == CardMode::Pc16 && !config_.socketAsConfigured) {
      SocketSetup& s = socket.sockets[config_.cardSocket & 1];
      s.cardPresent = true;
      s.windowEnable = pcic::kWindowEnableIo0 | pcic::kWindowEnableIo1;
      s.ioStart[0] = static_cast<uint16_t>(config_.pc16.commandBase);
      s.ioStop[0] = static_cast<uint16_t>(config_.pc16.commandBase + card::kCommandBlockPorts - 1);
      s.ioStart[1] = static_cast<uint16_t>(config_.pc16.controlBase);
      s.ioStop[1] = static_cast<uint16_t>(config_.pc16.controlBase + card::kControlBlockPorts - 1);
    }
    socket_ = std::make_unique<SocketController>(io_, socket);
  }

  if (config_.cardRemovedAt) {
    clock_.scheduleAt(*config_.cardRemovedAt, [this] { removeCard(); });
  }
}

Machine::~Machine() {
  if (cardbus_) {
    pci_.remove(config_.cardbus.location);
  }
}

void Machine::cardLine(bool level) {
  if (delivered_) {
    host_.set(level);
  }
}

void Machine::setInterruptDelivered(bool delivered) {
  delivered_ = delivered;
  bool level = cardbus_ ? cardbus_->interrupt().level() : false;
  host_.set(delivered && level);
}

void Machine::removeCard() {
  if (cardbus_) {
    cardbus_->remove();
  }
  if (pc16_) {
    pc16_->remove();
    if (socket_) {
      socket_->setCardPresent(config_.cardSocket, false);
    }
  }
}

bool Machine::cardRemoved() const {
  return cardbus_ ? cardbus_->removed() : pc16_->removed();
}

}  // namespace pellix::sim
