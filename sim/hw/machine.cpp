/*
 * Builds a simulated machine from its configuration, then routes card interrupts to host lines and
 * handles cards leaving and returning. Construction maps memory, places the PCI functions, builds
 * one or two cards and last the socket controller. A card's interrupt change arrives in cardLine,
 * which stores it in the card's slot; updateHostLine then recomputes the shared host line from the
 * slots routed to it. The delivery flag gates that result without touching the stored levels.
 */
#include "sim/hw/machine.h"

namespace pellix::sim {

// The reset-vector ROM: bytes that software may read and never change.
class Machine::Rom : public MemoryTarget {
 public:
  explicit Rom(const std::array<uint8_t, kResetVectorBytes>& bytes) : bytes_(bytes) {}
  // Assembles the value byte by byte, low byte first, with bytes past the end reading as 0xFF. For
  // the PcAt image, a 4-byte read at offset 14 gives 0xFFFF00FC.
  uint32_t memRead(uint32_t offset, unsigned width) override {
    uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
      uint32_t at = offset + i;
      value |= uint32_t{at < bytes_.size() ? bytes_[at] : uint8_t{0xFF}} << (8 * i);
    }
    return value;
  }
  // Dropping the write here also covers block writes, whose default implementation ends in this
  // method.
  void memWrite(uint32_t, unsigned, uint32_t) override {}

 private:
  std::array<uint8_t, kResetVectorBytes> bytes_;
};

std::array<uint8_t, kResetVectorBytes> ResetVectorImage(ResetVector kind) {
  std::array<uint8_t, kResetVectorBytes> image{};
  // This fill is the result for None; the other kinds replace all sixteen bytes.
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
  delivered_ = config_.interruptReachesHost;

  if (config_.ramBytes != 0) {
    ram_ = memory_.mapRam(config_.ramBase, config_.ramBytes);
  }
  // Explicit bytes win over the kind, so they produce a ROM even when the kind is None. Without
  // either, no ROM region is mapped at all.
  if (config_.resetVectorBytes || config_.resetVector != ResetVector::None) {
    rom_ = std::make_unique<Rom>(config_.resetVectorBytes ? *config_.resetVectorBytes
                                                          : ResetVectorImage(config_.resetVector));
    memory_.mapDevice(kResetVectorAddress, kResetVectorBytes, rom_.get());
  }

  for (const PlacedPciFunction& f : config_.pciFunctions) {
    pci_.place(f.at, std::make_unique<ConfigurablePciFunction>(f.config));
  }

  buildCard(config_.cardbus, config_.pc16, config_.cardSocket);
  if (config_.secondCard) {
    buildCard(config_.secondCard->cardbus, config_.secondCard->pc16, config_.secondCard->socket);
  }

  if (config_.socketController) {
    // Works on a copy, so the presets do not show up in config().
    SocketControllerConfig socket = config_.socket;
    if (config_.mode == CardMode::Pc16 && !config_.socketAsConfigured) {
      presetSocket(socket, config_.pc16, config_.cardSocket);
      if (config_.secondCard) {
        presetSocket(socket, config_.secondCard->pc16, config_.secondCard->socket);
      }
    }
    socket_ = std::make_unique<SocketController>(io_, socket);
  }

  if (config_.cardRemovedAt) {
    clock_.scheduleAt(*config_.cardRemovedAt, [this] { removeCard(0); });
  }
  if (config_.secondCard && config_.secondCard->removedAt) {
    clock_.scheduleAt(*config_.secondCard->removedAt, [this] { removeCard(1); });
  }
}

void Machine::buildCard(const CardBusCardConfig& cardbus, const Pc16CardConfig& pc16, int socket) {
  // The listener captures this index, not a Slot pointer, because slots_ may move its elements
  // when the second card is added. It matches the push at the end, so cards are numbered in the
  // order they are built.
  const size_t card = slots_.size();
  Slot slot;
  slot.channel = std::make_unique<AtaChannel>(clock_);
  slot.channel->setEmptyPosition(config_.emptyPosition);
  slot.socket = socket;
  slot.irq = config_.mode == CardMode::CardBus ? cardbus.interruptLine : pc16.interruptLine;
  // Cards with the same interrupt number share one line: if both use 10, the second finds the
  // first one's entry. The line lives on the heap, so `slot.host` stays valid when hostLines_
  // grows.
  for (HostLine& h : hostLines_) {
    if (h.irq == slot.irq) {
      slot.host = h.line.get();
    }
  }
  if (slot.host == nullptr) {
    hostLines_.push_back({slot.irq, std::make_unique<InterruptLine>()});
    slot.host = hostLines_.back().line.get();
  }
  if (config_.mode == CardMode::CardBus) {
    slot.cardbus =
        std::make_unique<CardBusCard>(clock_, io_, memory_, *slot.channel, &trace_, cardbus);
    pci_.place(cardbus.location, slot.cardbus.get());
    slot.cardbus->interrupt().onChange([this, card](bool level) { cardLine(card, level); });
  } else {
    slot.pc16 = std::make_unique<Pc16Card>(io_, memory_, *slot.channel, &trace_, pc16);
    slot.pc16->interrupt().onChange([this, card](bool level) { cardLine(card, level); });
  }
  slots_.push_back(std::move(slot));
}

