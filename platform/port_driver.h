// The SCSI port driver as a miniport sees it: the request block, the registration record, the
// adapter configuration, the notifications and every port routine the drivers call. Our own
// declarations with the standard names and signatures; global namespace, freestanding, widths
// of 32-bit Windows. Pointers keep the host's width, so record sizes are never taken from
// sizeof where the port driver expects a fixed value (see HwInitializationDataSize); the 32-bit
// layouts are asserted below. The routines have C linkage: the Windows binaries import them by
// these names from SCSIPORT.SYS.
#ifndef PELLIX_PLATFORM_PORT_DRIVER_H_
#define PELLIX_PLATFORM_PORT_DRIVER_H_

#include "platform/win_types.h"

struct _W9X_REQUEST_RECORD;  // platform/w9x_port.h

// ---- Request block ----------------------------------------------------------------------------

typedef LARGE_INTEGER SCSI_PHYSICAL_ADDRESS, *PSCSI_PHYSICAL_ADDRESS;

typedef struct _SCSI_REQUEST_BLOCK {
  USHORT Length;
  UCHAR Function;
  UCHAR SrbStatus;
  UCHAR ScsiStatus;
  UCHAR PathId;
  UCHAR TargetId;
  UCHAR Lun;
  UCHAR QueueTag;
  UCHAR QueueAction;
  UCHAR CdbLength;
  UCHAR SenseInfoBufferLength;
  ULONG SrbFlags;
  ULONG DataTransferLength;
  ULONG TimeOutValue;  // seconds
  PVOID DataBuffer;
  PVOID SenseInfoBuffer;
  struct _SCSI_REQUEST_BLOCK* NextSrb;
  PVOID OriginalRequest;
  PVOID SrbExtension;
  ULONG QueueSortKey;
  UCHAR Cdb[16];
  // Windows 9x port driver only: the request record this block was made from, or null. Stands
  // directly after the standard fields (offset 64 on 32-bit Windows).
  struct _W9X_REQUEST_RECORD* W9xRequestLink;
} SCSI_REQUEST_BLOCK, *PSCSI_REQUEST_BLOCK;

static_assert(offsetof(SCSI_REQUEST_BLOCK, W9xRequestLink) ==
                  (offsetof(SCSI_REQUEST_BLOCK, Cdb) + 16 + alignof(void*) - 1) / alignof(void*) *
                      alignof(void*),
              "the request link follows the standard fields");
// On 32-bit Windows the standard fields take 64 bytes, and the link stands at offset 64.
static_assert(sizeof(void*) != 4 || (offsetof(SCSI_REQUEST_BLOCK, SrbFlags) == 12 &&
                                     offsetof(SCSI_REQUEST_BLOCK, DataTransferLength) == 16 &&
                                     offsetof(SCSI_REQUEST_BLOCK, TimeOutValue) == 20 &&
                                     offsetof(SCSI_REQUEST_BLOCK, DataBuffer) == 24 &&
                                     offsetof(SCSI_REQUEST_BLOCK, SenseInfoBuffer) == 28 &&
                                     offsetof(SCSI_REQUEST_BLOCK, SrbExtension) == 40 &&
                                     offsetof(SCSI_REQUEST_BLOCK, QueueSortKey) == 44 &&
                                     offsetof(SCSI_REQUEST_BLOCK, Cdb) == 48 &&
                                     offsetof(SCSI_REQUEST_BLOCK, W9xRequestLink) == 64 &&
                                     sizeof(SCSI_REQUEST_BLOCK) == 68),
              "32-bit layout of the request block");

