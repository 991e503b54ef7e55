// The substitute SCSI port driver of the bench. It loads a miniport (its DriverEntry calls
// ScsiPortInitialize), offers it the adapters a test describes, and then keeps the promises a
// miniport relies on:
//
//  - start-up: HwFindAdapter with the access ranges, the configuration and the argument string,
//    on a zeroed device extension; then HwInitialize;
//  - driver entries never nest or overlap; everything the driver asks for during an entry
//    (completions, the next request, timers) takes effect between entries;
//  - one request at a time per logical unit, and no new request to the adapter until the driver
//    has notified NextRequest;
//  - RequestTimerCall timers fire at their virtual time; a request whose TimeOutValue passes
//    makes the port driver call HwResetBus and end the request if the driver did not; a
//    TimeOutValue of 0 runs out at the port driver's next one-second tick, so that no request
//    stays with the driver for ever;
//  - after a bus reset (its own after a time-out, or one the driver reports with ResetDetected)
//    no new request starts for the reset hold time; a request the driver completes with
//    SRB_STATUS_BUSY is offered again at the next tick, up to busyRetries times;
//  - interrupts are delivered only between entries, level-triggered or latched as the adapter's
//    InterruptMode says; a level interrupt that nobody claims is an interrupt storm, reported
//    and masked until the line drops or the next tick;
//  - per-unit LunExtensions (zeroed), per-request SrbExtensions and the uncached extension, with
//    physical pages for the bus-master engine;
//  - a request's data buffer meets the AlignmentMask the driver set in HwFindAdapter: one that
//    does not is handed to the driver as an aligned copy (the system's double buffer), whose
//    bytes go back to the caller's buffer when the request ends.
//
// Everything it sees is recorded for the tests: notifications, completions with their statuses,
// timers, error-log entries, interrupt deliveries, faults (a driver breaking a rule of the
// interface) and trace events.
//
// The port driver works on the machine pieces it is given; the global ScsiPort... routines reach
// the installed instance (PortDriver::Scope, set automatically while a driver entry runs).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/port_driver.h"
#include "platform/w9x_port.h"
#include "sim/hw/clock.h"
#include "sim/hw/interrupt_line.h"
#include "sim/hw/io_space.h"
#include "sim/hw/memory_space.h"
#include "sim/hw/pci_bus.h"
#include "sim/hw/trace.h"
#include "sim/installed_instance.h"
#include "sim/port/physical_pages.h"

