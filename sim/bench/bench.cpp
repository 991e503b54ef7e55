#include "sim/bench/bench.h"

#include <cstdio>

#include "sim/hw/card_registers.h"

namespace pellix::sim {
namespace {

std::string PlaceName(PciLocation at) {
  char place[64];
  std::snprintf(place, sizeof place, "\\BUS_%02X&DEV_%02X&FUNC_%02X", at.bus, at.device,
                at.function);
  return place;
}

// Ports of the 16-bit card's blocks.
constexpr ULONG kPc16CommandPorts = 8;
constexpr ULONG kPc16ControlPorts = 2;

}  // namespace

MachineConfig CardBusMachineConfig(const BenchSetup& setup) {
  MachineConfig config;
  config.mode = CardMode::CardBus;
  config.cardbus = setup.card;
  config.pciFunctions.push_back(
      {setup.bridgeAt, CardBusBridgeConfig(setup.bridge.vendorId, setup.bridge.deviceId)});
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
  config.pc16.windowBase = setup.pc16Window.value_or(DefaultPc16Window(build));
  config.socketController = true;  // the card's socket set up by the host's card services
  config.cardSocket = setup.cardSocket;
  // The timing the host's card services leave for the card's socket: a slow, long command.
  config.socket.sockets[setup.cardSocket & 1].timing = {0x01, 0x0A, 0x01, 0x01, 0x0A, 0x01};
  config.pciFunctions = setup.pciFunctions;
  config.resetVector = setup.resetVector;
  config.resetVectorBytes = setup.resetVectorBytes;
  config.emptyPosition = setup.emptyPosition;
  config.cardRemovedAt = setup.cardRemovedAt;
  config.interruptReachesHost = setup.interruptReachesHost;
  return config;
}

uint32_t DefaultPc16Window(const DriverBuild& build) {
  return build.hostNt ? 0 : kPc16WindowBase;
}

PortDriver::Settings PortSettingsFor(const DriverBuild& build, PortDriver::Settings settings) {
  settings.flavour = build.flavour();
  return settings;
}

std::string PnpName(PciIds ids) {
  char text[64];
  std::snprintf(text, sizeof text, "VEN_%04X&DEV_%04X&SUBSYS_00000000&REV_00", ids.vendorId,
                ids.deviceId);
  return text;
}

std::string PnpInterfaceKey(const DriverBuild& build) {
  return std::string("\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services\\") + build.driverName +
         "\\Parameters\\PnpInterface";
}

std::vector<RegistryValue> PnpInterfaceValues(const nt::NtRegistry& registry,
                                              const DriverBuild& build) {
  std::shared_ptr<RegistryKey> key = registry.key(PnpInterfaceKey(build));
  return key != nullptr ? key->values() : std::vector<RegistryValue>{};
}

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
}

Bench::~Bench() = default;

void Bench::prepareCardBusSystem() {
  if (setup_.enumPciKey) {
    kernel_.registry().createKey(kEnumPciPath);
    std::vector<std::string> names = setup_.enumPci;
    if (setup_.bridgeInEnumPci) {
      names.push_back(PnpName(setup_.bridge));
    }
    for (const std::string& name : names) {
      kernel_.registry().createKey(std::string(kEnumPciPath) + "\\" + name + "\\0");
    }
  }
  std::string bridgeKey = setup_.w9xBridgeKey.value_or("Enum\\PCI\\" + PnpName(setup_.bridge) +
                                                       PlaceName(setup_.bridgeAt));
  bridgeNode_ = win9x_.addDevNode(win9x_.rootDevNode(), bridgeKey);
  cardNode_ = win9x_.addDevNode(bridgeNode_, "Enum\\PCI\\" +
                                                 PnpName({card::kVendorId, setup_.card.deviceId}) +
                                                 PlaceName(setup_.card.location));
  // The adapter class's software key of the card, named by its node's "Driver" value.
  if (setup_.w9xDriverKey) {
    win9x_.setDevNodeString(cardNode_, "Driver", *setup_.w9xDriverKey);
    win9x_.registry().ensure(std::string(kW9xAdapterClassPath) + "\\" + *setup_.w9xDriverKey);
  }
}

