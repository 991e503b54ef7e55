// The bench: one driver build on a simulated machine with the Pellix card, the way the system
// would start it. For a CardBus build: the card function at its PCI location behind a CardBus
// bridge, other PCI functions as the setup places them, the reset-vector ROM, the Windows NT
// registry's Enum\PCI keys or the Windows 9x device-node tree of bridge and card, and the adapter
// offered as the port driver offers it (access ranges from the function's base addresses, the
// option string). For a 16-bit build: the card in 16-bit mode in socket 0 of the socket
// controller, offered with its command and control blocks. The bench installs its NT kernel and
// Windows 9x substitutes for its lifetime; with several benches alive, the one built last is the
// one the driver routines reach.
//
// A two-card machine (setup.secondCard) holds a second card of the same mode in the other socket
// (CardBus: behind the bridge's second socket, on its own bus; 16-bit: socket 1, with its own
// I/O blocks, interrupt and window), offered to the driver as a second adapter: HwFindAdapter is
// called again on a zeroed extension of its own, and each adapter has its own requests (the
// card number of execute()).
//
// Cards come and go: removeCard() pulls one out (the driver finds out by reading all ones);
// insertCard() puts it back. What the system then does depends on it: under Windows 2000 and
// Windows 9x the card's services configure the card again and Plug and Play takes the adapter
// of the card that left away (the port driver's surprise removal) and starts a new one for the
// card that came (HwFindAdapter on a new extension, HwInitialize, under Windows 2000 a new
// "Scsi Port N" key); Windows NT 4.0 configures PC Cards only at start-up, so there the card
// stays unconfigured and the old adapter keeps reading all ones.
//
// The caller attaches devices to the channel, adjusts what it needs and calls start(); then it
// hands requests to execute(), each bounded in virtual time. Afterwards the port driver's
// records, the machine and the trace tell what the driver did.
//
//   sim::Bench bench(kNtCardBus, sim::BenchSetup{.options = "dmabm"});
//   bench.attach(0, std::make_unique<sim::AtaDisk>(sim::AtaDiskConfig{}));
//   bench.start();
//   sim::ScsiRequest inquiry = sim::ScsiRequest::Inquiry(0);
//   sim::RequestOutcome outcome = bench.execute(inquiry);
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/port_driver.h"
#include "platform/w9x_services.h"
#include "sim/bench/driver_build.h"
#include "sim/port/driver_waits.h"
#include "sim/bench/scsi_request.h"
#include "sim/hw/machine.h"
#include "sim/hw/pci_function.h"
#include "sim/nt/registry_text.h"
#include "sim/nt/substitute_nt_kernel.h"
#include "sim/port/substitute_port_driver.h"
#include "sim/win9x/win9x_services.h"

namespace pellix::sim {

// A PCI function of the host identified by its vendor and device identifiers.
struct PciIds {
  uint16_t vendorId;
  uint16_t deviceId;
};

// A CardBus bridge that neither CardBus build knows by its identifiers.
inline constexpr PciIds kGenericCardBusBridge = {0x1AAA, 0x0101};

// The Plug and Play hardware name of a PCI function, as both systems write it.
std::string PnpName(PciIds ids);

// Windows 9x: the software keys of the device classes, below HKEY_LOCAL_MACHINE.
inline constexpr char kW9xAdapterClassPath[] = "System\\CurrentControlSet\\Services\\Class";
// The software key of the card's device node as the system's installation made it.
inline constexpr char kW9xDefaultDriverKey[] = "ScsiAdapter\\0000";

inline constexpr char kEnumPciPath[] = "\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\PCI";

// The operating-system version the Windows NT substitute reports.
struct NtVersion {
  ULONG major = 5;
  ULONG minor = 0;
  ULONG build = 2195;
};
inline constexpr NtVersion kWindowsNt4 = {4, 0, 1381};
inline constexpr NtVersion kWindows2000 = {5, 0, 2195};

// The second card of a two-card machine.
struct SecondCardSetup {
  SecondCardConfig card;  // CardBus function or 16-bit blocks, socket, removal time
  // 16-bit: its memory window, as BenchSetup::pc16Window (the system's default: the 4 KiB
  // after the first card's window under Windows 9x, none under Windows NT).
  std::optional<uint32_t> pc16Window;
  // Windows 9x: the "Driver" value of its device node.
  std::optional<std::string> w9xDriverKey = std::string("ScsiAdapter\\0001");
  // The card is put back at this virtual time (after its removal).
  std::optional<Micros> insertedAt;
};

struct BenchSetup {
  // ---- CardBus mode ----
  CardBusCardConfig card;  // location, identifiers, base addresses, window mirror
  PciIds bridge = kGenericCardBusBridge;
  PciLocation bridgeAt{0, 0x0A, 0};
  // Further PCI functions (the chipset device, other cards).
  std::vector<PlacedPciFunction> pciFunctions;
  ResetVector resetVector = ResetVector::PcAt;
  std::optional<std::array<uint8_t, kResetVectorBytes>> resetVectorBytes;