// SRB functions.
inline constexpr UCHAR SRB_FUNCTION_EXECUTE_SCSI = 0x00;
inline constexpr UCHAR SRB_FUNCTION_CLAIM_DEVICE = 0x01;
inline constexpr UCHAR SRB_FUNCTION_IO_CONTROL = 0x02;
inline constexpr UCHAR SRB_FUNCTION_RECEIVE_EVENT = 0x03;
inline constexpr UCHAR SRB_FUNCTION_RELEASE_QUEUE = 0x04;
inline constexpr UCHAR SRB_FUNCTION_ATTACH_DEVICE = 0x05;
inline constexpr UCHAR SRB_FUNCTION_RELEASE_DEVICE = 0x06;
inline constexpr UCHAR SRB_FUNCTION_SHUTDOWN = 0x07;
inline constexpr UCHAR SRB_FUNCTION_FLUSH = 0x08;
inline constexpr UCHAR SRB_FUNCTION_ABORT_COMMAND = 0x10;
inline constexpr UCHAR SRB_FUNCTION_RELEASE_RECOVERY = 0x11;
inline constexpr UCHAR SRB_FUNCTION_RESET_BUS = 0x12;
inline constexpr UCHAR SRB_FUNCTION_RESET_DEVICE = 0x13;
inline constexpr UCHAR SRB_FUNCTION_TERMINATE_IO = 0x14;
inline constexpr UCHAR SRB_FUNCTION_FLUSH_QUEUE = 0x15;
inline constexpr UCHAR SRB_FUNCTION_REMOVE_DEVICE = 0x16;

// SRB statuses (SrbStatus).
inline constexpr UCHAR SRB_STATUS_PENDING = 0x00;
inline constexpr UCHAR SRB_STATUS_SUCCESS = 0x01;
inline constexpr UCHAR SRB_STATUS_ABORTED = 0x02;
inline constexpr UCHAR SRB_STATUS_ABORT_FAILED = 0x03;
inline constexpr UCHAR SRB_STATUS_ERROR = 0x04;
inline constexpr UCHAR SRB_STATUS_BUSY = 0x05;
inline constexpr UCHAR SRB_STATUS_INVALID_REQUEST = 0x06;
inline constexpr UCHAR SRB_STATUS_INVALID_PATH_ID = 0x07;
inline constexpr UCHAR SRB_STATUS_NO_DEVICE = 0x08;
inline constexpr UCHAR SRB_STATUS_TIMEOUT = 0x09;
inline constexpr UCHAR SRB_STATUS_SELECTION_TIMEOUT = 0x0A;
inline constexpr UCHAR SRB_STATUS_COMMAND_TIMEOUT = 0x0B;
inline constexpr UCHAR SRB_STATUS_MESSAGE_REJECTED = 0x0D;
inline constexpr UCHAR SRB_STATUS_BUS_RESET = 0x0E;
inline constexpr UCHAR SRB_STATUS_PARITY_ERROR = 0x0F;
inline constexpr UCHAR SRB_STATUS_REQUEST_SENSE_FAILED = 0x10;
inline constexpr UCHAR SRB_STATUS_NO_HBA = 0x11;
inline constexpr UCHAR SRB_STATUS_DATA_OVERRUN = 0x12;
inline constexpr UCHAR SRB_STATUS_UNEXPECTED_BUS_FREE = 0x13;
inline constexpr UCHAR SRB_STATUS_PHASE_SEQUENCE_FAILURE = 0x14;
inline constexpr UCHAR SRB_STATUS_BAD_SRB_BLOCK_LENGTH = 0x15;
inline constexpr UCHAR SRB_STATUS_REQUEST_FLUSHED = 0x16;
inline constexpr UCHAR SRB_STATUS_INVALID_LUN = 0x20;
inline constexpr UCHAR SRB_STATUS_INVALID_TARGET_ID = 0x21;
inline constexpr UCHAR SRB_STATUS_BAD_FUNCTION = 0x22;
inline constexpr UCHAR SRB_STATUS_ERROR_RECOVERY = 0x23;
inline constexpr UCHAR SRB_STATUS_QUEUE_FROZEN = 0x40;
inline constexpr UCHAR SRB_STATUS_AUTOSENSE_VALID = 0x80;  // sense data filled in by the miniport