namespace pellix::sim {

// The hardware the port driver works on.
struct PortMachine {
  Clock& clock;
  Trace& trace;
  IoSpace& io;
  MemorySpace& memory;
  PciBus& pci;
  InterruptLine& interrupt;  // the card's interrupt request line
};

enum class PortFlavour : uint8_t {
  WindowsNt,  // the Windows NT port driver
  Windows9x,  // the Windows 9x port driver: adapter record, request link, packed access ranges
};

// An access range as the port driver describes one.
inline ACCESS_RANGE AccessRange(uint32_t start, ULONG length, bool inMemory) {
  ACCESS_RANGE r = {};
  r.RangeStart.QuadPart = start;
  r.RangeLength = length;
  r.RangeInMemory = inMemory ? TRUE : FALSE;
  return r;
}

// An adapter the port driver offers to HwFindAdapter.
struct AdapterOffer {
  std::vector<ACCESS_RANGE> accessRanges;     // what the port driver fills in
  std::optional<std::string> argumentString;  // absent: a null ArgumentString
  ULONG systemIoBusNumber = 0;
  ULONG slotNumber = 0;
  ULONG busInterruptLevel = 11;
  ULONG busInterruptVector = 11;
  std::optional<KINTERRUPT_MODE> interruptMode;  // default: level for PCI, latched otherwise
  ULONG alignmentMask = 0;
  UCHAR maximumNumberOfTargets = 8;
  // Windows NT: the PCI function of the adapter. With vendor and device identifiers in the
  // registration, the adapter is offered only when the function there matches them.
  std::optional<PciLocation> pciFunction;
  // Windows 9x: the port driver's adapter record.
  USHORT w9xSignature = W9X_ADAPTER_RECORD_SIGNATURE;
  ULONG w9xDevNode = 0x00000101;
  InterruptLine* interrupt = nullptr;  // default: the machine's line
};

// What ScsiPortInitialize was given, as the port driver reads it (by the record's size field).
struct Registration {
  PVOID argument1 = nullptr;
  PVOID argument2 = nullptr;
  PVOID hwContext = nullptr;
  ULONG size = 0;
  INTERFACE_TYPE interfaceType = Internal;
  PHW_INITIALIZE hwInitialize = nullptr;
  PHW_STARTIO hwStartIo = nullptr;
  PHW_INTERRUPT hwInterrupt = nullptr;
  PHW_FIND_ADAPTER hwFindAdapter = nullptr;
  PHW_RESET_BUS hwResetBus = nullptr;
  PHW_DMA_STARTED hwDmaStarted = nullptr;
  PHW_ADAPTER_STATE hwAdapterState = nullptr;
  PHW_ADAPTER_CONTROL hwAdapterControl = nullptr;  // only read when size >= 80
  ULONG deviceExtensionSize = 0;
  ULONG specificLuExtensionSize = 0;
  ULONG srbExtensionSize = 0;
  ULONG numberOfAccessRanges = 0;
  BOOLEAN mapBuffers = FALSE;
  BOOLEAN needPhysicalAddresses = FALSE;
  BOOLEAN taggedQueuing = FALSE;
  BOOLEAN autoRequestSense = FALSE;
  BOOLEAN multipleRequestPerLu = FALSE;
  BOOLEAN receiveEvent = FALSE;
  std::string vendorId;  // exactly VendorIdLength bytes
  std::string deviceId;  // exactly DeviceIdLength bytes
  ULONG status = 0;      // what ScsiPortInitialize returned
  bool hasAdapterControl() const { return hwAdapterControl != nullptr; }
};

struct Notification {
  Micros time = 0;
  size_t adapter = 0;
  SCSI_NOTIFICATION_TYPE type = RequestComplete;
  PSCSI_REQUEST_BLOCK srb = nullptr;        // RequestComplete
  UCHAR status = 0;                         // RequestComplete: the SrbStatus
  PHW_TIMER timer = nullptr;                // RequestTimerCall
  ULONG micros = 0;                         // RequestTimerCall
  UCHAR pathId = 0, targetId = 0, lun = 0;  // NextLuRequest
};

// A request that left the port driver for good.
enum class CompletedBy : uint8_t {
  Driver,           // RequestComplete
  CompleteRequest,  // ScsiPortCompleteRequest
  TimeOut,          // the port driver, after its time-out and HwResetBus
  Removed,          // the port driver, because the adapter's card left (SRB_STATUS_NO_DEVICE)
};
struct Completion {
  Micros time = 0;
  size_t adapter = 0;
  PSCSI_REQUEST_BLOCK srb = nullptr;
  UCHAR srbStatus = 0;
  UCHAR scsiStatus = 0;
  ULONG dataTransferLength = 0;
  CompletedBy by = CompletedBy::Driver;
};

struct TimerRecord {
  size_t adapter = 0;
  PHW_TIMER routine = nullptr;
  Micros armedAt = 0;
  ULONG micros = 0;
  Micros due = 0;
  std::optional<Micros> firedAt;  // unset while pending or when replaced/cancelled
  bool cancelled = false;         // replaced by a later RequestTimerCall or cancelled with 0
};

struct ErrorLogEntry {
  Micros time = 0;
  size_t adapter = 0;
  PSCSI_REQUEST_BLOCK srb = nullptr;
  UCHAR pathId = 0, targetId = 0, lun = 0;
  ULONG errorCode = 0;
  ULONG uniqueId = 0;
};

struct TimeOutRecord {
  Micros time = 0;
  size_t adapter = 0;
  PSCSI_REQUEST_BLOCK srb = nullptr;
  BOOLEAN resetResult = FALSE;  // what HwResetBus answered
};

struct InterruptRecord {
  Micros time = 0;
  size_t adapter = 0;
  bool claimed = false;
  bool lineAfter = false;  // the line's level when HwInterrupt returned
};

// A request handed to HwStartIo.
struct StartRecord {
  Micros time = 0;
  size_t adapter = 0;
  PSCSI_REQUEST_BLOCK srb = nullptr;
  BOOLEAN result = FALSE;  // what HwStartIo answered
};

// One call of ScsiPortCompleteRequest.
struct CompleteRequestCall {
  Micros time = 0;
  size_t adapter = 0;
  UCHAR pathId = 0, targetId = 0, lun = 0;
  UCHAR status = 0;
  size_t ended = 0;  // requests it ended
};

struct DeviceBaseMapping {
  size_t adapter = 0;
  INTERFACE_TYPE busType = Internal;
  ULONG busNumber = 0;
  uint32_t address = 0;
  ULONG length = 0;
  bool inIoSpace = false;
  PVOID base = nullptr;
  bool freed = false;
};

// Options of one request handed to the port driver.
struct SubmitOptions {
  size_t adapter = 0;
  std::optional<PagePlacement> placement;  // of the data buffer; default: the port's
  // The data buffer's physical address follows from the settings and not from where the host put
  // the caller's buffer: it starts Settings::dataMisalign bytes past a page boundary. A buffer
  // that does (page-placed memory, PageBytes) is handed on as it is, another one as a copy in
  // pages of the port driver's own. A buffer the caller placed in physical pages itself is handed
  // on as it is.
  bool ownPages = false;
  // Windows 9x: give the request no request record (W9xRequestLink stays null). Otherwise the
  // port driver links a record of its own unless the caller linked one.
  bool withoutW9xRecord = false;
};

// Told of the port driver's steps as they happen (the bench's waveform recorder listens): each
// driver entry as it begins and returns, each request as it is handed to HwStartIo, each
// notification, and each request that leaves the port driver.
class PortObserver {
 public:
  virtual void entered(const char* entry) = 0;
  virtual void left(const char* entry) = 0;
  virtual void started(const SCSI_REQUEST_BLOCK& srb) = 0;
  virtual void notified(SCSI_NOTIFICATION_TYPE type) = 0;
  virtual void completed(const Completion& completion) = 0;