  std::optional<std::string> options;  // the argument string; absent: none at all
  PortDriver::Settings port;           // the flavour follows the build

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
  // Windows 9x: the "Driver" value of the card's device node, the name of its software key
  // below kW9xAdapterClassPath (made too); absent: the node has no such value.
  std::optional<std::string> w9xDriverKey = std::string(kW9xDefaultDriverKey);

  // ---- 16-bit mode ----
  // Port bases of the command and control blocks. The window base is set from `pc16Window`.
  Pc16CardConfig pc16;
  // The card's 4096-byte memory window: absent for the system's default (a window at
  // kPc16WindowBase under Windows 9x; none in a Windows NT machine, whose PC Card support maps
  // no window for the card), 0 for none, or the physical base.
  std::optional<uint32_t> pc16Window;
  // Windows 9x: the configuration manager allocated the window to the card's device node.
  bool w9xWindowAllocated = true;
  // Windows 9x: the Socket Services adapters; absent for one adapter with two windows, the
  // card's window enabled at its base (at speed 0x02) after an attribute-memory window that is
  // not enabled.
  std::optional<std::vector<w9x::SocketAdapter>> socketAdapters;
  // Windows 9x: the code of the port driver's byte register-buffer read routine holds the form
  // whose 32-bit copy loops the 16-bit build uses (false: a port driver of another form).
  bool w9xPortCopyLoops = true;
  int cardSocket = 0;  // the socket controller's socket that holds the card