// The status without its two qualifier bits.
inline constexpr UCHAR SRB_STATUS(UCHAR status) {
  return static_cast<UCHAR>(status & ~(SRB_STATUS_AUTOSENSE_VALID | SRB_STATUS_QUEUE_FROZEN));
}

// SRB flags (SrbFlags).
inline constexpr ULONG SRB_FLAGS_QUEUE_ACTION_ENABLE = 0x00000002;
inline constexpr ULONG SRB_FLAGS_DISABLE_DISCONNECT = 0x00000004;
inline constexpr ULONG SRB_FLAGS_DISABLE_SYNCH_TRANSFER = 0x00000008;
inline constexpr ULONG SRB_FLAGS_BYPASS_FROZEN_QUEUE = 0x00000010;
inline constexpr ULONG SRB_FLAGS_DISABLE_AUTOSENSE = 0x00000020;
inline constexpr ULONG SRB_FLAGS_DATA_IN = 0x00000040;   // device to memory
inline constexpr ULONG SRB_FLAGS_DATA_OUT = 0x00000080;  // memory to device
inline constexpr ULONG SRB_FLAGS_NO_DATA_TRANSFER = 0x00000000;
inline constexpr ULONG SRB_FLAGS_UNSPECIFIED_DIRECTION = SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT;
inline constexpr ULONG SRB_FLAGS_NO_QUEUE_FREEZE = 0x00000100;
inline constexpr ULONG SRB_FLAGS_ADAPTER_CACHE_ENABLE = 0x00000200;

// ---- Buses, interrupts, access ranges ---------------------------------------------------------

typedef enum _INTERFACE_TYPE {
  InterfaceTypeUndefined = -1,
  Internal = 0,
  Isa = 1,
  Eisa = 2,
  MicroChannel = 3,
  TurboChannel = 4,
  PCIBus = 5,
  VMEBus = 6,
  NuBus = 7,
  PCMCIABus = 8,
  CBus = 9,
  MPIBus = 10,
  MPSABus = 11,
  ProcessorInternal = 12,
  InternalPowerBus = 13,
  PNPISABus = 14,
  PNPBus = 15,
  MaximumInterfaceType
} INTERFACE_TYPE;

typedef enum _KINTERRUPT_MODE {
  LevelSensitive = 0,
  Latched = 1,
} KINTERRUPT_MODE;

typedef enum _BUS_DATA_TYPE {
  ConfigurationSpaceUndefined = -1,
  Cmos = 0,
  EisaConfiguration = 1,
  Pos = 2,
  CbusConfiguration = 3,
  PCIConfiguration = 4,
  VMEConfiguration = 5,
  NuBusConfiguration = 6,
  PCMCIAConfiguration = 7,
  MPIConfiguration = 8,
  MPSAConfiguration = 9,
  PNPISAConfiguration = 10,
  MaximumBusDataType
} BUS_DATA_TYPE;

typedef enum _DMA_WIDTH { Width8Bits, Width16Bits, Width32Bits, MaximumDmaWidth } DMA_WIDTH;
typedef enum _DMA_SPEED { Compatible, TypeA, TypeB, TypeC, TypeF, MaximumDmaSpeed } DMA_SPEED;

// PCI slot number of the bus-data routines: device in bits 0 to 4, function in bits 5 to 7.
typedef struct _PCI_SLOT_NUMBER {
  union {
    struct {
      ULONG DeviceNumber : 5;
      ULONG FunctionNumber : 3;
      ULONG Reserved : 24;
    } bits;
    ULONG AsULONG;
  } u;
} PCI_SLOT_NUMBER, *PPCI_SLOT_NUMBER;