void Bench::preparePc16System() {
  // Windows 9x: the socket controller's node, the card's node below it with the window the
  // configuration manager allocated, and Socket Services over the controller's windows.
  const uint32_t window = machine_.config().pc16.windowBase;
  DEVNODE controller = win9x_.addDevNode(win9x_.rootDevNode(), "Enum\\Root\\PCIC\\0000");
  cardNode_ = win9x_.addDevNode(controller, "Enum\\PCMCIA\\PELLIX-ATA_CARD-5A3C\\1");
  if (window != 0 && setup_.w9xWindowAllocated) {
    win9x_.setAllocatedMemory(cardNode_, {{window, card::kWindowBytes}});
  } else {
    win9x_.setAllocatedMemory(cardNode_, {});
  }
  if (setup_.socketAdapters) {
    for (const w9x::SocketAdapter& adapter : *setup_.socketAdapters) {
      win9x_.addSocketAdapter(adapter);
    }
  } else {
    constexpr UCHAR kDefaultSpeed = 0x02;
    w9x::SocketWindow attribute{0, 0, 0xCC000, card::kWindowBytes, kDefaultSpeed};
    w9x::SocketWindow common{SS_WINDOW_ENABLED, 0, window, card::kWindowBytes, kDefaultSpeed};
    w9x::SocketAdapter adapter{2, {attribute}};
    if (window != 0) {
      adapter.windows.push_back(common);
    }
    win9x_.addSocketAdapter(adapter);
  }
  if (!setup_.w9xPortCopyLoops) {
    // Another form of the port driver: other code where the copy loop would be.
    std::vector<uint8_t>& code = port_.w9xRoutineCode(W9xReadRegisterBufferUchar);
    code[W9X_READ_COPY_OFFSET + sizeof W9X_READ_COPY_CODE - 1] ^= 0xFF;
  }
}

AdapterOffer Bench::offer() const {
  AdapterOffer o;
  o.argumentString = setup_.options;
  if (build_.cardBus) {
    o.accessRanges = {AccessRange(setup_.card.registerBase, card::kRegisterBlockBytes, false),
                      AccessRange(setup_.card.windowBase, card::kWindowBytes, true)};
    o.systemIoBusNumber = setup_.card.location.bus;
    o.slotNumber = setup_.card.location.device | setup_.card.location.function << 5;
    o.busInterruptLevel = setup_.card.interruptLine;
    o.busInterruptVector = setup_.card.interruptLine;
    if (!setup_.pnpStart) {
      o.pciFunction = setup_.card.location;
    }
    o.w9xDevNode = cardNode_;
  } else {
    o.accessRanges = {AccessRange(setup_.pc16.commandBase, kPc16CommandPorts, false),
                      AccessRange(setup_.pc16.controlBase, kPc16ControlPorts, false)};
    o.w9xDevNode = cardNode_;
  }
  return o;
}

Clock::EventId Bench::watchEntries(const char* phase, Micros limit) {
  if (!stuckEntry_) {
    return 0;
  }
  // Between entries the time limit of the caller holds; only an entry running then is stuck.
  return machine_.clock().scheduleIn(limit, [this, phase, limit] {
    if (PortDriver::installed() == &port_) {
      stuckEntry_(phase, limit);
    }
  });
}

ULONG Bench::start(Micros limit) {
  AdapterOffer o = offer();
  if (setup_.adjustOffer) {
    setup_.adjustOffer(o);
  }
  port_.offerAdapter(std::move(o));
  Clock::EventId watch = watchEntries("start-up", limit);
  ULONG status = port_.load(build_.driverEntry, &driverObject_, &registryPath_);
  machine_.clock().cancel(watch);
  return status;
}

bool Bench::found() const {
  return port_.adapterCount() == 1 && port_.findAdapterResult(0) == SP_RETURN_FOUND;
}

bool Bench::ready() const {
  return found() && port_.initialized(0);
}

void* Bench::extension() const {
  return port_.adapterCount() == 0 ? nullptr : port_.extension(0);
}

RequestOutcome Bench::execute(ScsiRequest& request, Micros limit) {
  RequestOutcome outcome;
  outcome.started = machine_.clock().now();
  PSCSI_REQUEST_BLOCK srb = request.srb();
  port_.submit(srb);
  Clock::EventId watch = watchEntries("request", limit);
  outcome.completed = port_.runUntilComplete(srb, limit);
  machine_.clock().cancel(watch);
  outcome.ended = machine_.clock().now();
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

uint32_t Bench::registerBase() const {
  return build_.cardBus ? setup_.card.registerBase : setup_.pc16.commandBase;
}

}  // namespace pellix::sim
