// The simulated machine the drivers run on: one virtual clock, the trace, the processor's I/O
// port space, the 32-bit physical address space (RAM for the bench and the tests, the 16-byte
// reset-vector ROM at 0xFFFF0, the card's memory window), the PCI bus with the host's bridges
// and other functions, the Pellix card in one of its two modes with its ATA channel (the caller
// attaches the devices), the optional socket controller at 0x3E0/0x3E1, and the host-facing
// interrupt line. Built from a plain configuration; faults of the machine itself (the card
// pulled out at a virtual time, an interrupt line that never reaches the host) are part of it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sim/hw/ata_channel.h"
#include "sim/hw/cardbus_card.h"
#include "sim/hw/clock.h"
#include "sim/hw/interrupt_line.h"
#include "sim/hw/io_space.h"
#include "sim/hw/memory_space.h"
#include "sim/hw/pc16_card.h"
#include "sim/hw/pci_bus.h"
#include "sim/hw/pci_function.h"
#include "sim/hw/socket_controller.h"
#include "sim/hw/trace.h"

namespace pellix::sim {

enum class CardMode : uint8_t { CardBus, Pc16 };

// What the 16 bytes at the processor's reset entry (physical 0xFFFF0) hold.
enum class ResetVector : uint8_t {
  PcAt,  // a far jump to F000:E05B, the BIOS date and the model byte
  Pc98,  // a far jump into segment 0xFD80 (bytes 3 and 4 are 0x80 and 0xFD)
  None,  // nothing there: the bytes float
};

inline constexpr uint32_t kResetVectorAddress = 0xFFFF0;
inline constexpr uint32_t kResetVectorBytes = 16;

struct PlacedPciFunction {
  PciLocation at;
  PciFunctionConfig config;
};

struct MachineConfig {
  CardMode mode = CardMode::CardBus;
  CardBusCardConfig cardbus;  // CardBus mode: location, identifiers, BARs, window mirror
  Pc16CardConfig pc16;        // 16-bit mode: port bases and window
  // Other PCI functions: the CardBus bridges in front of the card, an Intel device, ...
  std::vector<PlacedPciFunction> pciFunctions;
  bool socketController = false;
  SocketControllerConfig socket;
  // 16-bit mode: the socket that holds the card. Unless `socketAsConfigured`, the machine
  // presets it as the host's card services would: card present, I/O window 0 enabled on the
  // command block and I/O window 1 on the control block.
  int cardSocket = 0;
  bool socketAsConfigured = false;
  ResetVector resetVector = ResetVector::PcAt;
  std::optional<std::array<uint8_t, kResetVectorBytes>> resetVectorBytes;  // overrides the kind
  uint32_t ramBase = 0x00100000;
  uint32_t ramBytes = 16u << 20;
  EmptyPosition emptyPosition = EmptyPosition::Floating;
  std::optional<Micros> cardRemovedAt;  // the card is pulled out at this virtual time
  bool interruptReachesHost = true;     // false: the card's line is not wired to the host
};

// The reset-vector bytes of a kind (all 0xFF for None).
std::array<uint8_t, kResetVectorBytes> ResetVectorImage(ResetVector kind);

class Machine {
 public:
  explicit Machine(MachineConfig config = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const MachineConfig& config() const { return config_; }
  Clock& clock() { return clock_; }
  Trace& trace() { return trace_; }
  IoSpace& io() { return io_; }
  MemorySpace& memory() { return memory_; }
  PciBus& pci() { return pci_; }
  AtaChannel& channel() { return channel_; }
  CardBusCard* cardbus() { return cardbus_.get(); }
  Pc16Card* pc16() { return pc16_.get(); }
  SocketController* socketController() { return socket_.get(); }
  // RAM at config().ramBase (null when ramBytes is 0).
  uint8_t* ram() { return ram_; }

  // The card's interrupt as the host's interrupt controller sees it: a level in CardBus mode,
  // a pulse per interrupt (count the rising edges) in 16-bit mode.
  InterruptLine& interrupt() { return host_; }
  void setInterruptDelivered(bool delivered);
  bool interruptDelivered() const { return delivered_; }

  // Pulls the card out now (every card register, window byte and configuration byte then reads
  // all ones; the socket controller sees the card go).
  void removeCard();
  bool cardRemoved() const;

 private:
  class Rom;
  void cardLine(bool level);

  MachineConfig config_;
  Clock clock_;
  Trace trace_{clock_};
  IoSpace io_{&trace_};
  MemorySpace memory_{&trace_};
  PciBus pci_{&trace_};
  AtaChannel channel_{clock_};
  InterruptLine host_;
  bool delivered_ = true;
  uint8_t* ram_ = nullptr;
  std::unique_ptr<Rom> rom_;
  std::unique_ptr<CardBusCard> cardbus_;
  std::unique_ptr<Pc16Card> pc16_;
  std::unique_ptr<SocketController> socket_;
};

}  // namespace pellix::sim