// A register or memory range of an adapter (16 bytes).
typedef struct _ACCESS_RANGE {
  SCSI_PHYSICAL_ADDRESS RangeStart;
  ULONG RangeLength;
  BOOLEAN RangeInMemory;
} ACCESS_RANGE, *PACCESS_RANGE;

static_assert(sizeof(ACCESS_RANGE) == 16);

// "Not set" value of the configuration fields the port driver leaves to the miniport.
inline constexpr ULONG SP_UNINITIALIZED_VALUE = 0xFFFFFFFF;
inline constexpr UCHAR SP_UNTAGGED = 0xFF;

typedef struct _PORT_CONFIGURATION_INFORMATION {
  ULONG Length;
  ULONG SystemIoBusNumber;
  INTERFACE_TYPE AdapterInterfaceType;
  ULONG BusInterruptLevel;
  ULONG BusInterruptVector;
  KINTERRUPT_MODE InterruptMode;
  ULONG MaximumTransferLength;
  ULONG NumberOfPhysicalBreaks;
  ULONG DmaChannel;
  ULONG DmaPort;
  DMA_WIDTH DmaWidth;
  DMA_SPEED DmaSpeed;
  ULONG AlignmentMask;
  ULONG NumberOfAccessRanges;
  ACCESS_RANGE (*AccessRanges)[];
  PVOID Reserved;
  UCHAR NumberOfBuses;
  UCHAR InitiatorBusId[8];
  BOOLEAN ScatterGather;
  BOOLEAN Master;
  BOOLEAN CachesData;
  BOOLEAN AdapterScansDown;
  BOOLEAN AtdiskPrimaryClaimed;
  BOOLEAN AtdiskSecondaryClaimed;
  BOOLEAN Dma32BitAddresses;
  BOOLEAN DemandMode;
  BOOLEAN MapBuffers;
  BOOLEAN NeedPhysicalAddresses;
  BOOLEAN TaggedQueuing;
  BOOLEAN AutoRequestSense;
  BOOLEAN MultipleRequestPerLu;
  BOOLEAN ReceiveEvent;
  BOOLEAN RealModeInitialized;
  BOOLEAN BufferAccessScsiPortControlled;
  UCHAR MaximumNumberOfTargets;
  UCHAR ReservedUchars[2];
  ULONG SlotNumber;
  ULONG BusInterruptLevel2;
  ULONG BusInterruptVector2;
  KINTERRUPT_MODE InterruptMode2;
  ULONG DmaChannel2;
  ULONG DmaPort2;
  DMA_WIDTH DmaWidth2;
  DMA_SPEED DmaSpeed2;
  ULONG DeviceExtensionSize;
  ULONG SpecificLuExtensionSize;
  ULONG SrbExtensionSize;
} PORT_CONFIGURATION_INFORMATION, *PPORT_CONFIGURATION_INFORMATION;

static_assert(sizeof(void*) != 4 ||
                  (offsetof(PORT_CONFIGURATION_INFORMATION, AccessRanges) == 56 &&
                   offsetof(PORT_CONFIGURATION_INFORMATION, NumberOfBuses) == 64 &&
                   offsetof(PORT_CONFIGURATION_INFORMATION, InitiatorBusId) == 65 &&
                   offsetof(PORT_CONFIGURATION_INFORMATION, ScatterGather) == 73 &&
                   offsetof(PORT_CONFIGURATION_INFORMATION, MapBuffers) == 81 &&
                   offsetof(PORT_CONFIGURATION_INFORMATION, MaximumNumberOfTargets) == 89 &&
                   offsetof(PORT_CONFIGURATION_INFORMATION, SlotNumber) == 92 &&
                   offsetof(PORT_CONFIGURATION_INFORMATION, DeviceExtensionSize) == 124 &&
                   sizeof(PORT_CONFIGURATION_INFORMATION) == 136),
              "32-bit layout of the adapter configuration");

// ---- Adapter control --------------------------------------------------------------------------