 protected:
  ~PortObserver() = default;
};

class PortDriver : public InstalledInstance<PortDriver> {
 public:
  struct Settings {
    PortFlavour flavour = PortFlavour::WindowsNt;
    PagePlacement placement = PagePlacement::Contiguous;  // default for request data buffers
    uint32_t srbExtensionMisalign = 0;  // bytes past an 8-byte boundary of every SrbExtension
    uint32_t uncachedMisalign = 0;      // bytes past a page boundary of the uncached extension
    uint32_t dataMisalign =
        0;  // bytes past a page boundary of data buffers in the port's own pages
    bool grantUncachedExtension = true;
    UCHAR srbExtensionFill = 0xA5;  // SrbExtensions are not cleared between requests
    unsigned busyRetries = 20;      // a request completed SRB_STATUS_BUSY is retried this often
    Micros tick = 1'000'000;        // the port driver's timer: time-outs and busy retries
    Micros resetHold = 4'000'000;   // no new request this long after a bus reset
    unsigned stormThreshold = 8;    // unclaimed level deliveries in a row that make a storm
    unsigned heldLevelThreshold = 100000;  // claimed deliveries in a row with the line still up
    ULONG pciBusCount = 16;                // buses 0 .. count-1 exist for the bus-data routines
    // Windows NT: each adapter found gets its "Scsi Port N" key in the installed NT kernel's
    // device map, with its first access range as "IOAddress".
    bool writeDeviceMap = true;
  };

  PortDriver(PortMachine machine, Settings settings);
  explicit PortDriver(PortMachine machine) : PortDriver(machine, Settings{}) {}
  ~PortDriver();
  PortDriver(const PortDriver&) = delete;
  PortDriver& operator=(const PortDriver&) = delete;

