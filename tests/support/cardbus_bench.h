// A simulated machine with the Pellix card in CardBus mode, ready to start a CardBus build of the
// driver through the substitute port driver: the card function at its PCI location behind a
// CardBus bridge, other PCI functions as the test places them, the reset-vector ROM, the Windows
// NT registry's Enum\PCI keys or the Windows 9x device-node tree of bridge and card, and the
// adapter offered as the port driver would offer it (access ranges from the function's base
// addresses, the option string). The test attaches devices to the channel, adjusts what it needs
// and calls start(); afterwards the port driver's records, the machine and the trace tell what the
// driver did. The bench installs its NT kernel and Windows 9x substitutes for its lifetime; with
// several benches alive, the one built last is the one the driver routines reach.
//
//   CardBusBench bench(kNtCardBus, CardBusSetupWith([](CardBusSetup& s) { s.options = "dmabm"; }));
//   bench.attachDisk(0);
//   bench.start();
//   EXPECT_EQ(bench.port.findAdapterResult(0), SP_RETURN_FOUND);
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/port_driver.h"
#include "sim/hw/ata_disk.h"
#include "sim/hw/card_registers.h"
#include "sim/hw/machine.h"
#include "sim/hw/pci_function.h"
#include "sim/nt/nt_kernel.h"
#include "sim/port/port_driver.h"
#include "sim/win9x/win9x_services.h"
#include "tests/support/builds.h"

namespace pellix::test_support {

// A PCI function of the host identified by its vendor and device identifiers.
struct PciIds {
  uint16_t vendorId;
  uint16_t deviceId;
};

// CardBus bridges: recognised by both CardBus builds, by the Windows NT build only, by neither.
inline constexpr PciIds kBridgeKnownToBoth = {0x1180, 0x0478};
inline constexpr PciIds kBridgeKnownToNt = {0x1217, 0x6872};
inline constexpr PciIds kBridgeUnknown = {0x1AAA, 0x0101};
// The chipset device that the Windows 9x build asks the PCI BIOS for on a PC-98.
inline constexpr PciIds kPc98Chipset = {0x8086, 0x1235};

// The Plug and Play hardware name of a PCI function, as both systems write it.
inline std::string PnpName(PciIds ids) {
  char text[64];
  std::snprintf(text, sizeof text, "VEN_%04X&DEV_%04X&SUBSYS_00000000&REV_00", ids.vendorId,
                ids.deviceId);
  return text;
}

inline constexpr char kEnumPciPath[] = "\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\PCI";

struct CardBusSetup {
  sim::CardBusCardConfig card;  // location, identifiers, base addresses, window mirror
  PciIds bridge = kBridgeUnknown;
  sim::PciLocation bridgeAt{0, 0x0A, 0};
  // Further PCI functions (the chipset device, other cards).
  std::vector<sim::PlacedPciFunction> pciFunctions;
  sim::ResetVector resetVector = sim::ResetVector::PcAt;
  std::optional<std::array<uint8_t, sim::kResetVectorBytes>> resetVectorBytes;
  std::optional<std::string> options;  // the argument string; absent: none at all
  sim::PortDriver::Settings port;      // the flavour follows the build

  // Windows NT: Enum\PCI holds the bridge's name (unless `bridgeInEnumPci` is false) and these
  // names; without `enumPciKey` the key does not exist at all.
  bool enumPciKey = true;
  bool bridgeInEnumPci = true;
  std::vector<std::string> enumPci;
  // Windows NT: the adapter reaches HwFindAdapter through Plug and Play, without the port
  // driver matching the registration's identifiers (as for a variant of the controller).
  bool pnpStart = false;

  // Windows 9x: the hardware key of the bridge's device node (default: from `bridge`).
  std::optional<std::string> w9xBridgeKey;