// The port driver may pass any 32-bit value (later systems know more types than these), so the
// type holds every int as the C enumeration of the port driver's interface does.
typedef enum _SCSI_ADAPTER_CONTROL_TYPE : int {
  ScsiQuerySupportedControlTypes = 0,
  ScsiStopAdapter = 1,
  ScsiRestartAdapter = 2,
  ScsiSetBootConfig = 3,
  ScsiSetRunningConfig = 4,
  ScsiAdapterControlMax = 5,
} SCSI_ADAPTER_CONTROL_TYPE;

typedef enum _SCSI_ADAPTER_CONTROL_STATUS {
  ScsiAdapterControlSuccess = 0,
  ScsiAdapterControlUnsuccessful = 1,
} SCSI_ADAPTER_CONTROL_STATUS;

// Parameter of ScsiQuerySupportedControlTypes: the miniport fills the first MaxControlType
// entries (at most ScsiAdapterControlMax).
typedef struct _SCSI_SUPPORTED_CONTROL_TYPE_LIST {
  ULONG MaxControlType;
  BOOLEAN SupportedTypeList[ScsiAdapterControlMax];
} SCSI_SUPPORTED_CONTROL_TYPE_LIST, *PSCSI_SUPPORTED_CONTROL_TYPE_LIST;

// ---- The miniport's entries and its registration record ---------------------------------------

typedef BOOLEAN(PELLIX_STDCALL* PHW_INITIALIZE)(PVOID DeviceExtension);
typedef BOOLEAN(PELLIX_STDCALL* PHW_STARTIO)(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb);
typedef BOOLEAN(PELLIX_STDCALL* PHW_INTERRUPT)(PVOID DeviceExtension);
typedef VOID(PELLIX_STDCALL* PHW_TIMER)(PVOID DeviceExtension);
typedef VOID(PELLIX_STDCALL* PHW_DMA_STARTED)(PVOID DeviceExtension);
typedef ULONG(PELLIX_STDCALL* PHW_FIND_ADAPTER)(PVOID DeviceExtension, PVOID HwContext,
                                                PVOID BusInformation, PCHAR ArgumentString,
                                                PPORT_CONFIGURATION_INFORMATION ConfigInfo,
                                                PBOOLEAN Again);
typedef BOOLEAN(PELLIX_STDCALL* PHW_RESET_BUS)(PVOID DeviceExtension, ULONG PathId);
typedef BOOLEAN(PELLIX_STDCALL* PHW_ADAPTER_STATE)(PVOID DeviceExtension, PVOID Context,
                                                   BOOLEAN SaveState);
typedef SCSI_ADAPTER_CONTROL_STATUS(PELLIX_STDCALL* PHW_ADAPTER_CONTROL)(
    PVOID DeviceExtension, SCSI_ADAPTER_CONTROL_TYPE ControlType, PVOID Parameters);

typedef struct _HW_INITIALIZATION_DATA {
  ULONG HwInitializationDataSize;  // 76 or 80 (see below), never sizeof on the host
  INTERFACE_TYPE AdapterInterfaceType;
  PHW_INITIALIZE HwInitialize;
  PHW_STARTIO HwStartIo;
  PHW_INTERRUPT HwInterrupt;
  PHW_FIND_ADAPTER HwFindAdapter;
  PHW_RESET_BUS HwResetBus;
  PHW_DMA_STARTED HwDmaStarted;
  PHW_ADAPTER_STATE HwAdapterState;
  ULONG DeviceExtensionSize;
  ULONG SpecificLuExtensionSize;
  ULONG SrbExtensionSize;
  ULONG NumberOfAccessRanges;
  PVOID Reserved;
  BOOLEAN MapBuffers;
  BOOLEAN NeedPhysicalAddresses;
  BOOLEAN TaggedQueuing;
  BOOLEAN AutoRequestSense;
  BOOLEAN MultipleRequestPerLu;
  BOOLEAN ReceiveEvent;
  USHORT VendorIdLength;
  PVOID VendorId;
  USHORT ReservedUshort;
  USHORT DeviceIdLength;
  PVOID DeviceId;
  PHW_ADAPTER_CONTROL HwAdapterControl;  // read only when the size says 80
} HW_INITIALIZATION_DATA, *PHW_INITIALIZATION_DATA;

