/*
 * Builds a simulated machine, registries and port driver around one driver build, then loads the
 * driver and runs requests against it. Free functions turn a BenchSetup into a MachineConfig, and
 * the constructor uses them before it fills the registries and device nodes. start() offers each
 * card to the port driver, loads the driver and records in adapter_ which adapter serves which
 * card. The queries, execute() and the hot-plug routines all go through that table, so start()
 * comes first. Removing and inserting cards keeps the table in step where the simulated system
 * handles hot plug.
 */
#include "sim/bench/bench.h"

#include <cstdio>

#include "sim/hw/card_registers.h"

namespace pellix::sim {
namespace {

// Bus 0, device 4, function 1 gives \BUS_00&DEV_04&FUNC_01, the tail that follows a PnpName in the
// Windows 9x node keys.
std::string PlaceName(PciLocation at) {
  char place[64];
  std::snprintf(place, sizeof place, "\\BUS_%02X&DEV_%02X&FUNC_%02X", at.bus, at.device,
                at.function);
  return place;
}

// Ports of the 16-bit card's blocks.
constexpr ULONG kPc16CommandPorts = 8;
constexpr ULONG kPc16ControlPorts = 2;

// The timing the host's card services leave for a card's socket: a slow, long command.
constexpr std::array<uint8_t, pcic::kTimingRegisters> kHostSocketTiming = {0x01, 0x0A, 0x01,
                                                                           0x01, 0x0A, 0x01};

// The function of a two-socket bridge that serves the second socket.
PciLocation SecondSocketBridge(PciLocation first) {
  // The mask keeps the number within the eight functions of a PCI device: function 0 gives 1, and
  // 7 wraps to 0.
  return {first.bus, first.device, static_cast<uint8_t>((first.function + 1) & 7)};
}

}  // namespace

MachineConfig CardBusMachineConfig(const BenchSetup& setup) {
  MachineConfig config;
  config.mode = CardMode::CardBus;
  config.cardbus = setup.card;
  config.pciFunctions.push_back(
      {setup.bridgeAt, CardBusBridgeConfig(setup.bridge.vendorId, setup.bridge.deviceId)});
  if (setup.secondCard) {
    // A two-socket bridge: one device, a function per socket.
    constexpr uint8_t kMultiFunction = 0x80;
    // back() is the first bridge only while nothing else has been appended, so this must stay
    // ahead of the loop over setup.pciFunctions. A PCI scan looks past function 0 only when this
    // header bit is set.
    config.pciFunctions.back().config.headerType |= kMultiFunction;
    PciFunctionConfig second = CardBusBridgeConfig(setup.bridge.vendorId, setup.bridge.deviceId);
    second.headerType |= kMultiFunction;
    config.pciFunctions.push_back({SecondSocketBridge(setup.bridgeAt), second});
    config.secondCard = setup.secondCard->card;
  }
  for (const PlacedPciFunction& f : setup.pciFunctions) {
    config.pciFunctions.push_back(f);
  }
  config.resetVector = setup.resetVector;
  config.resetVectorBytes = setup.resetVectorBytes;
  config.emptyPosition = setup.emptyPosition;
  config.cardRemovedAt = setup.cardRemovedAt;
  config.interruptReachesHost = setup.interruptReachesHost;
  return config;
}

MachineConfig Pc16MachineConfig(const DriverBuild& build, const BenchSetup& setup) {
  MachineConfig config;
  config.mode = CardMode::Pc16;
  config.pc16 = setup.pc16;
  // value_or replaces only an absent setting; a window explicitly set to 0 stays 0.
  config.pc16.windowBase = setup.pc16Window.value_or(DefaultPc16Window(build));
  config.socketController = true;  // the card's socket set up by the host's card services
  config.cardSocket = setup.cardSocket;
  // The mask keeps the index within a pair of sockets, whatever number the setup gives.
  config.socket.sockets[setup.cardSocket & 1].timing = kHostSocketTiming;
  if (setup.secondCard) {
    config.secondCard = setup.secondCard->card;
    // The default for the second window depends on the first one, so config.pc16.windowBase must
    // already be resolved here.
    config.secondCard->pc16.windowBase = setup.secondCard->pc16Window.value_or(
        DefaultSecondPc16Window(build, config.pc16.windowBase));
    config.socket.sockets[setup.secondCard->card.socket & 1].timing = kHostSocketTiming;
  }
  config.pciFunctions = setup.pciFunctions;
  config.resetVector = setup.resetVector;
  config.resetVectorBytes = setup.resetVectorBytes;
  config.emptyPosition = setup.emptyPosition;
  config.cardRemovedAt = setup.cardRemovedAt;
  config.interruptReachesHost = setup.interruptReachesHost;
  return config;
}

uint32_t DefaultPc16Window(const DriverBuild& build) {
  // Zero stands for no window: preparePc16System() then allocates none to the card's node and
  // gives Socket Services none for it.
  return build.hostNt ? 0 : kPc16WindowBase;
}

uint32_t DefaultSecondPc16Window(const DriverBuild& build, uint32_t firstWindow) {
  // On Windows 9x the second window starts right behind the first, so the two cannot overlap. With
  // the first at 0 it is placed as if the first were at kPc16WindowBase.
  return build.hostNt ? 0 : (firstWindow != 0 ? firstWindow : kPc16WindowBase) + card::kWindowBytes;
}

PortDriver::Settings PortSettingsFor(const DriverBuild& build, PortDriver::Settings settings) {
  // The build decides the flavour; a value the caller put in the settings is overwritten.
  settings.flavour = build.flavour();
  return settings;
}

std::string PnpName(PciIds ids) {
  char text[64];
  // Fields are padded to four digits, so vendor 0x12 becomes VEN_0012. The text is 40 characters
  // long and fits the buffer with its terminator.
  std::snprintf(text, sizeof text, "VEN_%04X&DEV_%04X&SUBSYS_00000000&REV_00", ids.vendorId,
                ids.deviceId);
  return text;
}

std::string PnpInterfaceKey(const DriverBuild& build) {
  // build.driverName must not be null here, since it is appended to a std::string.
  return std::string("\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services\\") + build.driverName +
         "\\Parameters\\PnpInterface";
}

std::vector<RegistryValue> PnpInterfaceValues(const nt::NtRegistry& registry,
                                              const DriverBuild& build) {
  // A missing key and a key without values both give an empty list, so a caller cannot tell them
  // apart from the result.
  std::shared_ptr<RegistryKey> key = registry.key(PnpInterfaceKey(build));
  return key != nullptr ? key->values() : std::vector<RegistryValue>{};
}

// machine_ is made from setup_ and port_ from parts of machine_, so the class must declare the
// members in this order: C++ initialises by declaration order, not by this list. The parameter
// setup has been moved from, so everything after it reads setup_.
Bench::Bench(const DriverBuild& build, BenchSetup setup)
    : build_(build),
      setup_(std::move(setup)),
      machine_(build_.cardBus ? CardBusMachineConfig(setup_) : Pc16MachineConfig(build_, setup_)),
      port_({machine_.clock(), machine_.trace(), machine_.io(), machine_.memory(), machine_.pci(),
             machine_.interrupt()},
            PortSettingsFor(build_, setup_.port)) {
  machine_.trace().enable(setup_.trace);
  win9x_.attachPciBus(&machine_.pci());
  win9x_.attachMemory(&machine_.memory());
  if (setup_.ntVersion) {
    kernel_.setVersion(setup_.ntVersion->major, setup_.ntVersion->minor, setup_.ntVersion->build);
  }
  if (build_.hostNt && build_.driverName != nullptr) {
    kernel_.registry().installService(build_.driverName);  // the installed driver's service key
  }
  if (build_.cardBus) {
    prepareCardBusSystem();
  } else {
    preparePc16System();
  }
  // The text is read last, into a tree that already holds the service key and the keys of the
  // prepare step. A reading error is kept in registryError_ and does not stop construction.
  if (!setup_.registryText.empty()) {
    RegistryTree& tree = build_.hostNt ? kernel_.registry().tree() : win9x_.registry();
    RegistryTextError error;
    if (!ReadRegistryText(setup_.registryText, build_.hostNt ? kNtRegistryLead : "", &tree,
                          &error)) {
      registryError_ = error;
    }
  }
}

Bench::~Bench() = default;

void Bench::prepareCardBusSystem() {
  // Three cases can be set up: no enumeration key at all, the key with nothing below it, or the
  // key with one subkey per name.
  if (setup_.enumPciKey) {
    kernel_.registry().createKey(kEnumPciPath);
    // A copy, so that adding the bridge's name leaves setup_ unchanged.
    std::vector<std::string> names = setup_.enumPci;
    if (setup_.bridgeInEnumPci) {
      names.push_back(PnpName(setup_.bridge));
    }
    for (const std::string& name : names) {
      kernel_.registry().createKey(std::string(kEnumPciPath) + "\\" + name + "\\0");
    }
  }
  for (size_t card = 0; card < cardCount(); ++card) {
    PciLocation bridgeAt = card == 0 ? setup_.bridgeAt : SecondSocketBridge(setup_.bridgeAt);
    // The key given in the setup replaces the first bridge's only; a second bridge always gets the
    // name built from its ids and place.
    std::string bridgeKey = card == 0 && setup_.w9xBridgeKey
                                ? *setup_.w9xBridgeKey
                                : "Enum\\PCI\\" + PnpName(setup_.bridge) + PlaceName(bridgeAt);
    const CardBusCardConfig& c = cardBusCard(card);
    bridgeNode_[card] = win9x_.addDevNode(win9x_.rootDevNode(), bridgeKey);
    cardNode_[card] = win9x_.addDevNode(
        bridgeNode_[card],
        "Enum\\PCI\\" + PnpName({card::kVendorId, c.deviceId}) + PlaceName(c.location));
    // The adapter class's software key of the card, named by its node's "Driver" value.
    const std::optional<std::string>& driverKey =
        card == 0 ? setup_.w9xDriverKey : secondCard()->w9xDriverKey;
    if (driverKey) {
      win9x_.setDevNodeString(cardNode_[card], "Driver", *driverKey);
      win9x_.registry().ensure(std::string(kW9xAdapterClassPath) + "\\" + *driverKey);
    }
  }
}

void Bench::preparePc16System() {
  // Windows 9x: the socket controller's node, a node for each card below it with the window the
  // configuration manager allocated, and Socket Services over the controller's windows.
  DEVNODE controller = win9x_.addDevNode(win9x_.rootDevNode(), "Enum\\Root\\PCIC\\0000");
  std::vector<uint32_t> windows;
  for (size_t card = 0; card < cardCount(); ++card) {
    // Read from the machine's configuration, not from setup_, because the defaults for absent
    // windows were filled in there.
    const uint32_t window = card == 0 ? machine_.config().pc16.windowBase
                                      : machine_.config().secondCard->pc16.windowBase;
    cardNode_[card] = win9x_.addDevNode(
        controller, "Enum\\PCMCIA\\PELLIX-ATA_CARD-5A3C\\" + std::to_string(card + 1));
    // With w9xWindowAllocated off the node gets an empty allocation, yet the window still goes
    // into the list below, so Socket Services reports it while the configuration manager does not.
    if (window != 0 && setup_.w9xWindowAllocated) {
      win9x_.setAllocatedMemory(cardNode_[card], {{window, card::kWindowBytes}});
    } else {
      win9x_.setAllocatedMemory(cardNode_[card], {});
    }
    if (window != 0) {
      windows.push_back(window);
    }
  }
  if (setup_.socketAdapters) {
    for (const w9x::SocketAdapter& adapter : *setup_.socketAdapters) {
      win9x_.addSocketAdapter(adapter);
    }
  } else {
    constexpr UCHAR kDefaultSpeed = 0x02;
    // The default adapter lists this window first, without SS_WINDOW_ENABLED, and then one enabled
    // window for each card that has one.
    w9x::SocketWindow attribute{0, 0, 0xCC000, card::kWindowBytes, kDefaultSpeed};
    w9x::SocketAdapter adapter{2, {attribute}};
    for (uint32_t window : windows) {
      adapter.windows.push_back(
          w9x::SocketWindow{SS_WINDOW_ENABLED, 0, window, card::kWindowBytes, kDefaultSpeed});
    }
    win9x_.addSocketAdapter(adapter);
  }
  if (!setup_.w9xPortCopyLoops) {
    // Another form of the port driver: other code where the copy loop would be.
    std::vector<uint8_t>& code = port_.w9xRoutineCode(W9xReadRegisterBufferUchar);
    // XOR with 0xFF changes the byte whatever its value. Only the last byte of the compared length
    // differs, so a comparison that stops earlier would still take the routine for the known one.
    code[W9X_READ_COPY_OFFSET + sizeof W9X_READ_COPY_CODE - 1] ^= 0xFF;
  }
}

const CardBusCardConfig& Bench::cardBusCard(size_t card) const {
  // Any index other than 0 needs a second card in the setup; callers stay below cardCount().
  return card == 0 ? setup_.card : secondCard()->card.cardbus;
}

const Pc16CardConfig& Bench::pc16Card(size_t card) const {
  return card == 0 ? setup_.pc16 : secondCard()->card.pc16;
}

AdapterOffer Bench::offer(size_t card) const {
  AdapterOffer o;
  o.argumentString = setup_.options;
  // offer() is const, but the port driver needs the card's interrupt line as a modifiable object.
  o.interrupt = &const_cast<Machine&>(machine_).interrupt(card);
  if (build_.cardBus) {
    const CardBusCardConfig& c = cardBusCard(card);
    o.accessRanges = {AccessRange(c.registerBase, card::kRegisterBlockBytes, false),
                      AccessRange(c.windowBase, card::kWindowBytes, true)};
    o.systemIoBusNumber = c.location.bus;
    // The device takes the low five bits and the function the three above: device 4, function 1
    // gives 4 | 32 = 0x24.
    o.slotNumber = c.location.device | c.location.function << 5;
    o.busInterruptLevel = c.interruptLine;
    o.busInterruptVector = c.interruptLine;
    // Only an offer that is not a plug-and-play start carries the card's PCI location.
    if (!setup_.pnpStart) {
      o.pciFunction = c.location;
    }
  } else {
    const Pc16CardConfig& c = pc16Card(card);
    o.accessRanges = {AccessRange(c.commandBase, kPc16CommandPorts, false),
                      AccessRange(c.controlBase, kPc16ControlPorts, false)};
    o.busInterruptLevel = c.interruptLine;
    o.busInterruptVector = c.interruptLine;
  }
  o.w9xDevNode = cardNode_[card];
  return o;
}

ULONG Bench::start() {
  const size_t firstOffer = port_.offerCount();  // offers made before are not the cards
  for (size_t card = 0; card < cardCount(); ++card) {
    AdapterOffer o = offer(card);
    if (card == 0 && setup_.adjustOffer) {
      // The adjustment applies to this first offer of card 0 only; cardArrived() makes a fresh
      // offer without it.
      setup_.adjustOffer(o);
    }
    port_.offerAdapter(std::move(o));
  }
  ULONG status = port_.load(build_.driverEntry, &driverObject_, &registryPath_);
  // Each card's adapter: the first one its offer made.
  for (size_t index = port_.adapterCount(); index-- > 0;) {
    size_t offer = port_.offerOf(index);
    // The first test also keeps the subtraction from wrapping. With firstOffer 1, offers 1 and 2
    // are cards 0 and 1, and offer 0 is skipped.
    if (offer >= firstOffer && offer - firstOffer < cardCount()) {
      size_t card = offer - firstOffer;
      adapter_[card] = index;
    }
  }
  // Cards put back at a virtual time.
  std::optional<Micros> insertedAt[kMaxCards] = {
      setup_.cardInsertedAt, secondCard() ? secondCard()->insertedAt : std::nullopt};
  for (size_t card = 0; card < cardCount(); ++card) {
    if (insertedAt[card]) {
      // The card comes at its time, perhaps while a driver entry runs; the system reacts at
      // the next moment between entries.
      machine_.clock().scheduleAt(*insertedAt[card], [this, card] {
        // When the machine refuses the insertion, no adapter is started. The callback holds this,
        // so the Bench must stay at its address while the clock can still run it.
        if (machine_.insertCard(card, systemHotPlug())) {
          port_.betweenEntries([this, card] { cardArrived(card); });
        }
      });
    }
  }
  return status;
}

std::optional<size_t> Bench::adapterOf(size_t card) const {
  return card < kMaxCards ? adapter_[card] : std::nullopt;
}

bool Bench::found(size_t card) const {
  std::optional<size_t> a = adapterOf(card);
  return a && port_.findAdapterResult(*a) == SP_RETURN_FOUND;
}

bool Bench::ready(size_t card) const {
  std::optional<size_t> a = adapterOf(card);
  // found() comes first because it proves that the card has an adapter, which makes the uses of *a
  // valid.
  return found(card) && port_.initialized(*a) && !port_.removed(*a);
}

void* Bench::extension(size_t card) const {
  std::optional<size_t> a = adapterOf(card);
  return a ? port_.extension(*a) : nullptr;
}

RequestOutcome Bench::execute(ScsiRequest& request, Micros limit, size_t card) {
  RequestOutcome outcome;
  outcome.started = machine_.clock().now();
  PSCSI_REQUEST_BLOCK srb = request.srb();
  std::optional<size_t> adapter = adapterOf(card);
  if (!adapter) {
    // Without an adapter the request never reaches the port driver: it completes at once as no
    // device, with no bytes moved and equal start and end times.
    srb->SrbStatus = SRB_STATUS_NO_DEVICE;
    srb->DataTransferLength = 0;
    outcome.completed = true;
    outcome.by = CompletedBy::Removed;
    outcome.srbStatus = SRB_STATUS_NO_DEVICE;
    outcome.ended = outcome.started;
    return outcome;
  }
  SubmitOptions options;
  options.adapter = *adapter;
  // The request's own buffer starts where the port driver's settings place data buffers, so that
  // the physical addresses the machine sees do not depend on the host's allocator and the driver
  // works on the buffer itself; a buffer the caller put in its place is handed on as it is.
  options.ownPages = srb->DataBuffer != nullptr && srb->DataBuffer == request.data().data();
  if (options.ownPages) {
    // The move has to happen before submit(), which hands the buffer on.
    request.placeDataAt(port_.settings().dataMisalign);
  }
  port_.submit(srb, options);
  outcome.completed = port_.runUntilComplete(srb, limit);
  outcome.ended = machine_.clock().now();
  // The completion record has the last word: it marks the request completed and replaces the clock
  // reading with the recorded time. Without one, after the limit has passed, ended stays at the
  // current time.
  if (const Completion* c = port_.completionOf(srb)) {
    outcome.completed = true;
    outcome.by = c->by;
    outcome.srbStatus = c->srbStatus;
    outcome.scsiStatus = c->scsiStatus;
    outcome.dataTransferLength = c->dataTransferLength;
    outcome.ended = c->time;
  }
  return outcome;
}

bool Bench::systemHotPlug() const {
  // True for Windows 9x and for NT from major version 5; NT 4 gives false.
  return !build_.hostNt || kernel_.version().major >= 5;
}

bool Bench::removeCard(size_t card) {
  if (card >= cardCount() || machine_.cardRemoved(card)) {
    return false;
  }
  // Only the hardware goes; adapter_ keeps its entry, so the driver goes on running against an
  // empty socket until the adapter is removed on the next insertion.
  machine_.removeCard(card);
  return true;
}

bool Bench::insertCard(size_t card) {
  if (card >= cardCount() || !machine_.cardRemoved(card)) {
    return false;
  }
  // Between entries the system's side runs in its order: the adapter of the card that left goes
  // first (its stop reaches no card), then the card comes and gets its adapter.
  adapterGone(card);
  machine_.insertCard(card, systemHotPlug());
  cardArrived(card);
  return true;
}

void Bench::adapterGone(size_t card) {
  if (systemHotPlug() && adapter_[card]) {
    port_.removeAdapter(*adapter_[card]);
    // Clearing the entry makes a second call do nothing, and requests for this card now end as no
    // device.
    adapter_[card].reset();
  }
}

void Bench::cardArrived(size_t card) {
  if (!systemHotPlug()) {
    return;  // the card stays unconfigured; nobody starts an adapter for it
  }
  // After insertCard() this finds nothing left to do; for a card inserted at its scheduled time it
  // is the step that removes the old adapter.
  adapterGone(card);
  adapter_[card] = port_.addAdapter(offer(card));
}

uint32_t Bench::registerBase(size_t card) const {
  // The same address that offer() lists as the card's first access range.
  return build_.cardBus ? cardBusCard(card).registerBase : pc16Card(card).commandBase;
}

}  // namespace pellix::sim