  // Last changes to the offer before the driver loads.
  std::function<void(sim::AdapterOffer&)> adjustOffer;
};

// A setup changed from the defaults by `change`.
inline CardBusSetup CardBusSetupWith(const std::function<void(CardBusSetup&)>& change) {
  CardBusSetup setup;
  change(setup);
  return setup;
}

inline sim::MachineConfig CardBusMachineConfig(const CardBusSetup& setup) {
  sim::MachineConfig config;
  config.mode = sim::CardMode::CardBus;
  config.cardbus = setup.card;
  config.pciFunctions.push_back(
      {setup.bridgeAt, sim::CardBusBridgeConfig(setup.bridge.vendorId, setup.bridge.deviceId)});
  for (const sim::PlacedPciFunction& f : setup.pciFunctions) {
    config.pciFunctions.push_back(f);
  }
  config.resetVector = setup.resetVector;
  config.resetVectorBytes = setup.resetVectorBytes;
  return config;
}

inline sim::PortDriver::Settings PortSettings(const Build& build, sim::PortDriver::Settings s) {
  s.flavour = build.flavour();
  return s;
}

inline ACCESS_RANGE AccessRange(uint32_t start, ULONG length, bool inMemory) {
  ACCESS_RANGE r = {};
  r.RangeStart.QuadPart = start;
  r.RangeLength = length;
  r.RangeInMemory = inMemory ? TRUE : FALSE;
  return r;
}

class CardBusBench {
  // Declared first: the machine is built from them.
  const Build& build_;
  CardBusSetup setup_;

 public:
  CardBusBench(const Build& build, CardBusSetup setup)
      : build_(build),
        setup_(std::move(setup)),
        machine(CardBusMachineConfig(setup_)),
        port({machine.clock(), machine.trace(), machine.io(), machine.memory(), machine.pci(),
              machine.interrupt()},
             PortSettings(build, setup_.port)) {
    machine.trace().enable();
    win9x.attachPciBus(&machine.pci());
    win9x.attachMemory(&machine.memory());
    prepareSystem();
  }
  CardBusBench(const CardBusBench&) = delete;
  CardBusBench& operator=(const CardBusBench&) = delete;

  // A small ATA disk (1 MiB in memory unless the configuration says otherwise) at position 0
  // or 1 of the card's channel.
  static sim::AtaDiskConfig SmallDisk() {
    sim::AtaDiskConfig config;
    config.cylinders = 2;
    config.heads = 16;
    config.sectorsPerTrack = 64;
    return config;
  }
  sim::AtaDisk* attachDisk(int position, sim::AtaDiskConfig config = SmallDisk()) {
    return attach(position, std::make_unique<sim::AtaDisk>(config));
  }
  // Any device model at position 0 or 1.
  template <typename Device>
  Device* attach(int position, std::unique_ptr<Device> device) {
    Device* raw = device.get();
    machine.channel().attach(position, std::move(device));
    return raw;
  }

  // The adapter as the port driver offers it.
  sim::AdapterOffer offer() const {
    sim::AdapterOffer o;
    o.accessRanges = {AccessRange(setup_.card.registerBase, sim::card::kRegisterBlockBytes, false),
                      AccessRange(setup_.card.windowBase, sim::card::kWindowBytes, true)};
    o.argumentString = setup_.options;
    o.systemIoBusNumber = setup_.card.location.bus;
    o.slotNumber = setup_.card.location.device | setup_.card.location.function << 5;
    o.busInterruptLevel = setup_.card.interruptLine;
    o.busInterruptVector = setup_.card.interruptLine;
    if (!setup_.pnpStart) {
      o.pciFunction = setup_.card.location;
    }
    o.w9xDevNode = cardNode_;
    return o;
  }

  // Offers the adapter and loads the build: DriverEntry, HwFindAdapter, HwInitialize. Returns
  // what DriverEntry returned.
  ULONG start() {
    sim::AdapterOffer o = offer();
    if (setup_.adjustOffer) {
      setup_.adjustOffer(o);
    }
    port.offerAdapter(std::move(o));
    if (build_.resetPnpRequest != nullptr) {
      build_.resetPnpRequest();
    }
    return port.load(build_.driverEntry, &driverObject_, &registryPath_);
  }

  bool found() const {
    return port.adapterCount() == 1 && port.findAdapterResult(0) == SP_RETURN_FOUND;
  }

  template <typename Extension>
  Extension& extension() {
    return *static_cast<Extension*>(port.extension(0));
  }

  sim::CardBusCard& card() { return *machine.cardbus(); }
  uint32_t registerBase() const { return setup_.card.registerBase; }
  const CardBusSetup& setup() const { return setup_; }
  DEVNODE cardNode() const { return cardNode_; }
  DEVNODE bridgeNode() const { return bridgeNode_; }