// Values of HwInitializationDataSize: the 32-bit record up to DeviceId, and with
// HwAdapterControl.
inline constexpr ULONG HW_INITIALIZATION_DATA_SIZE_BASE = 76;
inline constexpr ULONG HW_INITIALIZATION_DATA_SIZE_ADAPTER_CONTROL = 80;

static_assert(sizeof(void*) != 4 ||
                  (offsetof(HW_INITIALIZATION_DATA, HwFindAdapter) == 20 &&
                   offsetof(HW_INITIALIZATION_DATA, DeviceExtensionSize) == 36 &&
                   offsetof(HW_INITIALIZATION_DATA, NumberOfAccessRanges) == 48 &&
                   offsetof(HW_INITIALIZATION_DATA, MapBuffers) == 56 &&
                   offsetof(HW_INITIALIZATION_DATA, VendorIdLength) == 62 &&
                   offsetof(HW_INITIALIZATION_DATA, VendorId) == 64 &&
                   offsetof(HW_INITIALIZATION_DATA, DeviceIdLength) == 70 &&
                   offsetof(HW_INITIALIZATION_DATA, DeviceId) == 72 &&
                   offsetof(HW_INITIALIZATION_DATA, HwAdapterControl) ==
                       HW_INITIALIZATION_DATA_SIZE_BASE &&
                   sizeof(HW_INITIALIZATION_DATA) == HW_INITIALIZATION_DATA_SIZE_ADAPTER_CONTROL),
              "32-bit layout of the registration record");

// Results of HwFindAdapter.
inline constexpr ULONG SP_RETURN_NOT_FOUND = 0;
inline constexpr ULONG SP_RETURN_FOUND = 1;
inline constexpr ULONG SP_RETURN_ERROR = 2;
inline constexpr ULONG SP_RETURN_BAD_CONFIG = 3;

// ---- Notifications and the error log ---------------------------------------------------------

typedef enum _SCSI_NOTIFICATION_TYPE {
  RequestComplete = 0,        // (extension, srb)
  NextRequest = 1,            // (extension)
  NextLuRequest = 2,          // (extension, path, target, lun)
  ResetDetected = 3,          // (extension)
  CallDisableInterrupts = 4,  // (extension, routine)
  CallEnableInterrupts = 5,   // (extension, routine)
  RequestTimerCall = 6,       // (extension, routine, microseconds); 0 microseconds cancels
  BusChangeDetected = 7,      // (extension, path)
} SCSI_NOTIFICATION_TYPE;

// Error codes of ScsiPortLogError.
inline constexpr ULONG SP_BUS_PARITY_ERROR = 0x0001;
inline constexpr ULONG SP_UNEXPECTED_DISCONNECT = 0x0002;
inline constexpr ULONG SP_INVALID_RESELECTION = 0x0003;
inline constexpr ULONG SP_BUS_TIME_OUT = 0x0004;
inline constexpr ULONG SP_PROTOCOL_ERROR = 0x0005;
inline constexpr ULONG SP_INTERNAL_ADAPTER_ERROR = 0x0006;
inline constexpr ULONG SP_REQUEST_TIMEOUT = 0x0007;
inline constexpr ULONG SP_IRQ_NOT_RESPONDING = 0x0008;
inline constexpr ULONG SP_BAD_FW_WARNING = 0x0009;
inline constexpr ULONG SP_BAD_FW_ERROR = 0x000A;

// ---- Port routines ----------------------------------------------------------------------------