  // ---- Both ----
  // The machine's own faults and wiring: an empty position read as floating or pulled down, the
  // card pulled out at a virtual time, a card interrupt line that never reaches the host.
  EmptyPosition emptyPosition = EmptyPosition::Floating;
  std::optional<Micros> cardRemovedAt;
  std::optional<Micros> cardInsertedAt;  // the card is put back at this virtual time
  bool interruptReachesHost = true;
  // A second card in the machine's other socket.
  std::optional<SecondCardSetup> secondCard;
  // Record every access and event in the machine's trace from the start (it counts accesses
  // by kind either way).
  bool trace = false;
  // The version the Windows NT substitute reports (its own default when absent).
  std::optional<NtVersion> ntVersion;
  // Last changes to the offer before the driver loads.
  std::function<void(AdapterOffer&)> adjustOffer;
  // Keys and values added to the build's registry (Windows NT or 9x) over what the bench made of
  // the machine, before the driver loads: the text form of sim/nt/registry_text.h.
  std::string registryText;
};

// Where the Windows 9x system puts the 16-bit card's memory window by default.
inline constexpr uint32_t kPc16WindowBase = 0xD0000;
// The 16-bit card's window when the setup names none: kPc16WindowBase under Windows 9x, none
// (0) under Windows NT.
uint32_t DefaultPc16Window(const DriverBuild& build);
// A second card's window when the setup names none: the 4 KiB after the first card's window
// (or after kPc16WindowBase when the first has none) under Windows 9x, none under Windows NT.
uint32_t DefaultSecondPc16Window(const DriverBuild& build, uint32_t firstWindow);

// The key under which a Windows NT build registers its Plug and Play interface:
// ControlSet001\Services\<driver>\Parameters\PnpInterface.
std::string PnpInterfaceKey(const DriverBuild& build);
// The values of that key in `registry` (none when the key does not exist).
std::vector<RegistryValue> PnpInterfaceValues(const nt::NtRegistry& registry,
                                              const DriverBuild& build);

// The machine of a CardBus build (the card behind its bridge) and of a 16-bit build (the card in
// its socket of the socket controller, with the window the build's system gives it).
MachineConfig CardBusMachineConfig(const BenchSetup& setup);
MachineConfig Pc16MachineConfig(const DriverBuild& build, const BenchSetup& setup);
// The port driver's settings of the setup, in the build's flavour.
PortDriver::Settings PortSettingsFor(const DriverBuild& build, PortDriver::Settings settings);

// What became of one request handed to the bench.
struct RequestOutcome {
  bool completed = false;  // false: still with the driver when the time limit passed
  CompletedBy by = CompletedBy::Driver;
  UCHAR srbStatus = 0;
  UCHAR scsiStatus = 0;
  ULONG dataTransferLength = 0;
  Micros started = 0;  // virtual time of the submission
  Micros ended = 0;    // of the completion, or when the bench gave up
};

class Bench {
 public:
  // Virtual time one driver entry may run before the stuck-entry handler is called: the longest
  // the driver's bounded waits allow (sim/port/driver_waits.h).
  static constexpr Micros kEntryLimit = driver_waits::kLongestEntry;
  // Virtual time one request may take by default: the longer of the port driver's retries of a
  // request that a disk busy before every transfer refuses (each retry two busy waits, then the
  // port driver's next tick) and the request's time-out with the longest entry after it (the
  // interrupt path's busy wait and the bus reset), in whole seconds.
  static constexpr Micros kRequestLimit = [] {
    constexpr PortDriver::Settings kPort{};
    constexpr Micros kBusyRetried =
        (kPort.busyRetries + 1) * (2 * driver_waits::kWaitNotBusy + kPort.tick);
    constexpr Micros kTimedOut =
        ScsiRequest::kTimeOutSeconds * 1'000'000 + driver_waits::kPastTimeOut;
    constexpr Micros kLongest = kBusyRetried > kTimedOut ? kBusyRetried : kTimedOut;
    return (kLongest + 999'999) / 1'000'000 * 1'000'000;
  }();

  Bench(const DriverBuild& build, BenchSetup setup);
  ~Bench();
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  const DriverBuild& build() const { return build_; }
  const BenchSetup& setup() const { return setup_; }
  Machine& machine() { return machine_; }
  nt::NtKernel& kernel() { return kernel_; }
  w9x::Win9xServices& win9x() { return win9x_; }
  PortDriver& port() { return port_; }
  const PortDriver& port() const { return port_; }

  // Any device model at position 0 or 1 of the first card's channel.
  template <typename Device>
  Device* attach(int position, std::unique_ptr<Device> device) {
    return attachTo(0, position, std::move(device));
  }
  // Of the channel of card 0 or 1.
  template <typename Device>
  Device* attachTo(size_t card, int position, std::unique_ptr<Device> device) {
    Device* raw = device.get();
    machine_.channel(card).attach(position, std::move(device));
    return raw;
  }
  size_t cardCount() const { return secondCard() ? 2 : 1; }

  // The card's adapter as the port driver offers it.
  AdapterOffer offer(size_t card = 0) const;
  // Offers the adapters and loads the build: DriverEntry, HwFindAdapter, HwInitialize. Returns
  // what DriverEntry returned.
  ULONG start();
  // The port driver's adapter that serves the card now (none before start(), when nothing was
  // offered for it, or after Plug and Play took it away).
  std::optional<size_t> adapterOf(size_t card) const;
  // HwFindAdapter found the card's adapter.
  bool found(size_t card = 0) const;
  // And HwInitialize answered TRUE: requests can be handed in.
  bool ready(size_t card = 0) const;
  // The adapter's device extension (null when nothing was found).
  void* extension(size_t card = 0) const;

  // Hands the request to the port driver for the card's adapter and runs the machine until it
  // is completed or `limit` microseconds of virtual time have passed. A request that did not
  // complete stays with the port driver: it must outlive the bench. With no adapter for the
  // card, the request ends at once with SRB_STATUS_NO_DEVICE.
  RequestOutcome execute(ScsiRequest& request, Micros limit = kRequestLimit, size_t card = 0);

  // Pulls the card out now (false when it is out already).
  bool removeCard(size_t card);
  // Puts a card that was pulled out back, and lets the system react as it does (see above).
  // Between driver entries only; false when the card is in.
  bool insertCard(size_t card);
  // The system configures and starts PC Cards put in while it runs (Windows 9x, Windows 2000).
  bool systemHotPlug() const;

  // Called, with the entry's name ("HwInterrupt" ...) and what it is doing ("still running after
  // ..."), when one driver entry is still running `limit` microseconds of virtual time after it
  // began, or polls registers on and on without a stall: a driver wait that never ends. Runs
  // inside the entry; if it returns, the entry goes on. Without a handler nothing is watched.
  using StuckEntryHandler = PortDriver::EntryWatch;
  void onStuckEntry(StuckEntryHandler handler, Micros limit = kEntryLimit) {
    port_.watchEntries(limit, std::move(handler));
  }

  // The card's register block: the CardBus function's I/O base, or the 16-bit command block.
  uint32_t registerBase(size_t card = 0) const;
  DEVNODE cardNode(size_t card = 0) const { return cardNode_[card]; }
  DEVNODE bridgeNode(size_t card = 0) const { return bridgeNode_[card]; }
  // The line of the setup's registry text that did not read, and why (absent when it all did;
  // the lines before it are in the registry).
  const std::optional<RegistryTextError>& registryTextError() const { return registryError_; }

 private:
  const SecondCardSetup* secondCard() const {
    return setup_.secondCard ? &*setup_.secondCard : nullptr;
  }
  const CardBusCardConfig& cardBusCard(size_t card) const;
  const Pc16CardConfig& pc16Card(size_t card) const;
  void prepareCardBusSystem();
  void preparePc16System();
  // The system's side of a card put back (when the system does that): Plug and Play takes the
  // adapter of the card that left away and starts one for the card that came.
  void adapterGone(size_t card);
  void cardArrived(size_t card);

  // Declared first: the machine is built from them.
  const DriverBuild& build_;
  BenchSetup setup_;

  // The port driver works on the machine; the substitutes stand beside it.
  Machine machine_;
  nt::NtKernel kernel_;
  w9x::Win9xServices win9x_;
  PortDriver port_;
  nt::NtKernel::Scope kernelInstalled_{kernel_};
  w9x::Win9xServices::Scope win9xInstalled_{win9x_};
  DEVNODE cardNode_[kMaxCards] = {};
  std::optional<RegistryTextError> registryError_;
  DEVNODE bridgeNode_[kMaxCards] = {};
  std::optional<size_t> adapter_[kMaxCards];
  int driverObject_ = 0;
  int registryPath_ = 0;
};

}  // namespace pellix::sim
