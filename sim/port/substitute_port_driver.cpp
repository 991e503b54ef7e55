// The port driver's life cycle: loading the miniport, the start-up sequence of each adapter,
// the service loop between driver entries and the interrupt connection.
#include "sim/port/substitute_port_driver.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/hw/address_token.h"
#include "sim/nt/substitute_nt_kernel.h"
#include "sim/nt/nt_registry.h"
#include "sim/port/port_adapter.h"

namespace pellix::sim {

namespace {

// Parses the hexadecimal text of a PCI identifier ("1145"); false on anything else.
bool ParseHexId(const std::string& text, uint16_t* value) {
  // Four digits at most keep the result within 16 bits, so the cast at the end loses nothing. On
  // failure *value is left untouched.
  if (text.empty() || text.size() > 4) {
    return false;
  }
  uint32_t v = 0;
  for (char c : text) {
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    // Shifts the digits read so far one place left and adds the new one: "1145" gives 0x1, 0x11,
    // 0x114 and then 0x1145.
    v = v * 16 + digit;
  }
  *value = static_cast<uint16_t>(v);
  return true;
}

}  // namespace

// The text is built in a fixed buffer, and vsnprintf cuts it off at 255 characters plus the
// terminator. Longer messages are shortened without an error.
std::string Format(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// ---- Construction -----------------------------------------------------------------------------

PortDriver::PortDriver(PortMachine machine, Settings settings)
    : machine_(machine), settings_(settings), pages_(machine.memory) {
  // The form of the byte register-buffer routines whose 32-bit copy loops the Windows 9x
  // 16-bit build calls into.
  w9xReadCode_.assign(64, 0x90);
  std::memcpy(w9xReadCode_.data() + W9X_READ_COPY_OFFSET, W9X_READ_COPY_CODE,
              sizeof W9X_READ_COPY_CODE);
  w9xWriteCode_.assign(64, 0x90);
}

// The clock belongs to the machine and is held here by reference, so timer and time-out events
// would stay scheduled after the adapters they were armed for are gone. The wake-up event of a
// masked interrupt captures nothing and needs no cancelling.
PortDriver::~PortDriver() {
  for (auto& adapter : adapters_) {
    if (adapter->timer.event) {
      machine_.clock.cancel(*adapter->timer.event);
    }
    for (auto& [srb, held] : adapter->held) {
      if (held->timeOutEvent) {
        machine_.clock.cancel(*held->timeOutEvent);
      }
    }
  }
}

// Any routine other than W9xReadRegisterBufferUchar selects the write code. The caller gets the
// vector itself and can replace its bytes.
std::vector<uint8_t>& PortDriver::w9xRoutineCode(W9X_PORT_ROUTINE routine) {
  return routine == W9xReadRegisterBufferUchar ? w9xReadCode_ : w9xWriteCode_;
}

void PortDriver::fault(std::string what) {
  // The trace line is built first because the next statement moves the text away.
  machine_.trace.event("port driver: fault: " + what);
  faults_.push_back(std::move(what));
}

// Maps the extension pointer a port routine received back to its adapter by exact address. An
// unknown pointer is recorded as a fault under the routine's name and yields null, which the
// caller has to check.
PortDriver::Adapter* PortDriver::adapterOf(PVOID extension, const char* routine) {
  auto it = byExtension_.find(extension);
  if (it == byExtension_.end()) {
    fault(Format("%s with a device extension the port driver did not allocate", routine));
    return nullptr;
  }
  return it->second;
}

// ---- Loading and start-up ---------------------------------------------------------------------

ULONG PortDriver::load(DriverEntryRoutine entryPoint, PVOID driverObject, PVOID registryPath) {
  // Makes this instance the installed one while the entry point runs, so that the driver's
  // ScsiPortInitialize call reaches initialize() here. The adapters are therefore started inside
  // this call, before DriverEntry returns.
  Scope scope(*this);
  machine_.trace.event("port driver: DriverEntry");
  ULONG status = entryPoint(driverObject, registryPath);
  machine_.trace.event(Format("port driver: DriverEntry returned 0x%08X", status));
  return status;
}

// Copies the registration record, starts the driver on the unclaimed offers and reports success
// when HwInitialize answered TRUE for at least one adapter made by this call. Records refused for
// their size or a missing entry are still kept in registrations_ with their status, while a null
// record leaves no registration at all.
ULONG PortDriver::initialize(PVOID argument1, PVOID argument2, PHW_INITIALIZATION_DATA data,
                             PVOID hwContext) {
  if (data == nullptr) {
    fault("ScsiPortInitialize without a registration record");
    return kPortStatusInvalidParameter;
  }
  Registration r;
  r.argument1 = argument1;
  r.argument2 = argument2;
  r.hwContext = hwContext;
  r.size = data->HwInitializationDataSize;
  machine_.trace.event(Format("port driver: ScsiPortInitialize size %u interface %d", r.size,
                              static_cast<int>(data->AdapterInterfaceType)));
  // The record is read by its size field: the host's layout is wider than the 32-bit one.
  if (r.size < HW_INITIALIZATION_DATA_SIZE_BASE) {
    // Nothing beyond the size field has been copied at this point. addAdapter passes over such a
    // record by its status and its null hwFindAdapter.
    r.status = kPortStatusRevisionMismatch;
    registrations_.push_back(r);
    return r.status;
  }
  r.interfaceType = data->AdapterInterfaceType;
  r.hwInitialize = data->HwInitialize;
  r.hwStartIo = data->HwStartIo;
  r.hwInterrupt = data->HwInterrupt;
  r.hwFindAdapter = data->HwFindAdapter;
  r.hwResetBus = data->HwResetBus;
  r.hwDmaStarted = data->HwDmaStarted;
  r.hwAdapterState = data->HwAdapterState;
  // A shorter record ends before this field, so reading it would run past what the driver
  // supplied. The null default then makes hasAdapterControl() false.
  if (r.size >= HW_INITIALIZATION_DATA_SIZE_ADAPTER_CONTROL) {
    r.hwAdapterControl = data->HwAdapterControl;
  }
  r.deviceExtensionSize = data->DeviceExtensionSize;
  r.specificLuExtensionSize = data->SpecificLuExtensionSize;
  r.srbExtensionSize = data->SrbExtensionSize;
  r.numberOfAccessRanges = data->NumberOfAccessRanges;
  r.mapBuffers = data->MapBuffers;
  r.needPhysicalAddresses = data->NeedPhysicalAddresses;
  r.taggedQueuing = data->TaggedQueuing;
  r.autoRequestSense = data->AutoRequestSense;
  r.multipleRequestPerLu = data->MultipleRequestPerLu;
  r.receiveEvent = data->ReceiveEvent;
  // The identifiers are counted bytes without a promised terminator, so the length decides how
  // much is copied. An empty string later means that the driver did not ask for a match.
  if (data->VendorIdLength != 0 && data->VendorId != nullptr) {
    r.vendorId.assign(static_cast<const char*>(data->VendorId), data->VendorIdLength);
  }
  if (data->DeviceIdLength != 0 && data->DeviceId != nullptr) {
    r.deviceId.assign(static_cast<const char*>(data->DeviceId), data->DeviceIdLength);
  }
  // HwInterrupt is not among the required entries; without it connectInterrupt leaves the adapter
  // unconnected.
  if (r.hwInitialize == nullptr || r.hwStartIo == nullptr || r.hwFindAdapter == nullptr ||
      r.hwResetBus == nullptr) {
    fault("ScsiPortInitialize with a required entry missing");
    r.status = kPortStatusInvalidParameter;
    registrations_.push_back(r);
    return r.status;
  }
  registrations_.push_back(r);
  // Adapters are appended and a removal just marks them, so the indexes from here to the end
  // belong to this call.
  size_t before = adapters_.size();
  startAdapters(r);
  bool started = false;
  for (size_t i = before; i < adapters_.size(); ++i) {
    started = started || adapters_[i]->initialized;
  }
  // An adapter that HwFindAdapter found but HwInitialize refused does not count as started. The
  // resulting NoSuchDevice status still leaves the registration usable for addAdapter, so a driver
  // can load before its card is there.
  ULONG status = started ? kPortStatusSuccess : kPortStatusNoSuchDevice;
  registrations_.back().status = status;
  return status;
}

// Decides whether an offer may go to the driver by comparing the identifiers in the PCI
// configuration space with those in the registration. Offers without a PCI function, registrations
// without identifiers and the Windows 9x flavour pass unchecked.
bool PortDriver::offerMatchesIds(const AdapterOffer& offer, const Registration& registration) {
  if (settings_.flavour != PortFlavour::WindowsNt || !offer.pciFunction ||
      (registration.vendorId.empty() && registration.deviceId.empty())) {
    return true;
  }
  uint8_t header[4];
  if (machine_.pci.read(*offer.pciFunction, 0, header, sizeof header) != sizeof header) {
    return false;
  }
  // Configuration space is little-endian: the bytes 0x45 0x11 make vendor 0x1145. The device
  // identifier follows in bytes 2 and 3.
  uint16_t vendor = static_cast<uint16_t>(header[0] | header[1] << 8);
  uint16_t device = static_cast<uint16_t>(header[2] | header[3] << 8);
  uint16_t wanted = 0;
  // An identifier is compared when it was given, so a driver may name just the vendor. Text that
  // is not one to four hexadecimal digits matches no card.
  if (!registration.vendorId.empty() &&
      (!ParseHexId(registration.vendorId, &wanted) || wanted != vendor)) {
    return false;
  }
  if (!registration.deviceId.empty() &&
      (!ParseHexId(registration.deviceId, &wanted) || wanted != device)) {
    return false;
  }
  return true;
}

void PortDriver::startAdapters(const Registration& registration) {
  // offers_ can have grown since the last call. The new entries start unclaimed and the earlier
  // claims are kept, so no adapter is handed out twice.
  offerClaimed_.resize(offers_.size(), false);
  for (size_t o = 0; o < offers_.size(); ++o) {
    if (offerClaimed_[o]) {
      continue;
    }
    if (!offerMatchesIds(offers_[o], registration)) {
      machine_.trace.event(
          Format("port driver: adapter offer %zu does not match the identifiers", o));
      // The offer stays unclaimed, so a later registration with other identifiers can still take
      // it.
      continue;
    }
    // The claim is made before the driver has looked and is not taken back when HwFindAdapter
    // finds nothing.
    offerClaimed_[o] = true;
    // A driver that found an adapter and asks to be called again is called again on the same
    // bus, on a fresh extension and without access ranges: it looks for the next one itself.
    bool again = false;
    // startAdapter appends its adapter, so adapters_.back() is the one whose HwFindAdapter has
    // just answered. The loop ends when nothing was found or the driver did not ask for more.
    for (unsigned calls = 0; startAdapter(registration, o, again) && adapters_.back()->again;
         ++calls) {
      // With a limit of 8, calls is 7 after the eighth HwFindAdapter; if that one also asks to be
      // called again, the fault is recorded and there is no ninth call. Adapters found so far are
      // kept.
      if (calls + 1 == kAgainLimit) {
        fault(Format("HwFindAdapter asked to be called again %u times in a row", kAgainLimit));
        break;
      }
      again = true;
    }
  }
}

// Builds the adapter record, runs HwFindAdapter and, if that found something, the rest of the
// start-up. True means found, even when HwInitialize then answers FALSE; that outcome is kept in
// initialized.
bool PortDriver::startAdapter(const Registration& registration, size_t offerIndex, bool again) {
  const AdapterOffer& offer = offers_[offerIndex];
  auto adapter = std::make_unique<Adapter>();
  // The reference stays valid after the unique_ptr is moved into adapters_, because the object
  // itself does not move.
  Adapter& a = *adapter;
  a.index = adapters_.size();
  a.offerIndex = offerIndex;
  a.registration = registration;
  a.offer = offer;
  a.line = offer.interrupt != nullptr ? offer.interrupt : &machine_.interrupt;

  // A zeroed device extension, 16-byte aligned; under Windows 9x inside the adapter record.
  size_t extensionSize =
      registration.deviceExtensionSize == 0 ? 1 : registration.deviceExtensionSize;
  if (settings_.flavour == PortFlavour::Windows9x) {
    // It is the extension and not the record that must lie on a 16-byte boundary, so the start is
    // displaced by what the offset lacks. If the offset were 20, the displacement would be 16 - 4
    // = 12, and 12 + 20 = 32 is a multiple of 16.
    uint8_t* start = AlignedBlock(&a.block, W9X_ADAPTER_RECORD_EXTENSION_OFFSET + extensionSize, 16,
                                  16 - W9X_ADAPTER_RECORD_EXTENSION_OFFSET % 16);
    a.record = reinterpret_cast<W9X_ADAPTER_RECORD*>(start);
    a.record->Signature = offer.w9xSignature;
    a.record->DevNode = offer.w9xDevNode;
    a.extension = start + W9X_ADAPTER_RECORD_EXTENSION_OFFSET;
  } else {
    a.extension = AlignedBlock(&a.block, extensionSize, 16, 0);
  }
  // Must come before HwFindAdapter runs: the driver passes this pointer to port routines from
  // inside that entry, and adapterOf would report it as unknown.
  byExtension_[a.extension] = &a;

  // The configuration as the port driver hands it over.
  PORT_CONFIGURATION_INFORMATION& c = a.config;
  c.Length = sizeof c;
  c.SystemIoBusNumber = offer.systemIoBusNumber;
  c.SlotNumber = offer.slotNumber;
  if (offer.pciFunction) {
    // A PCI location takes precedence over the bus and slot numbers written in the offer.
    c.SystemIoBusNumber = offer.pciFunction->bus;
    // A PCI slot number holds the device in bits 0 to 4 and the function in the three bits above:
    // device 3, function 1 gives 3 | 1 << 5 = 35.
    c.SlotNumber = offer.pciFunction->device | offer.pciFunction->function << 5;
  }
  c.AdapterInterfaceType = registration.interfaceType;
  c.BusInterruptLevel = offer.busInterruptLevel;
  c.BusInterruptVector = offer.busInterruptVector;
  c.InterruptMode =
      offer.interruptMode.value_or(registration.interfaceType == PCIBus ? LevelSensitive : Latched);
  // Marks the values the driver is expected to fill in during HwFindAdapter, so that they can be
  // told from real settings.
  c.MaximumTransferLength = SP_UNINITIALIZED_VALUE;
  c.NumberOfPhysicalBreaks = SP_UNINITIALIZED_VALUE;
  c.DmaChannel = SP_UNINITIALIZED_VALUE;
  c.DmaPort = SP_UNINITIALIZED_VALUE;
  c.AlignmentMask = offer.alignmentMask;
  c.NumberOfAccessRanges = registration.numberOfAccessRanges;
  for (UCHAR& id : c.InitiatorBusId) {
    id = SP_UNTAGGED;
  }
  c.MapBuffers = registration.mapBuffers;
  c.NeedPhysicalAddresses = registration.needPhysicalAddresses;
  c.TaggedQueuing = registration.taggedQueuing;
  c.AutoRequestSense = registration.autoRequestSense;
  c.MultipleRequestPerLu = registration.multipleRequestPerLu;
  c.ReceiveEvent = registration.receiveEvent;
  c.MaximumNumberOfTargets = offer.maximumNumberOfTargets;
  c.DeviceExtensionSize = registration.deviceExtensionSize;
  c.SpecificLuExtensionSize = registration.specificLuExtensionSize;
  c.SrbExtensionSize = registration.srbExtensionSize;

  // Access ranges: 16-byte entries, or the Windows 9x port driver's packed 13-byte ones.
  size_t count = registration.numberOfAccessRanges;
  // Sized for the wider 16-byte entries, which also covers the packed layout. Two ranges need 2 *
  // 16 + 8 = 40 bytes, and 40 / 8 + 1 allocates 6 words, or 48 bytes. Using uint64_t gives the
  // alignment, and make_unique zeroes the array.
  size_t bytes = count * sizeof(ACCESS_RANGE) + sizeof(uint64_t);
  a.rangeStorage = std::make_unique<uint64_t[]>(bytes / sizeof(uint64_t) + 1);
  auto* storage = reinterpret_cast<uint8_t*>(a.rangeStorage.get());
  // Stops at the shorter of the registration's count and the offer's list. Entries not filled stay
  // zero, as do all of them on a call again.
  for (size_t i = 0; !again && i < count && i < offer.accessRanges.size(); ++i) {
    const ACCESS_RANGE& from = offer.accessRanges[i];
    if (settings_.flavour == PortFlavour::Windows9x) {
      W9X_ACCESS_RANGE packed = {from.RangeStart, from.RangeLength, from.RangeInMemory};
      // Entries 13 bytes apart are not aligned (the second starts at byte 13), so they are copied
      // as bytes instead of assigned through a pointer.
      std::memcpy(storage + i * sizeof packed, &packed, sizeof packed);
    } else {
      std::memcpy(storage + i * sizeof from, &from, sizeof from);
    }
  }
  c.AccessRanges = reinterpret_cast<ACCESS_RANGE(*)[]>(storage);

  if (offer.argumentString) {
    // The driver gets a writable, terminated copy that the adapter owns, since it may change the
    // string in place.
    a.argument.assign(offer.argumentString->begin(), offer.argumentString->end());
    a.argument.push_back('\0');
    a.hasArgument = true;
  }

  // Added before the driver runs, so a.index is already its place in adapters_ and
  // accessRanges(a.index) works during start-up.
  adapters_.push_back(std::move(adapter));
  runFindAdapter(a);
  // The record stays in adapters_ with initialized false, so its result can be read by index while
  // service() passes over it.
  if (a.findResult != SP_RETURN_FOUND) {
    return false;
  }
  // These steps use what HwFindAdapter left behind: the access ranges for the device map and the
  // interrupt settings for the connection. The interrupt is connected before HwInitialize, but
  // nothing is delivered until service() runs with initialized set.
  writeDeviceMap(a);
  querySupportedControlTypes(a);
  connectInterrupt(a);
  a.initialized = entry("HwInitialize", [&] { return registration.hwInitialize(a.extension); });
  machine_.trace.event(Format("port driver: adapter %zu HwInitialize %s", a.index,
                              a.initialized ? "TRUE" : "FALSE"));
  // The first request may start without a NextRequest notification from the driver, provided
  // HwInitialize succeeded.
  a.readyForNext = a.initialized;
  return true;
}

// Offers one more adapter to the most recent registration whose record was accepted, whatever its
// start-up found. Returns an index as soon as HwFindAdapter was called, even if it found nothing,
// so the caller should check findAdapterResult and initialized.
std::optional<size_t> PortDriver::addAdapter(AdapterOffer offer) {
  const Registration* registration = nullptr;
  for (auto it = registrations_.rbegin(); it != registrations_.rend(); ++it) {
    if (it->hwFindAdapter != nullptr && it->status != kPortStatusRevisionMismatch &&
        it->status != kPortStatusInvalidParameter) {
      registration = &*it;
      break;
    }
  }
  // Start-up runs driver entries, which must not nest, so a call from inside an entry is refused
  // before the offer is stored.
  if (registration == nullptr || depth_ > 0) {
    return std::nullopt;
  }
  const size_t first = adapters_.size();
  machine_.trace.event("port driver: a new adapter is offered");
  offerAdapter(std::move(offer));
  // Copied because a driver entry that registers again would grow registrations_ and leave the
  // pointer dangling.
  Registration r = *registration;
  // Goes through all unclaimed offers, so one that matched no earlier registration is tried again
  // together with the new one.
  startAdapters(r);
  if (adapters_.size() == first) {
    return std::nullopt;
  }
  return first;
}

// Ends a request that the driver will not complete. The transferred length is reported as zero,
// and the entry in completedIndex_ lets the request be found by its block.
void PortDriver::endRequest(size_t index, PSCSI_REQUEST_BLOCK srb, UCHAR status, CompletedBy by) {
  srb->SrbStatus = status;
  Completion c{machine_.clock.now(), index, srb, srb->SrbStatus, srb->ScsiStatus, 0, by};
  srb->DataTransferLength = 0;
  completions_.push_back(c);
  completedIndex_[srb] = c;
}

void PortDriver::removeAdapter(size_t index) {
  Adapter& a = *adapters_.at(index);
  if (a.removed) {
    return;
  }
  machine_.trace.event(Format("port driver: adapter %zu removed", index));
  // The driver gets a chance to stop where it can. Its answer is not looked at, because the
  // adapter goes away in either case.
  if (a.initialized && !a.stopped && a.supported.SupportedTypeList[ScsiStopAdapter]) {
    adapterControl(index, ScsiStopAdapter, nullptr);
  }
  // Set before the requests are ended; from here on service() skips the adapter.
  a.removed = true;
  if (a.timer.event) {
    machine_.clock.cancel(*a.timer.event);
    a.timer.event.reset();
  }
  // Requests end in the order they were started, which firstHeld provides; the map itself is
  // ordered by block address and would make the sequence depend on the host.
  while (!a.held.empty()) {
    auto it = firstHeld(a, false);
    PSCSI_REQUEST_BLOCK srb = it->first;
    // Ownership is taken before the erase, which destroys the map entry and would free the Held
    // that releaseHeld still needs.
    std::unique_ptr<Held> held = std::move(it->second);
    a.held.erase(it);
    releaseHeld(*held);
    endRequest(index, srb, SRB_STATUS_NO_DEVICE, CompletedBy::Removed);
  }
  while (!a.queue.empty()) {
    PSCSI_REQUEST_BLOCK srb = a.queue.front().srb;
    a.queue.pop_front();
    endRequest(index, srb, SRB_STATUS_NO_DEVICE, CompletedBy::Removed);
  }
  nt::NtKernel* kernel = nt::NtKernel::installed();
  if (a.scsiPort && kernel != nullptr) {
    kernel->registry().removeKey(std::string(nt::NtRegistry::kDeviceMap) + "\\Scsi\\Scsi Port " +
                                 std::to_string(*a.scsiPort));
  }
}

bool PortDriver::removed(size_t index) const {
  return adapters_.at(index)->removed;
}

// Runs the entry with the configuration and the again flag of the adapter itself, so whatever the
// driver writes there is kept. inFindAdapter_ is set just for the length of the call.
void PortDriver::runFindAdapter(Adapter& a) {
  inFindAdapter_ = &a;
  a.findResult = entry(
      "HwFindAdapter",
      [&] {
        return a.registration.hwFindAdapter(a.extension, a.registration.hwContext, nullptr,
                                            a.hasArgument ? a.argument.data() : nullptr, &a.config,
                                            &a.again);
      },
      true);
  inFindAdapter_ = nullptr;
  machine_.trace.event(Format("port driver: adapter %zu HwFindAdapter %u", a.index, a.findResult));
}

void PortDriver::writeDeviceMap(Adapter& a) {
  nt::NtKernel* kernel = nt::NtKernel::installed();
  if (settings_.flavour != PortFlavour::WindowsNt || !settings_.writeDeviceMap ||
      kernel == nullptr) {
    return;
  }
  // Read after HwFindAdapter, so the key shows the first range as the driver left it. Without
  // ranges the address is 0.
  std::vector<ACCESS_RANGE> ranges = accessRanges(a.index);
  ULONG ioAddress = ranges.empty() ? 0 : ranges[0].RangeStart.u.LowPart;
  // A number is used up when a key is written, and removeAdapter does not give it back. An adapter
  // without a key keeps scsiPort empty, which tells removeAdapter that there is nothing to delete.
  a.scsiPort = nextScsiPort_++;
  kernel->registry().addScsiPortKey(*a.scsiPort, ioAddress);
}

void PortDriver::querySupportedControlTypes(Adapter& a) {
  // Starts with nothing supported, so a missing entry or a failed query makes stopAdapter and
  // restartAdapter refuse without calling the driver.
  a.supported = {};
  a.supported.MaxControlType = ScsiAdapterControlMax;
  if (settings_.flavour != PortFlavour::WindowsNt || !a.registration.hasAdapterControl()) {
    return;
  }
  SCSI_SUPPORTED_CONTROL_TYPE_LIST list = {};
  // Tells the driver how many entries of the list it may write.
  list.MaxControlType = ScsiAdapterControlMax;
  SCSI_ADAPTER_CONTROL_STATUS result = entry(
      "HwAdapterControl",
      [&] {
        return a.registration.hwAdapterControl(a.extension, ScsiQuerySupportedControlTypes, &list);
      },
      true);
  if (result == ScsiAdapterControlSuccess) {
    for (ULONG i = 0; i < ScsiAdapterControlMax; ++i) {
      a.supported.SupportedTypeList[i] = list.SupportedTypeList[i];
    }
  }
}

void PortDriver::connectInterrupt(Adapter& a) {
  a.mode = a.config.InterruptMode;
  // Level and vector both zero mean that the adapter has no interrupt; one of them being non-zero
  // is enough to connect.
  a.connected = a.registration.hwInterrupt != nullptr &&
                (a.config.BusInterruptLevel != 0 || a.config.BusInterruptVector != 0);
  // Edges from before the connection count as seen, so a latched adapter does not start with an
  // old pulse.
  a.seenEdges = a.line->risingEdges();
  if (a.connected) {
    machine_.trace.event(Format("port driver: adapter %zu interrupt %u connected, %s", a.index,
                                a.config.BusInterruptLevel,
                                a.mode == Latched ? "latched" : "level-sensitive"));
  }
}

// ---- Between entries --------------------------------------------------------------------------

void PortDriver::recordInterrupt(const InterruptRecord& record) {
  interrupts_.push_back(record);
  ++interruptsDelivered_;
  interruptsClaimed_ += record.claimed ? 1 : 0;
}

// Clears the histories but not the totals such as interruptsDelivered_. References and pointers
// obtained earlier from the cleared lists must not be used afterwards.
void PortDriver::forgetFinished() {
  notifications_.clear();
  completions_.clear();
  completedIndex_.clear();
  started_.clear();
  completeRequestCalls_.clear();
  interrupts_.clear();
  timeOuts_.clear();
  errorLog_.clear();
  storms_.clear();
  // The record of a timer still armed (or due, not yet fired) stays: firing it fills it in.
  std::vector<TimerRecord> armed;
  for (auto& adapter : adapters_) {
    Timer& t = adapter->timer;
    if (t.event || t.due) {
      armed.push_back(timers_[t.record]);
      // A timer finds its record by index, so the index follows the record to its new place: armed
      // records at 2 and 4 become 0 and 1.
      t.record = armed.size() - 1;
    }
  }
  timers_ = std::move(armed);
}

// Calls HwInterrupt at most once and returns true if it did, which makes service() go round again.
// Latched mode compares edge counts; level mode looks at the line and watches for storms.
bool PortDriver::deliverInterrupts(Adapter& a) {
  if (!a.connected) {
    return false;
  }
  InterruptLine& line = *a.line;
  if (a.mode == Latched) {
    uint64_t edges = line.risingEdges();
    if (edges == a.seenEdges) {
      return false;
    }
    // Updated before the entry, so an edge raised while HwInterrupt runs is still new on the next
    // pass. Going from 3 to 6 edges causes one call.
    a.seenEdges = edges;  // pulses since the last delivery collapse into one
    bool claimed = entry("HwInterrupt", [&] { return a.registration.hwInterrupt(a.extension); });
    recordInterrupt({machine_.clock.now(), a.index, claimed, line.level()});
    if (!claimed) {
      machine_.trace.event(
          Format("port driver: adapter %zu latched interrupt not claimed", a.index));
    }
    return true;
  }
  // A line that has dropped ends a mask early and starts both streaks afresh.
  if (!line.level()) {
    a.masked = false;
    a.unclaimedStreak = 0;
    a.heldStreak = 0;
    return false;
  }
  if (a.masked) {
    if (machine_.clock.now() < a.maskedUntil) {
      return false;
    }
    a.masked = false;  // a storm still going is found again
  }
  bool claimed = entry("HwInterrupt", [&] { return a.registration.hwInterrupt(a.extension); });
  // Sampled after the entry: a line that is down now shows that the driver dealt with the
  // interrupt, whether or not it claimed it.
  bool after = line.level();
  recordInterrupt({machine_.clock.now(), a.index, claimed, after});
  if (!after) {
    a.unclaimedStreak = 0;
    a.heldStreak = 0;
    return true;
  }
  bool storm = false;
  // The two streaks exclude each other: a claimed delivery resets the unclaimed count and the
  // other way round. With the default threshold of 8, the eighth unclaimed delivery in a row with
  // the line still up is a storm, whereas claimed ones get a far higher limit because a driver may
  // need many calls to work through its causes.
  if (!claimed) {
    a.heldStreak = 0;
    storm = ++a.unclaimedStreak >= settings_.stormThreshold;
  } else {
    a.unclaimedStreak = 0;
    storm = ++a.heldStreak >= settings_.heldLevelThreshold;
  }
  if (storm) {
    // The line stays asserted and the driver does not clear it: the machine would hang here.
    // Mask the interrupt until the line drops or the next tick, and report it.
    storms_.push_back(machine_.clock.now());
    ++stormCount_;
    a.masked = true;
    a.maskedUntil = nextTick(machine_.clock.now());
    machine_.clock.scheduleAt(a.maskedUntil, [] {});  // wakes the machine to try again
    a.unclaimedStreak = 0;
    a.heldStreak = 0;
    machine_.trace.event(Format("port driver: adapter %zu interrupt storm: level interrupt %s",
                                a.index, claimed ? "claimed but never cleared" : "not claimed"));
  }
  // Also true after a storm; the next pass finds the adapter masked and returns false, which lets
  // the loop in service() end.
  return true;
}

void PortDriver::service() {
  if (depth_ > 0) {
    return;  // never from inside a driver entry
  }
  while (!deferred_.empty()) {
    // The list is moved out first because the work may call betweenEntries and add to deferred_.
    // Such additions run in the next round of the outer loop.
    std::vector<std::function<void()>> work = std::move(deferred_);
    deferred_.clear();
    for (std::function<void()>& w : work) {
      w();
    }
  }
  bool progress = true;
  // Repeats until a whole round over the adapters did nothing, since one step can make another
  // due, such as an interrupt whose handler completes a request and lets the next one start.
  while (progress) {
    progress = false;
    for (size_t i = 0; i < adapters_.size(); ++i) {
      Adapter& a = *adapters_[i];
      if (!a.initialized || a.stopped || a.removed) {
        continue;
      }
      // The call stands left of the || so that it runs even when progress is already true; the
      // other way round, the short circuit would skip it. Interrupts come before timers and
      // time-outs, so a request that an interrupt completes now is not timed out first.
      progress = deliverInterrupts(a) || progress;
      progress = fireTimer(a) || progress;
      progress = handleTimeOut(a) || progress;
      progress = startNext(a) || progress;
    }
  }
  runWorkItems();
}

void PortDriver::runWorkItems() {
  nt::NtKernel* kernel = nt::NtKernel::installed();
  if (settings_.flavour != PortFlavour::WindowsNt || kernel == nullptr ||
      kernel->pendingWorkItems() == 0) {
    return;
  }
  // Once per pass between entries: an item that queues itself again runs on the next pass.
  Scope scope(*this);
  kernel->runWorkItems(kernel->pendingWorkItems());
}

// Queued requests of a stopped adapter count as work, although service() will not start them, so
// runUntilIdle then runs to its limit.
bool PortDriver::idle() const {
  for (const auto& a : adapters_) {
    if (!a->queue.empty() || !a->held.empty() || a->timer.event) {
      return false;
    }
  }
  return true;
}

bool PortDriver::runUntil(const std::function<bool()>& done, Micros limit) {
  // The limit is relative to now: from 2,000,000 with a limit of 5,000,000 the deadline is
  // 7,000,000. An event exactly at the deadline still runs, a later one does not.
  const Micros deadline = machine_.clock.now() + limit;
  for (;;) {
    // Servicing comes before the test, so work that is already due is done even with a limit of 0.
    service();
    if (done()) {
      return true;
    }
    std::optional<Micros> next = machine_.clock.nextEventTime();
    if (!next || *next > deadline) {
      // Time moves on to the deadline even without an event there, and a last service() handles
      // what has become due before the final answer.
      machine_.clock.advanceTo(deadline);
      service();
      return done();
    }
    machine_.clock.runNextEvent();
  }
}

bool PortDriver::runUntilComplete(PSCSI_REQUEST_BLOCK srb, Micros limit) {
  return runUntil([&] { return completed(srb); }, limit);
}

bool PortDriver::runUntilIdle(Micros limit) {
  return runUntil([&] { return idle(); }, limit);
}

void PortDriver::watchEntries(Micros limit, EntryWatch watch) {
  entryLimit_ = limit;
  entryWatch_ = std::move(watch);
}

void PortDriver::runFor(Micros duration) {
  // The condition never holds, so the full duration passes; the false result carries no
  // information here.
  runUntil([] { return false; }, duration);
}

// ---- Plug and Play and power entries ----------------------------------------------------------

BOOLEAN PortDriver::adapterState(size_t index, BOOLEAN saveState) {
  Adapter& a = *adapters_.at(index);
  // Without the entry there is no state to save or restore, which counts as success.
  if (a.registration.hwAdapterState == nullptr) {
    return TRUE;
  }
  return entry("HwAdapterState",
               [&] { return a.registration.hwAdapterState(a.extension, nullptr, saveState); });
}

SCSI_ADAPTER_CONTROL_STATUS PortDriver::adapterControl(size_t index, SCSI_ADAPTER_CONTROL_TYPE type,
                                                       PVOID parameters) {
  Adapter& a = *adapters_.at(index);
  if (!a.registration.hasAdapterControl()) {
    return ScsiAdapterControlUnsuccessful;
  }
  return entry("HwAdapterControl",
               [&] { return a.registration.hwAdapterControl(a.extension, type, parameters); });
}

SCSI_ADAPTER_CONTROL_STATUS PortDriver::stopAdapter(size_t index) {
  Adapter& a = *adapters_.at(index);
  if (a.stopped || !a.supported.SupportedTypeList[ScsiStopAdapter]) {
    return ScsiAdapterControlUnsuccessful;
  }
  // The queue is held and the requests in progress are let finish before the stop.
  a.pausing = true;
  // stopped is not set yet, so interrupts, timers and time-outs are still serviced and the held
  // requests can end. drainBound limits the wait in virtual time.
  runUntil([&] { return a.held.empty(); }, drainBound(a));
  // Requests left over are recorded as a fault, and the stop is still carried out.
  if (!a.held.empty()) {
    fault(Format("adapter %zu stopped with %zu requests still in progress", index, a.held.size()));
  }
  SCSI_ADAPTER_CONTROL_STATUS result = adapterControl(index, ScsiStopAdapter, nullptr);
  machine_.trace.event(Format("port driver: adapter %zu stop %s", index,
                              result == ScsiAdapterControlSuccess ? "done" : "refused"));
  // On success pausing stays set until a restart clears it. A refused stop clears it at once, so
  // that the queue runs again.
  if (result == ScsiAdapterControlSuccess) {
    a.stopped = true;
  } else {
    a.pausing = false;
  }
  return result;
}

SCSI_ADAPTER_CONTROL_STATUS PortDriver::restartAdapter(size_t index) {
  Adapter& a = *adapters_.at(index);
  if (!a.stopped || !a.supported.SupportedTypeList[ScsiRestartAdapter]) {
    return ScsiAdapterControlUnsuccessful;
  }
  SCSI_ADAPTER_CONTROL_STATUS result = adapterControl(index, ScsiRestartAdapter, nullptr);
  machine_.trace.event(Format("port driver: adapter %zu restart %s", index,
                              result == ScsiAdapterControlSuccess ? "done" : "refused"));
  if (result == ScsiAdapterControlSuccess) {
    // The interrupt is connected again: what the card signalled while stopped is not delivered.
    a.stopped = false;
    a.pausing = false;
    // A NextRequest the driver still owed from before the stop is not waited for; otherwise the
    // queue could stay blocked.
    a.readyForNext = true;
    a.masked = false;
    a.unclaimedStreak = 0;
    a.heldStreak = 0;
    // Edges counted during the stop are taken as seen, as in connectInterrupt.
    a.seenEdges = a.line->risingEdges();
  }
  return result;
}

bool PortDriver::stopped(size_t index) const {
  return adapters_.at(index)->stopped;
}

bool PortDriver::timerArmed(size_t index) const {
  const Timer& t = adapters_.at(index)->timer;
  // Between its clock event and the call of its routine a timer is marked due, and it still counts
  // as armed then.
  return t.event.has_value() || t.due;
}

// ---- What happened ----------------------------------------------------------------------------

void* PortDriver::extension(size_t index) const {
  return adapters_.at(index)->extension;
}

SCSI_SUPPORTED_CONTROL_TYPE_LIST PortDriver::supportedControlTypes(size_t index) const {
  return adapters_.at(index)->supported;
}

const W9X_ADAPTER_RECORD* PortDriver::w9xAdapterRecord(size_t index) const {
  return adapters_.at(index)->record;
}

ULONG PortDriver::findAdapterResult(size_t index) const {
  return adapters_.at(index)->findResult;
}
BOOLEAN PortDriver::again(size_t index) const {
  return adapters_.at(index)->again;
}
size_t PortDriver::offerOf(size_t index) const {
  return adapters_.at(index)->offerIndex;
}
bool PortDriver::initialized(size_t index) const {
  return adapters_.at(index)->initialized;
}

const PORT_CONFIGURATION_INFORMATION& PortDriver::configuration(size_t index) const {
  return adapters_.at(index)->config;
}

std::vector<ACCESS_RANGE> PortDriver::accessRanges(size_t index) const {
  const Adapter& a = *adapters_.at(index);
  std::vector<ACCESS_RANGE> out;
  const auto* storage = reinterpret_cast<const uint8_t*>(a.rangeStorage.get());
  // Uses the registration's count, which sized the storage, and not the one in the configuration,
  // which the driver can change.
  for (size_t i = 0; i < a.registration.numberOfAccessRanges; ++i) {
    ACCESS_RANGE range = {};
    if (settings_.flavour == PortFlavour::Windows9x) {
      W9X_ACCESS_RANGE packed;
      // Decodes with the layout startAdapter used for this flavour; reading with the other one
      // would shift all entries after the first.
      std::memcpy(&packed, storage + i * sizeof packed, sizeof packed);
      range.RangeStart = packed.RangeStart;
      range.RangeLength = packed.RangeLength;
      range.RangeInMemory = packed.RangeInMemory;
    } else {
      std::memcpy(&range, storage + i * sizeof range, sizeof range);
    }
    out.push_back(range);
  }
  return out;
}

std::optional<std::string> PortDriver::argumentString(size_t index) const {
  const Adapter& a = *adapters_.at(index);
  if (!a.hasArgument) {
    return std::nullopt;
  }
  // Ends at the first zero byte, so a string the driver shortened in place comes back shortened.
  return std::string(a.argument.data());
}

bool PortDriver::interruptConnected(size_t index) const {
  return adapters_.at(index)->connected;
}
KINTERRUPT_MODE PortDriver::interruptMode(size_t index) const {
  return adapters_.at(index)->mode;
}

void* PortDriver::uncachedExtension(size_t index) const {
  return adapters_.at(index)->uncached;
}

// Held requests have been handed to the driver and have not ended; queued ones are still waiting
// to be started.
size_t PortDriver::heldRequests(size_t index) const {
  return adapters_.at(index)->held.size();
}
size_t PortDriver::queuedRequests(size_t index) const {
  return adapters_.at(index)->queue.size();
}

}  // namespace pellix::sim