// Registration and configuration.
extern "C" ULONG PELLIX_STDCALL ScsiPortInitialize(PVOID Argument1, PVOID Argument2,
                                                   PHW_INITIALIZATION_DATA HwInitializationData,
                                                   PVOID HwContext);
extern "C" PVOID PELLIX_STDCALL ScsiPortGetDeviceBase(PVOID HwDeviceExtension,
                                                      INTERFACE_TYPE BusType,
                                                      ULONG SystemIoBusNumber,
                                                      SCSI_PHYSICAL_ADDRESS IoAddress,
                                                      ULONG NumberOfBytes, BOOLEAN InIoSpace);
extern "C" VOID PELLIX_STDCALL ScsiPortFreeDeviceBase(PVOID HwDeviceExtension, PVOID MappedAddress);
extern "C" SCSI_PHYSICAL_ADDRESS PELLIX_STDCALL
ScsiPortConvertUlongToPhysicalAddress(ULONG UlongAddress);
// The low 32 bits of a physical address; the port driver exports no routine for it.
inline ULONG ScsiPortConvertPhysicalAddressToUlong(SCSI_PHYSICAL_ADDRESS Address) {
  return Address.u.LowPart;
}
// Bus data: the number of bytes transferred; 0 when the bus does not exist. An empty PCI slot
// reads 2 bytes of vendor identifier 0xFFFF.
extern "C" ULONG PELLIX_STDCALL ScsiPortGetBusData(PVOID DeviceExtension, ULONG BusDataType,
                                                   ULONG SystemIoBusNumber, ULONG SlotNumber,
                                                   PVOID Buffer, ULONG Length);
extern "C" ULONG PELLIX_STDCALL ScsiPortSetBusDataByOffset(PVOID DeviceExtension, ULONG BusDataType,
                                                           ULONG SystemIoBusNumber,
                                                           ULONG SlotNumber, PVOID Buffer,
                                                           ULONG Offset, ULONG Length);
// Physically contiguous, uncached memory shared with the adapter; only during HwFindAdapter.
extern "C" PVOID PELLIX_STDCALL ScsiPortGetUncachedExtension(
    PVOID HwDeviceExtension, PPORT_CONFIGURATION_INFORMATION ConfigInfo, ULONG NumberOfBytes);
// Physical address of VirtualAddress (inside the request's data buffer, or with a null request
// inside the uncached extension or an SrbExtension) and the length of the physically contiguous
// run that starts there.
extern "C" SCSI_PHYSICAL_ADDRESS PELLIX_STDCALL ScsiPortGetPhysicalAddress(PVOID HwDeviceExtension,
                                                                           PSCSI_REQUEST_BLOCK Srb,
                                                                           PVOID VirtualAddress,
                                                                           PULONG Length);

// Requests and completion.
extern "C" PVOID PELLIX_STDCALL ScsiPortGetLogicalUnit(PVOID HwDeviceExtension, UCHAR PathId,
                                                       UCHAR TargetId, UCHAR Lun);
extern "C" VOID PELLIX_CDECL ScsiPortNotification(SCSI_NOTIFICATION_TYPE NotificationType,
                                                  PVOID HwDeviceExtension, ...);
// Ends every request the port driver holds for the unit with SrbStatus (0xFF as PathId,
// TargetId or Lun matches any).
extern "C" VOID PELLIX_STDCALL ScsiPortCompleteRequest(PVOID HwDeviceExtension, UCHAR PathId,
                                                       UCHAR TargetId, UCHAR Lun, UCHAR SrbStatus);
extern "C" VOID PELLIX_STDCALL ScsiPortLogError(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb,
                                                UCHAR PathId, UCHAR TargetId, UCHAR Lun,
                                                ULONG ErrorCode, ULONG UniqueId);