  // ---- Configuration before the driver loads ----
  void offerAdapter(AdapterOffer offer) { offers_.push_back(std::move(offer)); }
  size_t offerCount() const { return offers_.size(); }
  Settings& settings() { return settings_; }
  // Windows 9x: code bytes of the two byte register-buffer routines (64 bytes each; by default
  // the form whose copy loops sit at W9X_READ_COPY_OFFSET / W9X_WRITE_COPY_OFFSET).
  std::vector<uint8_t>& w9xRoutineCode(W9X_PORT_ROUTINE routine);
  // ScsiPortGetDeviceBase of this address answers null (a range that cannot be mapped).
  void refuseMapping(uint32_t address, bool inIoSpace) {
    refusedMappings_.push_back({address, inIoSpace});
  }

  // ---- Loading ----
  using DriverEntryRoutine = ULONG(PELLIX_STDCALL*)(PVOID DriverObject, PVOID Argument2);
  // Runs the driver's entry point as the active port driver and returns its result.
  ULONG load(DriverEntryRoutine entry, PVOID driverObject, PVOID registryPath);

  // ---- Plug and Play: adapters that come and go while the driver runs ----
  // Starts an adapter the system found after the driver loaded (a card put into a socket): the
  // start-up of ScsiPortInitialize for it (HwFindAdapter on a zeroed extension, again while the
  // driver asks to be called again, then HwInitialize). Returns the index of the first adapter
  // it made, or nothing when the driver has no usable registration. Between entries only.
  std::optional<size_t> addAdapter(AdapterOffer offer);
  // The surprise removal of an adapter whose card left: HwAdapterControl stops it where the
  // driver supports the stop, the requests it holds or has queued end with
  // SRB_STATUS_NO_DEVICE, its device-map key is deleted (Windows NT) and from then on nothing of
  // it runs; a request submitted to it later ends the same way. Between entries only.
  void removeAdapter(size_t adapter);
  bool removed(size_t adapter) const;
  // Runs `work` at the next moment between driver entries (the system's reaction to a machine
  // event that happened inside an entry, say).
  void betweenEntries(std::function<void()> work) { deferred_.push_back(std::move(work)); }
  // Calls of HwFindAdapter that asked to be called again, at most, before the port driver
  // stops asking (a driver that always says so would be called for ever).
  static constexpr unsigned kAgainLimit = 8;

  // ---- Requests ----
  // Queues a request; the port driver starts it between entries. The request block, its data
  // and sense buffers stay owned by the caller and must outlive the request.
  void submit(PSCSI_REQUEST_BLOCK srb, SubmitOptions options = {});
  bool completed(PSCSI_REQUEST_BLOCK srb) const;
  // Runs the machine: services what is due, then moves virtual time to the next event, until
  // `done` holds or `limit` microseconds of virtual time have passed. True when `done` held.
  bool runUntil(const std::function<bool()>& done, Micros limit);
  bool runUntilComplete(PSCSI_REQUEST_BLOCK srb, Micros limit);
  // Until no request is queued or held and no timer is armed.
  bool runUntilIdle(Micros limit);
  void runFor(Micros duration);
  // Does everything that is due now (interrupts, timers, time-outs, the next requests).
  void service();
  // Calls `watch` with the entry's name and what it is doing when one driver entry is still
  // running `limit` microseconds of virtual time after it began, or has read registers
  // kReadsWithoutStall times without a stall (a loop in which virtual time stands still): a wait
  // inside it that does not end. The watch runs inside the entry; if it returns, the entry goes
  // on. An empty `watch` stops watching.
  using EntryWatch = std::function<void(const char* entry, const std::string& doing)>;
  void watchEntries(Micros limit, EntryWatch watch);
  // Register reads one entry may make between two stalls: far more than any of the driver's
  // loops without a stall makes (its longest, reading off a device's surplus data, 131072).
  static constexpr uint64_t kReadsWithoutStall = 10'000'000;

