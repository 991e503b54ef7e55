// The driver's state: the per-adapter AdapterExtension, the per-unit LunExtension and the
// per-request SrbExtension that the port driver allocates for it, and the few globals shared by
// every adapter of the driver. The port driver hands out every extension filled with zeros.
//
// Fields are in declaration order; a field that only some builds have stands where those builds
// place it. Flags are bytes holding 0 or 1; per-device arrays are indexed by the SCSI target
// identifier (0 master, 1 slave).
#if defined(PELLIX_CORE_RECORDS_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_CORE_RECORDS_H_
#undef PELLIX_CORE_RECORDS_H_
#else
#define PELLIX_CORE_RECORDS_H_
#endif

#include "core/build.h"
#include "platform/port_driver.h"
#if PELLIX_HOST_NT
#include "platform/nt_kernel.h"
#endif

namespace pellix::PELLIX_BUILD_NAMESPACE {

inline constexpr unsigned kDeviceCount = 2;  // master and slave on the one channel

// IDENTIFY words kept per device for the life of the adapter (words 0 to 68, 0 to 61 or 0 to 58).
#if PELLIX_BUS_CARDBUS
inline constexpr unsigned kIdentifyWordsKept = 69;
#elif PELLIX_HOST_NT
inline constexpr unsigned kIdentifyWordsKept = 62;
#else
inline constexpr unsigned kIdentifyWordsKept = 59;
#endif
inline constexpr unsigned kIdentifyWords = 256;  // one IDENTIFY (PACKET) DEVICE data block

// The per-unit record. The CardBus builds keep the bus-master list of the request in progress in
// it; the 16-bit builds request a minimal one and never touch it.
struct LunExtension {
#if PELLIX_BUS_CARDBUS
  UCHAR TransferMethod;  // method of the request in progress (see AdapterExtension)
  ULONG SgNextEntry;     // next scatter/gather entry for the engine, method 4
  PUCHAR SgList;         // the request's list: its SrbExtension aligned up to 4
  ULONG SgListPhysical;
#else
  ULONG Unused;
#endif
};

// Sizes registered with the port driver for the LunExtension.
inline constexpr ULONG kLunExtensionSize = kCardBus ? 24 : 4;
static_assert(sizeof(LunExtension) <= kLunExtensionSize);
#if PELLIX_BUS_CARDBUS
static_assert(sizeof(void*) != 4 ||
                  (offsetof(LunExtension, SgNextEntry) == 4 &&
                   offsetof(LunExtension, SgList) == 8 &&
                   offsetof(LunExtension, SgListPhysical) == 12 && sizeof(LunExtension) == 16),
              "32-bit layout of the unit record");
#endif

#if PELLIX_BUS_CARDBUS
// The per-request record: room for the request's PRD list, built from its first 4-byte
// boundary.
struct SrbExtension {
  UCHAR PrdArea[152];
};
inline constexpr ULONG kSrbExtensionSize = sizeof(SrbExtension);
static_assert(kSrbExtensionSize == 152);
#else
inline constexpr ULONG kSrbExtensionSize = 0;  // no SrbExtension
#endif

// Transfer methods of the CardBus builds (TransferMethod).
inline constexpr UCHAR kMethodPio32 = 0;         // programmed I/O in 32-bit units
inline constexpr UCHAR kMethodPio16 = 1;         // programmed I/O in 16-bit units
inline constexpr UCHAR kMethodBusMasterDma = 3;  // bus-master DMA
inline constexpr UCHAR kMethodEnginePio = 4;     // programmed I/O carried out by the engine

// Values of InterruptState (CardBus builds).
inline constexpr UCHAR kInterruptsUnknown = 0xFF;  // not yet known whether interrupts arrive
inline constexpr UCHAR kInterruptsPolled = 0x7F;   // they do not: PollTimer completes requests
inline constexpr UCHAR kInterruptsArrive = 0x00;

struct AdapterExtension {
  PSCSI_REQUEST_BLOCK CurrentSrb;  // the request in progress; null when idle
  PUCHAR RegisterBase;             // mapped register block
#if PELLIX_BUS_CARDBUS
  PUCHAR MemoryWindow;  // 4096-byte register window (Windows NT CardBus build), or null
#else
  PUCHAR ControlBase;  // control-block ports: Alternate Status / Device Control, CardControl
#endif
  PUCHAR DataPointer;  // next byte of the request's data
  ULONG WordsLeft;     // 16-bit words still to move
  USHORT IdentifyBuffer[kIdentifyWords];
  USHORT DeviceIdentify[kDeviceCount][kIdentifyWordsKept];
  UCHAR DevicePresent[kDeviceCount];
  UCHAR DeviceIsAtapi[kDeviceCount];
  UCHAR PacketDrqInterrupt[kDeviceCount];  // packet requested by interrupt (word 0 bits 6:5 = 01)
  UCHAR DeviceIsTape[kDeviceCount];
  UCHAR InterruptExpected;
  UCHAR TapeMotionPending;
#if !PELLIX_BUS_CARDBUS
  ULONG AccessMode;  // 0 I/O ports, 1 I/O ports in 16-bit units, 2 memory window
  UCHAR WindowWriteEnable;
  UCHAR WindowReadEnable;
  PUCHAR WindowBase;  // the card's 4096-byte memory window
#endif
#if PELLIX_BUS_CARDBUS
  UCHAR TransferMethod[kDeviceCount];  // kMethod... per device
#endif
  UCHAR MultipleSectors[kDeviceCount];  // sectors per READ/WRITE MULTIPLE block; 0 = single
  ULONG NoMultipleOption;
  ULONG MultipleLimitOption;
  UCHAR ModeSelectTranslated;
  UCHAR ModeSenseTranslated;
  UCHAR ModeSelectLength;
  UCHAR PollDevice[kDeviceCount];
#if !PELLIX_BUS_CARDBUS && !PELLIX_HOST_NT
  UCHAR CardSocket;            // socket whose I/O window holds the card; 0xFF none
  UCHAR SavedSocketTiming[6];  // the socket's timing registers as found
#endif
  UCHAR BlockLengthBE[kDeviceCount][4];  // block length as the big-endian bytes of a descriptor
  UCHAR Packet[12];                      // ATAPI command packet
  UCHAR ModeSelectPageQuirk[kDeviceCount];
  UCHAR PdQuirk[kDeviceCount];
  ULONG BlockSize[kDeviceCount];
  UCHAR LongTimeoutQuirk[kDeviceCount];
#if !PELLIX_BUS_CARDBUS
  UCHAR NoInterruptOption;  // requests are completed by the polling timer
#endif
#if PELLIX_BUS_CARDBUS
  UCHAR TimingValue[kDeviceCount];  // TimingRegister byte while the device is addressed
  UCHAR UseMultiwordDma[kDeviceCount];
  UCHAR ModeOverride[kDeviceCount];  // 0 to 4, or 255 for automatic selection
  UCHAR AtapiPhase;
  PUCHAR UncachedBuffer;  // uncached common buffer, aligned up to 4
  ULONG UncachedBufferPhysical;
  ULONG PrdTablePhysical;  // the method-4 block table inside the uncached buffer
  LunExtension* CurrentLun;
#if !PELLIX_HOST_NT
  ULONG AdapterDevNode;  // configuration manager's node of the adapter
#endif
  ULONG DmaProgress;     // 0x81 when a bus-master transfer starts, then the engine position
  UCHAR ControlImage;    // value for the ControlRegister
  UCHAR WaitStates;      // option "wait" shifted left by 4, merged into EngineControl
  UCHAR InterruptState;  // kInterrupts...
  UCHAR LatencyTimer;    // PCI latency timer value
#endif
  ULONG PacketDataLength;  // byte count announced for the packet's data phase
#if PELLIX_BUS_CARDBUS || PELLIX_HOST_NT
  UCHAR InquiryFormat[kDeviceCount];  // INQUIRY byte 3 of an ATAPI CD-ROM, as returned
#endif
#if PELLIX_HOST_NT
  UCHAR Fdisk95Option;
#endif
#if PELLIX_BUS_CARDBUS && PELLIX_HOST_NT
  UCHAR ControllerVariant;  // device identifier does not end in the hexadecimal digits 008
  ULONG PciBus;
  ULONG PciDevice;
  ULONG PciFunction;
#endif
#if PELLIX_HOST_NT
  UCHAR AdapterStopped;  // 0xFF after a stop through HwAdapterControl
#endif
#if PELLIX_BUS_CARDBUS && PELLIX_HOST_NT
  UCHAR PioBusMasterActive;  // an engine-driven read block of method 4 is in flight
#endif
#if PELLIX_HOST_NT
  UCHAR DeviceMapWritten;
  // The device-map entry is written at passive level by this work item, queued from a request
  // (HwStartIo runs at a raised level) while DeviceMapWritten is 0; set while it is queued.
  UCHAR DeviceMapWorkQueued;
  WORK_QUEUE_ITEM DeviceMapWork;
#endif
  // Data of translated MODE SENSE / MODE SELECT and of the polled ATAPI command, for the one
  // request in progress on this adapter. Each adapter has its own: two cards in two sockets
  // may each have a request in progress.
  UCHAR ScratchBuffer[512];
};
inline constexpr ULONG kScratchBufferSize = sizeof(AdapterExtension::ScratchBuffer);

// ---- Fields that only some builds have -------------------------------------------------------
// Code that runs in every build reaches them through these; a build without the field reads the
// value given and ignores what is written.

// Base of the 16-bit builds' control block; null in the CardBus builds, whose control block lies
// inside the register block.
inline PUCHAR ControlBaseOf(const AdapterExtension& adapter) {
#if PELLIX_BUS_CARDBUS
  (void)adapter;
  return nullptr;
#else
  return adapter.ControlBase;
#endif
}

// AtapiPhase (CardBus builds): the phase the interrupt path found last.
inline void SetAtapiPhase(AdapterExtension& adapter, UCHAR phase) {
#if PELLIX_BUS_CARDBUS
  adapter.AtapiPhase = phase;
#else
  (void)adapter;
  (void)phase;
#endif
}

// InquiryFormat (CardBus and Windows NT builds); 0 elsewhere.
inline UCHAR InquiryFormatOf(const AdapterExtension& adapter, ULONG target) {
#if PELLIX_BUS_CARDBUS || PELLIX_HOST_NT
  return adapter.InquiryFormat[target];
#else
  (void)adapter;
  (void)target;
  return 0;
#endif
}
inline void SetInquiryFormat(AdapterExtension& adapter, ULONG target, UCHAR format) {
#if PELLIX_BUS_CARDBUS || PELLIX_HOST_NT
  adapter.InquiryFormat[target] = format;
#else
  (void)adapter;
  (void)target;
  (void)format;
#endif
}

// Fdisk95Option (Windows NT builds); 0 elsewhere.
inline UCHAR Fdisk95OptionOf(const AdapterExtension& adapter) {
#if PELLIX_HOST_NT
  return adapter.Fdisk95Option;
#else
  (void)adapter;
  return 0;
#endif
}

inline void SetFdisk95Option(AdapterExtension& adapter, UCHAR value) {
#if PELLIX_HOST_NT
  adapter.Fdisk95Option = value;
#else
  (void)adapter;
  (void)value;
#endif
}

// ControllerVariant and the card function's PCI location (Windows NT CardBus build); 0 elsewhere.
struct PciLocation {
  ULONG Bus;
  ULONG Device;
  ULONG Function;
};
inline UCHAR ControllerVariantOf(const AdapterExtension& adapter) {
#if PELLIX_BUS_CARDBUS && PELLIX_HOST_NT
  return adapter.ControllerVariant;
#else
  (void)adapter;
  return 0;
#endif
}
inline void SetControllerVariant(AdapterExtension& adapter, UCHAR variant) {
#if PELLIX_BUS_CARDBUS && PELLIX_HOST_NT
  adapter.ControllerVariant = variant;
#else
  (void)adapter;
  (void)variant;
#endif
}
inline PciLocation PciLocationOf(const AdapterExtension& adapter) {
#if PELLIX_BUS_CARDBUS && PELLIX_HOST_NT
  return PciLocation{adapter.PciBus, adapter.PciDevice, adapter.PciFunction};
#else
  (void)adapter;
  return PciLocation{0, 0, 0};
#endif
}
inline void SetPciLocation(AdapterExtension& adapter, const PciLocation& location) {
#if PELLIX_BUS_CARDBUS && PELLIX_HOST_NT
  adapter.PciBus = location.Bus;
  adapter.PciDevice = location.Device;
  adapter.PciFunction = location.Function;
#else
  (void)adapter;
  (void)location;
#endif
}

// AdapterStopped (Windows NT builds): set while the port driver has the adapter stopped; 0
// elsewhere.
inline UCHAR AdapterStoppedOf(const AdapterExtension& adapter) {
#if PELLIX_HOST_NT
  return adapter.AdapterStopped;
#else
  (void)adapter;
  return 0;
#endif
}

// PioBusMasterActive (Windows NT CardBus build); 0 elsewhere.
inline UCHAR PioBusMasterActiveOf(const AdapterExtension& adapter) {
#if PELLIX_BUS_CARDBUS && PELLIX_HOST_NT
  return adapter.PioBusMasterActive;
#else
  (void)adapter;
  return 0;
#endif
}
inline void SetPioBusMasterActive(AdapterExtension& adapter, UCHAR active) {
#if PELLIX_BUS_CARDBUS && PELLIX_HOST_NT
  adapter.PioBusMasterActive = active;
#else
  (void)adapter;
  (void)active;
#endif
}

// ---- Global state, one instance for every adapter of the driver -------------------------------

// The machine's reset vector identifies a PC-98 machine.
extern UCHAR Pc98Machine;

}  // namespace pellix::PELLIX_BUILD_NAMESPACE

#endif  // toggled guard
