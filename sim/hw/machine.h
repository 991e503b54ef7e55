// The simulated machine the drivers run on: one virtual clock, the trace, the processor's I/O
// port space, the 32-bit physical address space (RAM for the bench and the tests, the 16-byte
// reset-vector ROM at 0xFFFF0, the card's memory window), the PCI bus with the host's bridges
// and other functions, the Pellix card in one of its two modes with its ATA channel (the caller
// attaches the devices), optionally a second card of the same mode in the machine's other socket
// with its own channel, the optional socket controller at 0x3E0/0x3E1, and the host-facing
// interrupt lines (one per interrupt number: cards routed to the same number share it, as the
// two sockets of a CardBus bridge often do). Built from a plain configuration; faults of the
// machine itself (a card pulled out at a virtual time, an interrupt line that never reaches the
// host) are part of it. A card pulled out can be put back (insertCard): it powers up as from
// cold, with its devices and their media.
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

// The second card of a two-card machine: the same mode as the first, in the other socket (CardBus:
// the function behind the bridge's second socket, on its own bus).
struct SecondCardConfig {
  CardBusCardConfig cardbus{.location = {2, 0, 0},
                            .registerBase = 0x0000D040,
                            .windowBase = 0xF8001000,
                            .interruptLine = 10};
  Pc16CardConfig pc16{.commandBase = 0x1A0, .controlBase = 0x3A6, .interruptLine = 10};
  int socket = 1;                   // 16-bit: the socket controller's socket that holds it
  std::optional<Micros> removedAt;  // the card is pulled out at this virtual time
};

// Cards a machine holds at most (the two sockets).
inline constexpr size_t kMaxCards = 2;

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
  bool interruptReachesHost = true;     // false: the cards' lines are not wired to the host
  std::optional<SecondCardConfig> secondCard;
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
  // The cards: card 0, and card 1 of a two-card machine. The accessors without a card number
  // name card 0.
  size_t cardCount() const { return slots_.size(); }
  AtaChannel& channel(size_t card = 0) { return *slots_.at(card).channel; }
  CardBusCard* cardbus(size_t card = 0) { return slots_.at(card).cardbus.get(); }
  Pc16Card* pc16(size_t card = 0) { return slots_.at(card).pc16.get(); }
  // 16-bit mode: the socket controller's socket that holds the card.
  int socketOf(size_t card) const { return slots_.at(card).socket; }
  SocketController* socketController() { return socket_.get(); }
  // RAM at config().ramBase (null when ramBytes is 0).
  uint8_t* ram() { return ram_; }

  // The card's interrupt as the host's interrupt controller sees it: a level in CardBus mode,
  // a pulse per interrupt (count the rising edges) in 16-bit mode. Two cards routed to the same
  // interrupt number share one line (the OR of their outputs).
  InterruptLine& interrupt(size_t card = 0) { return *slots_.at(card).host; }
  void setInterruptDelivered(bool delivered);
  bool interruptDelivered() const { return delivered_; }

  // Pulls the card out now (every card register, window byte and configuration byte then reads
  // all ones; the socket controller sees the card go).
  void removeCard(size_t card = 0);
  bool cardRemoved(size_t card = 0) const;
  // Puts a card that was pulled out back into its socket: the card powers up as from cold (its
  // registers at their power-on values, its devices through their power-on reset, media kept).
  // `configured`: the host's card services set it up again (CardBus: the base addresses it had
  // and the command register as configured; 16-bit: the card answers at its I/O blocks and
  // window). Otherwise it stays unconfigured and answers nothing. False when the card is in.
  bool insertCard(size_t card, bool configured);

 private:
  class Rom;
  struct Slot {
    std::unique_ptr<AtaChannel> channel;
    std::unique_ptr<CardBusCard> cardbus;
    std::unique_ptr<Pc16Card> pc16;
    int socket = 0;
    uint8_t irq = 0;
    bool level = false;  // the card's own interrupt output
    InterruptLine* host = nullptr;
  };
  struct HostLine {
    uint8_t irq;
    std::unique_ptr<InterruptLine> line;
  };
  void buildCard(const CardBusCardConfig& cardbus, const Pc16CardConfig& pc16, int socket);
  void presetSocket(SocketControllerConfig& socket, const Pc16CardConfig& pc16, int at) const;
  void cardLine(size_t card, bool level);
  void updateHostLine(const InterruptLine* host);

  MachineConfig config_;
  Clock clock_;
  Trace trace_{clock_};
  IoSpace io_{&trace_};
  MemorySpace memory_{&trace_};
  PciBus pci_{&trace_};
  std::vector<HostLine> hostLines_;
  std::vector<Slot> slots_;
  bool delivered_ = true;
  uint8_t* ram_ = nullptr;
  std::unique_ptr<Rom> rom_;
  std::unique_ptr<SocketController> socket_;
};

}  // namespace pellix::sim