  // ---- Plug and Play and power entries ----
  BOOLEAN adapterState(size_t adapter, BOOLEAN saveState);
  // ScsiAdapterControlUnsuccessful when the registration carries no HwAdapterControl.
  SCSI_ADAPTER_CONTROL_STATUS adapterControl(size_t adapter, SCSI_ADAPTER_CONTROL_TYPE type,
                                             PVOID parameters);
  // The Plug and Play stop: the adapter's queue is held, the requests in progress are let finish
  // (each at most until its time-out has passed and the driver's entries after it have run, as
  // the driver's waits bound them; one still held then is a fault), HwAdapterControl stops the
  // adapter, and from then on no request is started and no interrupt, timer or time-out is
  // serviced. Unsuccessful, with nothing called, when the driver did not say it supports the stop
  // or the adapter is stopped already; the adapter then runs on.
  SCSI_ADAPTER_CONTROL_STATUS stopAdapter(size_t adapter);
  // The restart of a stopped adapter: HwAdapterControl restarts it; on success the interrupt is
  // connected again and queued requests start. Unsuccessful, with nothing called, when the
  // adapter is not stopped or the driver does not support the restart; a refused restart
  // leaves the adapter stopped.
  SCSI_ADAPTER_CONTROL_STATUS restartAdapter(size_t adapter);
  bool stopped(size_t adapter) const;
  // Windows NT: the control types the driver said it supports when the port driver asked, right
  // after HwFindAdapter found the adapter (none when it has no HwAdapterControl or the query
  // failed).
  SCSI_SUPPORTED_CONTROL_TYPE_LIST supportedControlTypes(size_t adapter) const;

  // ---- What happened ----
  const std::vector<Registration>& registrations() const { return registrations_; }
  size_t adapterCount() const { return adapters_.size(); }
  // The adapter's device extension (null when HwFindAdapter found nothing there).
  void* extension(size_t adapter) const;
  // The adapter record around the extension (Windows 9x flavour only).
  const W9X_ADAPTER_RECORD* w9xAdapterRecord(size_t adapter) const;
  ULONG findAdapterResult(size_t adapter) const;
  BOOLEAN again(size_t adapter) const;
  // The offer (in the order offered) whose HwFindAdapter calls made the adapter.
  size_t offerOf(size_t adapter) const;
  bool initialized(size_t adapter) const;  // HwInitialize answered TRUE
  // The configuration as HwFindAdapter left it, and its access ranges decoded.
  const PORT_CONFIGURATION_INFORMATION& configuration(size_t adapter) const;
  std::vector<ACCESS_RANGE> accessRanges(size_t adapter) const;
  // The argument string after HwFindAdapter (the driver may change it in place).
  std::optional<std::string> argumentString(size_t adapter) const;
  bool interruptConnected(size_t adapter) const;
  KINTERRUPT_MODE interruptMode(size_t adapter) const;
  // The unit's LunExtension, created zeroed on first use; null outside the configured units.
  void* logicalUnit(size_t adapter, UCHAR pathId, UCHAR targetId, UCHAR lun);
  void* uncachedExtension(size_t adapter) const;

  const std::vector<Notification>& notifications() const { return notifications_; }
  const std::vector<Completion>& completions() const { return completions_; }
  const Completion* completionOf(PSCSI_REQUEST_BLOCK srb) const;
  const std::vector<TimerRecord>& timers() const { return timers_; }
  const std::vector<ErrorLogEntry>& errorLog() const { return errorLog_; }
  const std::vector<TimeOutRecord>& timeOuts() const { return timeOuts_; }
  const std::vector<InterruptRecord>& interrupts() const { return interrupts_; }
  // Counted from the start (forgetFinished keeps them): interrupt deliveries and the claimed
  // ones, timers armed (each RequestTimerCall that armed one) and fired, port time-outs,
  // error-log entries and interrupt storms.
  uint64_t interruptsDelivered() const { return interruptsDelivered_; }
  uint64_t interruptsClaimed() const { return interruptsClaimed_; }
  uint64_t timersArmed() const { return timersArmed_; }
  uint64_t timersFired() const { return timersFired_; }
  uint64_t timeOutCount() const { return timeOutCount_; }
  uint64_t errorLogCount() const { return errorLogCount_; }
  uint64_t stormCount() const { return stormCount_; }
  // Drops the records of what is over (notifications, completions, starts,
  // ScsiPortCompleteRequest calls, interrupt deliveries, fired and replaced timers, time-outs,
  // error-log entries, storms), keeping the counts above and the record of each timer still
  // armed: a long run that looks only at counts stays flat in memory. Called between driver
  // entries.
  void forgetFinished();
  const std::vector<Micros>& interruptStorms() const { return storms_; }
  const std::vector<DeviceBaseMapping>& deviceBases() const { return deviceBases_; }
  // Requests handed to HwStartIo, in order (retries of busy requests included).
  const std::vector<StartRecord>& started() const { return started_; }
  const std::vector<CompleteRequestCall>& completeRequestCalls() const {
    return completeRequestCalls_;
  }
  // A RequestTimerCall timer of the adapter is armed or due and has not fired yet.
  bool timerArmed(size_t adapter) const;
  // One observer at a time; null removes it.
  void observe(PortObserver* observer) { observer_ = observer; }
  // Rules of the interface the driver broke; empty on a correct driver.
  const std::vector<std::string>& faults() const { return faults_; }
  size_t heldRequests(size_t adapter) const;
  size_t queuedRequests(size_t adapter) const;
  uint64_t stalledMicros() const { return stalled_; }
  uint64_t entriesRun() const { return entries_; }