// Port (I/O space) access on addresses from ScsiPortGetDeviceBase.
extern "C" UCHAR PELLIX_STDCALL ScsiPortReadPortUchar(PUCHAR Port);
extern "C" USHORT PELLIX_STDCALL ScsiPortReadPortUshort(PUSHORT Port);
extern "C" ULONG PELLIX_STDCALL ScsiPortReadPortUlong(PULONG Port);
extern "C" VOID PELLIX_STDCALL ScsiPortWritePortUchar(PUCHAR Port, UCHAR Value);
extern "C" VOID PELLIX_STDCALL ScsiPortWritePortUshort(PUSHORT Port, USHORT Value);
extern "C" VOID PELLIX_STDCALL ScsiPortWritePortUlong(PULONG Port, ULONG Value);
extern "C" VOID PELLIX_STDCALL ScsiPortReadPortBufferUchar(PUCHAR Port, PUCHAR Buffer, ULONG Count);
extern "C" VOID PELLIX_STDCALL ScsiPortReadPortBufferUshort(PUSHORT Port, PUSHORT Buffer,
                                                            ULONG Count);
extern "C" VOID PELLIX_STDCALL ScsiPortReadPortBufferUlong(PULONG Port, PULONG Buffer, ULONG Count);
extern "C" VOID PELLIX_STDCALL ScsiPortWritePortBufferUchar(PUCHAR Port, PUCHAR Buffer,
                                                            ULONG Count);
extern "C" VOID PELLIX_STDCALL ScsiPortWritePortBufferUshort(PUSHORT Port, PUSHORT Buffer,
                                                             ULONG Count);
extern "C" VOID PELLIX_STDCALL ScsiPortWritePortBufferUlong(PULONG Port, PULONG Buffer,
                                                            ULONG Count);

// Register (memory space) access: mapped memory ranges, or ordinary memory.
extern "C" UCHAR PELLIX_STDCALL ScsiPortReadRegisterUchar(PUCHAR Register);
extern "C" USHORT PELLIX_STDCALL ScsiPortReadRegisterUshort(PUSHORT Register);
extern "C" ULONG PELLIX_STDCALL ScsiPortReadRegisterUlong(PULONG Register);
extern "C" VOID PELLIX_STDCALL ScsiPortWriteRegisterUchar(PUCHAR Register, UCHAR Value);
extern "C" VOID PELLIX_STDCALL ScsiPortWriteRegisterUshort(PUSHORT Register, USHORT Value);
extern "C" VOID PELLIX_STDCALL ScsiPortWriteRegisterUlong(PULONG Register, ULONG Value);
extern "C" VOID PELLIX_STDCALL ScsiPortReadRegisterBufferUchar(PUCHAR Register, PUCHAR Buffer,
                                                               ULONG Count);
extern "C" VOID PELLIX_STDCALL ScsiPortReadRegisterBufferUshort(PUSHORT Register, PUSHORT Buffer,
                                                                ULONG Count);
extern "C" VOID PELLIX_STDCALL ScsiPortReadRegisterBufferUlong(PULONG Register, PULONG Buffer,
                                                               ULONG Count);
extern "C" VOID PELLIX_STDCALL ScsiPortWriteRegisterBufferUchar(PUCHAR Register, PUCHAR Buffer,
                                                                ULONG Count);
extern "C" VOID PELLIX_STDCALL ScsiPortWriteRegisterBufferUshort(PUSHORT Register, PUSHORT Buffer,
                                                                 ULONG Count);
extern "C" VOID PELLIX_STDCALL ScsiPortWriteRegisterBufferUlong(PULONG Register, PULONG Buffer,
                                                                ULONG Count);

// Busy wait; every wait of the drivers is built from it.
extern "C" VOID PELLIX_STDCALL ScsiPortStallExecution(ULONG Delay);
extern "C" VOID PELLIX_STDCALL ScsiPortMoveMemory(PVOID WriteBuffer, PVOID ReadBuffer,
                                                  ULONG Length);

#endif  // PELLIX_PLATFORM_PORT_DRIVER_H_