void Machine::presetSocket(SocketControllerConfig& socket, const Pc16CardConfig& pc16,
                           int at) const {
  // Masking keeps the index at 0 or 1. The stop addresses below are inclusive, hence the minus
  // one: a block of 8 ports at 0x1A0 would stop at 0x1A7.
  SocketSetup& s = socket.sockets[at & 1];
  s.cardPresent = true;
  s.windowEnable = pcic::kWindowEnableIo0 | pcic::kWindowEnableIo1;
  s.ioStart[0] = static_cast<uint16_t>(pc16.commandBase);
  s.ioStop[0] = static_cast<uint16_t>(pc16.commandBase + card::kCommandBlockPorts - 1);
  s.ioStart[1] = static_cast<uint16_t>(pc16.controlBase);
  s.ioStop[1] = static_cast<uint16_t>(pc16.controlBase + card::kControlBlockPorts - 1);
}

// Listeners are detached before the members go, since they call back into slots_, which must not
// happen while it is being destroyed. The PCI bus was given a plain pointer to the card, so the
// card is taken off the bus while it still exists.
Machine::~Machine() {
  for (Slot& slot : slots_) {
    if (slot.cardbus) {
      slot.cardbus->interrupt().onChange(nullptr);
      pci_.remove(slot.cardbus->config().location);
    }
    if (slot.pc16) {
      slot.pc16->interrupt().onChange(nullptr);
    }
  }
}

void Machine::cardLine(size_t card, bool level) {
  slots_[card].level = level;
  updateHostLine(slots_[card].host);
}

// The line is the OR of its slots, so one card dropping its output leaves the line high while the
// other still asserts. A second card rising on a line that is already high adds no rising edge.
void Machine::updateHostLine(const InterruptLine* host) {
  bool level = false;
  for (const Slot& slot : slots_) {
    level = level || (slot.host == host && slot.level);
  }
  for (HostLine& h : hostLines_) {
    if (h.line.get() == host) {
      h.line->set(delivered_ && level);
    }
  }
}

// Slot levels keep following the cards while delivery is off. Turning it back on therefore raises
// a line whose card still asserts, and that counts as a new rising edge.
void Machine::setInterruptDelivered(bool delivered) {
  delivered_ = delivered;
  for (HostLine& h : hostLines_) {
    updateHostLine(h.line.get());
  }
}

// An out-of-range number throws here through at(), whereas insertCard returns false for it. Only
// 16-bit cards report to the socket controller, and only if the machine has one.
void Machine::removeCard(size_t card) {
  Slot& slot = slots_.at(card);
  if (slot.cardbus) {
    slot.cardbus->remove();
  }
  if (slot.pc16) {
    slot.pc16->remove();
    if (socket_) {
      socket_->setCardPresent(slot.socket, false);
    }
  }
}

// Relies on buildCard giving each slot exactly one kind of card: without a CardBus card, the
// 16-bit one must exist.
bool Machine::cardRemoved(size_t card) const {
  const Slot& slot = slots_.at(card);
  return slot.cardbus ? slot.cardbus->removed() : slot.pc16->removed();
}

bool Machine::insertCard(size_t card, bool configured) {
  // The range check has to come first, because cardRemoved throws on a bad number.
  if (card >= slots_.size() || !cardRemoved(card)) {
    return false;
  }
  Slot& slot = slots_[card];
  if (slot.cardbus) {
    slot.cardbus->insert(configured);
  }
  if (slot.pc16) {
    slot.pc16->insert(configured);
    if (socket_) {
      socket_->setCardPresent(slot.socket, true);
    }
  }
  return true;
}

}  // namespace pellix::sim