  PhysicalPages& physicalPages() { return pages_; }
  PortMachine& machine() { return machine_; }

  // ---- The installed instance ----
  // What the global routines say when they find no port driver installed with
  // PortDriver::Scope.
  static constexpr char kNotInstalled[] =
      "a port-driver routine was called with no substitute port driver installed "
      "(pellix::sim::PortDriver::Scope)";

  // ---- Port routines (the global ScsiPort... routines land here) ----
  ULONG initialize(PVOID argument1, PVOID argument2, PHW_INITIALIZATION_DATA data, PVOID hwContext);
  PVOID getDeviceBase(PVOID extension, INTERFACE_TYPE busType, ULONG busNumber,
                      SCSI_PHYSICAL_ADDRESS address, ULONG length, BOOLEAN inIoSpace);
  void freeDeviceBase(PVOID extension, PVOID base);
  ULONG getBusData(PVOID extension, ULONG busDataType, ULONG bus, ULONG slot, PVOID buffer,
                   ULONG offset, ULONG length);
  ULONG setBusData(PVOID extension, ULONG busDataType, ULONG bus, ULONG slot, PVOID buffer,
                   ULONG offset, ULONG length);
  PVOID getUncachedExtension(PVOID extension, PPORT_CONFIGURATION_INFORMATION config, ULONG length);
  SCSI_PHYSICAL_ADDRESS getPhysicalAddress(PVOID extension, PSCSI_REQUEST_BLOCK srb, PVOID address,
                                           PULONG length);
  PVOID getLogicalUnit(PVOID extension, UCHAR pathId, UCHAR targetId, UCHAR lun);
  void notifyRequestComplete(PVOID extension, PSCSI_REQUEST_BLOCK srb);
  void notifyNextRequest(PVOID extension);
  void notifyNextLuRequest(PVOID extension, UCHAR pathId, UCHAR targetId, UCHAR lun);
  void notifyResetDetected(PVOID extension);
  void notifyTimer(PVOID extension, PHW_TIMER routine, ULONG micros);
  void notifyOther(PVOID extension, SCSI_NOTIFICATION_TYPE type);
  void completeRequest(PVOID extension, UCHAR pathId, UCHAR targetId, UCHAR lun, UCHAR status);
  void logError(PVOID extension, PSCSI_REQUEST_BLOCK srb, UCHAR pathId, UCHAR targetId, UCHAR lun,
                ULONG errorCode, ULONG uniqueId);
  // Port and register access; `width` 1, 2 or 4.
  uint32_t readPort(const volatile void* port, unsigned width);
  void writePort(const volatile void* port, unsigned width, uint32_t value);
  void readPortBuffer(const volatile void* port, unsigned width, void* buffer, ULONG count);
  void writePortBuffer(const volatile void* port, unsigned width, const void* buffer, ULONG count);
  uint32_t readRegister(const volatile void* address, unsigned width);
  void writeRegister(const volatile void* address, unsigned width, uint32_t value);
  void readRegisterBuffer(const volatile void* address, unsigned width, void* buffer, ULONG count);
  void writeRegisterBuffer(const volatile void* address, unsigned width, const void* buffer,
                           ULONG count);
  // The processor's own in and out instructions on a port number, outside every mapped range.
  uint8_t readProcessorPort(uint16_t port);
  void writeProcessorPort(uint16_t port, uint8_t value);
  void stall(ULONG micros);
  void moveMemory(void* destination, const void* source, ULONG length);
  void w9xReadRoutineCode(W9X_PORT_ROUTINE routine, ULONG offset, PUCHAR bytes, ULONG count);
  void w9xCallRoutineAt(W9X_PORT_ROUTINE routine, ULONG offset, PVOID registerRange, PVOID buffer,
                        ULONG units);