  // The trace entries of HwFindAdapter: from the registration to the port driver's note of
  // its result.
  std::vector<sim::TraceEntry> findAdapterTrace() {
    std::vector<sim::TraceEntry> out;
    bool inside = false;
    for (const sim::TraceEntry& e : machine.trace().entries()) {
      if (e.kind == sim::TraceKind::Event) {
        if (e.text.rfind("port driver: ScsiPortInitialize", 0) == 0) {
          inside = true;
          continue;
        }
        if (e.text.rfind("port driver: adapter 0 HwFindAdapter", 0) == 0) {
          break;
        }
      }
      if (inside) {
        out.push_back(e);
      }
    }
    return out;
  }
  // Values HwFindAdapter wrote to a register of the card's block (single accesses).
  std::vector<uint32_t> findAdapterWrites(uint32_t offset) {
    return findAdapterValues(sim::TraceKind::IoWrite, registerBase() + offset);
  }
  std::vector<uint32_t> findAdapterValues(sim::TraceKind kind, uint32_t address) {
    std::vector<uint32_t> out;
    for (const sim::TraceEntry& e : findAdapterTrace()) {
      if (e.kind == kind && e.address == address && !e.block) {
        out.push_back(e.value);
      }
    }
    return out;
  }
  // Configuration-space writes of HwFindAdapter to one function (any offset).
  std::vector<sim::TraceEntry> findAdapterConfigWrites(sim::PciLocation at) {
    std::vector<sim::TraceEntry> out;
    for (const sim::TraceEntry& e : findAdapterTrace()) {
      if (e.kind == sim::TraceKind::PciWrite &&
          (e.address & ~0xFFu) == sim::PciBus::configAddress(at, 0)) {
        out.push_back(e);
      }
    }
    return out;
  }
  // Virtual time HwFindAdapter took.
  sim::Micros findAdapterMicros() {
    std::vector<sim::TraceEntry> t = findAdapterTraceWithEnds();
    return t.empty() ? 0 : t.back().time - t.front().time;
  }

  sim::Machine machine;
  sim::nt::NtKernel kernel;
  sim::w9x::Win9xServices win9x;
  sim::PortDriver port;

 private:
  // The substitute systems are installed for the bench's lifetime.
  sim::nt::NtKernel::Scope kernelInstalled_{kernel};
  sim::w9x::Win9xServices::Scope win9xInstalled_{win9x};

  std::vector<sim::TraceEntry> findAdapterTraceWithEnds() {
    std::vector<sim::TraceEntry> out;
    for (const sim::TraceEntry& e : machine.trace().entries()) {
      if (e.kind != sim::TraceKind::Event) {
        continue;
      }
      if (e.text.rfind("port driver: ScsiPortInitialize", 0) == 0 ||
          e.text.rfind("port driver: adapter 0 HwFindAdapter", 0) == 0) {
        out.push_back(e);
      }
    }
    return out;
  }

  void prepareSystem() {
    if (setup_.enumPciKey) {
      kernel.registry().createKey(kEnumPciPath);
      std::vector<std::string> names = setup_.enumPci;
      if (setup_.bridgeInEnumPci) {
        names.push_back(PnpName(setup_.bridge));
      }
      for (const std::string& name : names) {
        kernel.registry().createKey(std::string(kEnumPciPath) + "\\" + name + "\\0");
      }
    }
    char place[64];
    std::snprintf(place, sizeof place, "\\BUS_%02X&DEV_%02X&FUNC_%02X", setup_.bridgeAt.bus,
                  setup_.bridgeAt.device, setup_.bridgeAt.function);
    std::string bridgeKey =
        setup_.w9xBridgeKey.value_or("Enum\\PCI\\" + PnpName(setup_.bridge) + place);
    bridgeNode_ = win9x.addDevNode(win9x.rootDevNode(), bridgeKey);
    std::snprintf(place, sizeof place, "\\BUS_%02X&DEV_%02X&FUNC_%02X", setup_.card.location.bus,
                  setup_.card.location.device, setup_.card.location.function);
    cardNode_ = win9x.addDevNode(
        bridgeNode_, "Enum\\PCI\\" + PnpName({sim::card::kVendorId, setup_.card.deviceId}) + place);
  }

  DEVNODE cardNode_ = 0;
  DEVNODE bridgeNode_ = 0;
  int driverObject_ = 0;
  int registryPath_ = 0;
};

}  // namespace pellix::test_support