  // Records a broken rule of the interface (also as a trace event).
  void fault(std::string what);

 private:
  struct LuKey {
    UCHAR path, target, lun;
    bool operator<(const LuKey& o) const {
      return (path << 16 | target << 8 | lun) < (o.path << 16 | o.target << 8 | o.lun);
    }
    bool matches(UCHAR p, UCHAR t, UCHAR l) const {
      return (p == SP_UNTAGGED || p == path) && (t == SP_UNTAGGED || t == target) &&
             (l == SP_UNTAGGED || l == lun);
    }
  };
  struct Pending {
    PSCSI_REQUEST_BLOCK srb;
    SubmitOptions options;
    unsigned busyRetries = 0;
    Micros notBefore = 0;  // a busy request waits for the next tick
  };
  struct Held {
    Pending pending;
    LuKey lu;
    Micros startedAt = 0;
    uint64_t order = 0;  // requests handed to HwStartIo before this one
    std::unique_ptr<uint8_t[]> srbExtensionBlock;
    std::unique_ptr<W9X_REQUEST_RECORD> ownRecord;
    bool linkedOwnRecord = false;
    bool dataPlaced = false;
    // The copy of the data buffer the driver works on (SubmitOptions::ownPages, or a buffer
    // that broke the adapter's AlignmentMask); the caller's buffer gets its bytes back when the
    // request ends.
    std::unique_ptr<uint8_t[]> dataCopy;
    size_t dataCopyBytes = 0;  // allocated
    PVOID callerBuffer = nullptr;
    size_t callerLength = 0;
    std::optional<Clock::EventId> timeOutEvent;
    Micros timeOutAt = 0;  // when the time-out passes (armed once HwStartIo has returned)
    bool timedOut = false;
  };
  struct Timer {
    PHW_TIMER routine = nullptr;
    std::optional<Clock::EventId> event;
    size_t record = 0;  // index into timers_
    bool due = false;
  };
  struct Adapter;

  Adapter* adapterOf(PVOID extension, const char* routine);
  Notification& recordNotification(const Adapter& adapter, SCSI_NOTIFICATION_TYPE type);
  void startAdapters(const Registration& registration);
  // Makes the adapter record of one HwFindAdapter call for the offer (for a call again, with
  // access ranges the port driver leaves empty) and runs the start-up for it; true when
  // HwFindAdapter found an adapter.
  bool startAdapter(const Registration& registration, size_t offer, bool again);
  void endRequest(size_t adapter, PSCSI_REQUEST_BLOCK srb, UCHAR status, CompletedBy by);
  bool offerMatchesIds(const AdapterOffer& offer, const Registration& registration);
  void runFindAdapter(Adapter& adapter);
  void writeDeviceMap(Adapter& adapter);
  void querySupportedControlTypes(Adapter& adapter);
  void connectInterrupt(Adapter& adapter);
  bool deliverInterrupts(Adapter& adapter);
  void recordInterrupt(const InterruptRecord& record);
  bool fireTimer(Adapter& adapter);
  bool handleTimeOut(Adapter& adapter);
  bool startNext(Adapter& adapter);
  // The port driver's next one-second tick after `time`.
  Micros nextTick(Micros time) const;
  // Holds new requests for the reset hold time.
  void holdAfterReset(Adapter& adapter);
  void armTimeOut(Adapter& adapter, Held& held);
  // Virtual time from now by which every request the adapter holds has ended: the latest
  // time-out among them and the longest the driver may then take.
  Micros drainBound(const Adapter& adapter) const;
  // Ends a held request for good (or queues it again when it came back busy).
  void finish(Adapter& adapter, std::map<PSCSI_REQUEST_BLOCK, std::unique_ptr<Held>>::iterator it,
              CompletedBy by);
  void releaseHeld(Held& held);
  // The adapter's request in progress that was started first, of those timed out when
  // `timedOutOnly` (end() when there is none): requests are taken in the order they were
  // started, never in the order of their blocks' host addresses.
  std::map<PSCSI_REQUEST_BLOCK, std::unique_ptr<Held>>::iterator firstHeld(Adapter& adapter,
                                                                           bool timedOutOnly);
  bool idle() const;
  bool mappingRefused(uint32_t address, bool inIoSpace) const;

  // Runs one driver entry: as the installed instance, never nested, at the entry's processor level.
  template <typename F>
  auto entry(const char* name, F&& body, bool passive = false) -> decltype(body());
  // Lets the system's worker thread run the work items the driver queued (Windows NT).
  void runWorkItems();

  PortMachine machine_;
  Settings settings_;
  PhysicalPages pages_;
  std::vector<AdapterOffer> offers_;
  std::vector<std::unique_ptr<Adapter>> adapters_;
  std::map<const void*, Adapter*> byExtension_;
  std::vector<uint8_t> w9xReadCode_, w9xWriteCode_;
  struct RefusedMapping {
    uint32_t address;
    bool inIoSpace;
  };
  std::vector<RefusedMapping> refusedMappings_;

  std::vector<Registration> registrations_;
  std::vector<Notification> notifications_;
  std::vector<Completion> completions_;
  std::vector<TimerRecord> timers_;
  std::vector<ErrorLogEntry> errorLog_;
  std::vector<TimeOutRecord> timeOuts_;
  std::vector<InterruptRecord> interrupts_;
  uint64_t interruptsDelivered_ = 0;
  uint64_t interruptsClaimed_ = 0;
  uint64_t timersArmed_ = 0;
  uint64_t timersFired_ = 0;
  uint64_t timeOutCount_ = 0;
  uint64_t startedCount_ = 0;  // requests handed to HwStartIo
  // The block of the last data copy released, for the next copy to reuse (a bench moving data
  // request after request allocates no block per request).
  std::unique_ptr<uint8_t[]> spareCopy_;
  size_t spareCopyBytes_ = 0;
  uint64_t errorLogCount_ = 0;
  uint64_t stormCount_ = 0;
  std::vector<Micros> storms_;
  std::vector<DeviceBaseMapping> deviceBases_;
  std::vector<StartRecord> started_;
  std::vector<CompleteRequestCall> completeRequestCalls_;
  std::vector<bool> offerClaimed_;
  std::vector<std::string> faults_;
  std::map<PSCSI_REQUEST_BLOCK, Completion> completedIndex_;

  std::vector<std::function<void()>> deferred_;
  unsigned nextScsiPort_ = 0;  // port number of the next adapter found (Windows NT)
  int depth_ = 0;              // driver entries running (never more than one)
  PortObserver* observer_ = nullptr;
  EntryWatch entryWatch_;
  Micros entryLimit_ = 0;
  const char* runningEntry_ = nullptr;  // the driver entry running, for the watch
  uint64_t readsWithoutStall_ = 0;
  // Counts one register read of the running entry; calls the watch when the entry has read
  // kReadsWithoutStall times without a stall.
  void countRead() {
    if (++readsWithoutStall_ == kReadsWithoutStall) {
      spinning();
    }
  }
  void spinning();
  Adapter* inFindAdapter_ = nullptr;
  uint64_t stalled_ = 0;
  uint64_t entries_ = 0;
};

// Status values of ScsiPortInitialize.
inline constexpr ULONG kPortStatusSuccess = 0;
inline constexpr ULONG kPortStatusNoSuchDevice = 0xC000000E;
inline constexpr ULONG kPortStatusInvalidParameter = 0xC000000D;
inline constexpr ULONG kPortStatusRevisionMismatch = 0xC0000059;

}  // namespace pellix::sim
