// The card's task file: the ATA command block, the control block and, in CardBus mode, the
// controller's own registers in the same I/O block; and the small primitives built on them
// (select, busy waits, interrupt clearing, the software resets, the data-port bracket).
//
// CardBus mode: one block of 32 ports at RegisterBase. 16-bit mode: the command block
// (8 ports) at RegisterBase and the control block (2 ports) at ControlBase. `TaskFile` hides
// the difference behind two bases: the command block and the control block.
//
// Every wait is a bounded busy wait of ScsiPortStallExecution steps. No primitive fails with a
// code: each returns the last status read (or a boolean) and its caller judges.
#if defined(PELLIX_CORE_TASKFILE_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_CORE_TASKFILE_H_
#undef PELLIX_CORE_TASKFILE_H_
#else
#define PELLIX_CORE_TASKFILE_H_
#endif

#include "core/build.h"
#include "core/records.h"
#include "platform/port_driver.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

// ---- Register offsets -------------------------------------------------------------------------

// ATA command block, from its base (CardBus: RegisterBase + 0x10; 16-bit: RegisterBase).
inline constexpr ULONG kRegData = 0x0;             // 16-bit words or 32-bit double words
inline constexpr ULONG kRegError = 0x1;            // read: error bits
inline constexpr ULONG kRegFeatures = 0x1;         // write: features
inline constexpr ULONG kRegSectorCount = 0x2;      // write: sector count / command parameter
inline constexpr ULONG kRegInterruptReason = 0x2;  // read, ATAPI: CoD (bit 0), IO (bit 1)
inline constexpr ULONG kRegSectorNumber = 0x3;
inline constexpr ULONG kRegCylinderLow = 0x4;  // ATAPI byte count bits 7:0
inline constexpr ULONG kRegByteCountLow = 0x4;
inline constexpr ULONG kRegCylinderHigh = 0x5;  // ATAPI byte count bits 15:8
inline constexpr ULONG kRegByteCountHigh = 0x5;
inline constexpr ULONG kRegDeviceHead = 0x6;
inline constexpr ULONG kRegStatus = 0x7;   // read: status; clears the device's interrupt request
inline constexpr ULONG kRegCommand = 0x7;  // write: command code

// ATA control block, from its base (CardBus: RegisterBase + 0x1E; 16-bit: ControlBase).
inline constexpr ULONG kRegAlternateStatus = 0x0;  // read: status, interrupt request untouched
inline constexpr ULONG kRegDeviceControl = 0x0;    // write: nIEN and SRST
inline constexpr ULONG kRegCardControl = 0x1;      // 16-bit mode: card control

// CardBus mode: the whole 32-port block, from RegisterBase.
inline constexpr ULONG kOffsetControllerStatus = 0x00;  // read, 8 bits
inline constexpr ULONG kOffsetInterruptControl = 0x01;  // write, 8 bits
inline constexpr ULONG kOffsetControlRegister = 0x02;   // write, 8 bits: ControlImage
inline constexpr ULONG kOffsetEngineSelect = 0x04;      // write, 8 bits
inline constexpr ULONG kOffsetPrdAddress = 0x08;        // read / write, 32 bits
inline constexpr ULONG kOffsetPrdLength = 0x0C;         // write, 32 bits
inline constexpr ULONG kOffsetCommandBlock = 0x10;      // ATA command block (8 ports)
inline constexpr ULONG kOffsetWindowAddress = 0x18;     // read, 32 bits: memory-window base
inline constexpr ULONG kOffsetEnginePosition = 0x1C;    // read, 8 bits
inline constexpr ULONG kOffsetEngineControl = 0x1D;     // read / write, 8 bits
inline constexpr ULONG kOffsetControlBlock = 0x1E;      // Alternate Status / Device Control
inline constexpr ULONG kOffsetTimingRegister = 0x1F;    // write, 8 bits: TimingValue
inline constexpr ULONG kCardBusRegisterSpan = 0x20;     // the 32-port block

inline constexpr ULONG kCommandBlockSpan = 8;  // 16-bit mode: ports at RegisterBase
inline constexpr ULONG kControlBlockSpan = 2;  // 16-bit mode: ports at ControlBase

// ---- Status (Status and Alternate Status) -----------------------------------------------------

inline constexpr UCHAR kStatusBusy = 0x80;          // BSY
inline constexpr UCHAR kStatusDeviceReady = 0x40;   // DRDY
inline constexpr UCHAR kStatusSeekComplete = 0x10;  // DSC
inline constexpr UCHAR kStatusDataRequest = 0x08;   // DRQ
inline constexpr UCHAR kStatusIndex = 0x02;         // index; always ignored
inline constexpr UCHAR kStatusError = 0x01;         // ERR
inline constexpr UCHAR kStatusReadyMask = 0xFD;     // everything but the index bit
inline constexpr UCHAR kStatusReady = 0x50;         // DRDY and DSC alone
inline constexpr UCHAR kStatusNothing = 0xFF;       // nothing drives the bus: no device, no card

// Ready: DRDY and DSC set and BSY, DRQ, ERR and every other bit clear, the index bit ignored.
constexpr bool StatusIsReady(UCHAR status) {
  return (status & kStatusReadyMask) == kStatusReady;
}

// ---- Device Control (bit 3 is always written as 1) --------------------------------------------

inline constexpr UCHAR kDeviceControlInterruptsOn = 0x08;   // nIEN clear, reset released
inline constexpr UCHAR kDeviceControlInterruptsOff = 0x0A;  // nIEN set
inline constexpr UCHAR kDeviceControlResetCardBus = 0x0C;   // SRST, interrupts enabled
inline constexpr UCHAR kDeviceControlResetPc16 = 0x0E;      // SRST, interrupts disabled
inline constexpr UCHAR kDeviceControlReset =
    kCardBus ? kDeviceControlResetCardBus : kDeviceControlResetPc16;
// What ChannelReset leaves behind: the 16-bit builds keep device interrupts off.
inline constexpr UCHAR kDeviceControlAfterChannelReset =
    kCardBus ? kDeviceControlInterruptsOn : kDeviceControlInterruptsOff;

// ---- Device/Head -------------------------------------------------------------------------------

inline constexpr UCHAR kSelectDevice0 = 0xA0;  // bits 7 and 5 set, device bit clear
inline constexpr UCHAR kSelectDevice1 = 0xB0;  // bits 7 and 5 set, device bit (4) set

// ((n OR 0xFA) << 4) truncated to 8 bits: 0xA0 for device 0, 0xB0 for device 1.
constexpr UCHAR DeviceSelectValue(ULONG device) {
  return static_cast<UCHAR>((device | 0xFA) << 4);
}
// The bare device bit, written by INITIALIZE DEVICE PARAMETERS and SET FEATURES.
constexpr UCHAR DeviceBit(ULONG device) {
  return static_cast<UCHAR>(device << 4);
}
static_assert(DeviceSelectValue(0) == kSelectDevice0 && DeviceSelectValue(1) == kSelectDevice1);

// ---- ATAPI signature and the commands the primitives write -----------------------------------

inline constexpr UCHAR kAtapiSignatureLow = 0x14;   // Cylinder Low after reset
inline constexpr UCHAR kAtapiSignatureHigh = 0xEB;  // Cylinder High after reset
inline constexpr UCHAR kAtaDeviceReset = 0x08;      // DEVICE RESET (ATAPI soft reset)

// ---- Controller registers (CardBus mode) ------------------------------------------------------

inline constexpr UCHAR kControllerDevicePending = 0x04;  // ControllerStatus: device interrupt
inline constexpr UCHAR kControllerEngineEvent = 0x01;    // ControllerStatus: engine event
inline constexpr UCHAR kControllerGone = 0xFF;           // ControllerStatus: card not answering
inline constexpr UCHAR kInterruptControlMask = 0x00;     // controller interrupt output masked
inline constexpr UCHAR kInterruptControlEnable = 0x05;   // controller interrupt output enabled
inline constexpr UCHAR kEngineSelectHoldReset = 0x80;    // holds the controller in reset
inline constexpr UCHAR kEngineSelectDma = 0x01;          // engine moves data by DMA
inline constexpr UCHAR kEngineSelectPio = 0x00;          // engine does PIO, or is stopped
inline constexpr UCHAR kControlDataPortOpen = 0x03;      // ControlImage bits around a data access
inline constexpr UCHAR kControlDataPortClosed = 0x02;    // ControlImage bits after it
inline constexpr UCHAR kTimingBeforeIdentify = 0xFF;     // TimingRegister before an identify

// EngineControl bits as written (bits 7:4 carry WaitStates).
inline constexpr UCHAR kEngineControlEnable = 0x01;       // armed: a start runs the table
inline constexpr UCHAR kEngineControlToMemory = 0x02;     // direction: device to memory
inline constexpr UCHAR kEngineControlEventEnable = 0x04;  // post the event when done
inline constexpr UCHAR kEngineControlStart = 0x08;        // start bit
inline constexpr UCHAR kEngineControlStopped = 0x00;      // engine off
// Start latched with the engine disarmed: the engine's state while interrupts are unproven.
inline constexpr UCHAR kEngineControlParked = kEngineControlStart | kEngineControlToMemory;

// ---- Card control (16-bit mode) ---------------------------------------------------------------

inline constexpr UCHAR kCardControlIdle = 0x00;              // data path closed
inline constexpr UCHAR kCardControlPortData16 = 0x01;        // 16-bit port transfer
inline constexpr UCHAR kCardControlPortData32 = 0x09;        // 32-bit port transfer
inline constexpr UCHAR kCardControlInterruptQuery = 0xC0;    // written before the pending test
inline constexpr UCHAR kCardControlInterruptPending = 0x10;  // read back: card interrupt pending

// ---- Wait bounds --------------------------------------------------------------------------------

inline constexpr ULONG kBusyPolls = 20000;  // WaitNotBusy: about 3 seconds
inline constexpr ULONG kBusyPollStall = 150;
inline constexpr ULONG kCommandDonePolls = 65535;  // WaitCommandDone: about 1.3 seconds
inline constexpr ULONG kCommandDonePollStall = 20;
inline constexpr ULONG kInterruptClearPolls = 10000;  // ClearPendingInterrupt
inline constexpr ULONG kInterruptClearPollStall = 10;
inline constexpr ULONG kDeviceResetSettleBefore = 500;   // AtapiSoftReset, after selecting
inline constexpr ULONG kDeviceResetSettleNt = 5000;      // after DEVICE RESET, Windows NT
inline constexpr ULONG kDeviceResetSettleW9x = 1000000;  // after DEVICE RESET, Windows 9x
inline constexpr ULONG kDeviceResetSettle = kHostNt ? kDeviceResetSettleNt : kDeviceResetSettleW9x;
inline constexpr ULONG kDeviceResetSettleAfter = 500;  // at the end of AtapiSoftReset
inline constexpr ULONG kShortResetPulse = 50000;       // QuickChannelReset: SRST held
inline constexpr ULONG kShortResetPolls = 1000000;     // then polls for 0x50 or 0x00
inline constexpr ULONG kShortResetPollStall = 5;
inline constexpr UCHAR kShortResetNoDevice = 0x00;  // nothing answering after reset: accepted
inline constexpr ULONG kLongResetPulse = 500000;    // ChannelReset: SRST held
inline constexpr ULONG kLongResetPolls = 10001;     // then passes of 100 us for BSY clear
inline constexpr ULONG kLongResetPollStall = 100;

// ---- The map ----------------------------------------------------------------------------------

// Where each register is, from the bases in the AdapterExtension. Holds no register values.
struct TaskFile {
  PUCHAR CommandBlock;  // Data register
  PUCHAR ControlBlock;  // Alternate Status / Device Control
#if PELLIX_BUS_CARDBUS
  PUCHAR Controller;  // RegisterBase: ControllerStatus

  PUCHAR ControllerStatus() const {
    return Controller + kOffsetControllerStatus;
  }
  PUCHAR InterruptControl() const {
    return Controller + kOffsetInterruptControl;
  }
  PUCHAR ControlRegister() const {
    return Controller + kOffsetControlRegister;
  }
  PUCHAR EngineSelect() const {
    return Controller + kOffsetEngineSelect;
  }
  PULONG PrdAddress() const {
    return reinterpret_cast<PULONG>(Controller + kOffsetPrdAddress);
  }
  PULONG PrdLength() const {
    return reinterpret_cast<PULONG>(Controller + kOffsetPrdLength);
  }
  PULONG WindowAddress() const {
    return reinterpret_cast<PULONG>(Controller + kOffsetWindowAddress);
  }
  PUCHAR EnginePosition() const {
    return Controller + kOffsetEnginePosition;
  }
  PUCHAR EngineControl() const {
    return Controller + kOffsetEngineControl;
  }
  PUCHAR TimingRegister() const {
    return Controller + kOffsetTimingRegister;
  }
#else
  PUCHAR CardControl() const {
    return ControlBlock + kRegCardControl;
  }
#endif

  PUCHAR Data() const {
    return CommandBlock + kRegData;
  }
  PUSHORT Data16() const {
    return reinterpret_cast<PUSHORT>(CommandBlock + kRegData);
  }
  PULONG Data32() const {
    return reinterpret_cast<PULONG>(CommandBlock + kRegData);
  }
  PUCHAR Error() const {
    return CommandBlock + kRegError;
  }
  PUCHAR Features() const {
    return CommandBlock + kRegFeatures;
  }
  PUCHAR SectorCount() const {
    return CommandBlock + kRegSectorCount;
  }
  PUCHAR InterruptReason() const {
    return CommandBlock + kRegInterruptReason;
  }
  PUCHAR SectorNumber() const {
    return CommandBlock + kRegSectorNumber;
  }
  PUCHAR CylinderLow() const {
    return CommandBlock + kRegCylinderLow;
  }
  PUCHAR ByteCountLow() const {
    return CommandBlock + kRegByteCountLow;
  }
  PUCHAR CylinderHigh() const {
    return CommandBlock + kRegCylinderHigh;
  }
  PUCHAR ByteCountHigh() const {
    return CommandBlock + kRegByteCountHigh;
  }
  PUCHAR DeviceHead() const {
    return CommandBlock + kRegDeviceHead;
  }
  PUCHAR Status() const {
    return CommandBlock + kRegStatus;
  }
  PUCHAR Command() const {
    return CommandBlock + kRegCommand;
  }
  PUCHAR AlternateStatus() const {
    return ControlBlock + kRegAlternateStatus;
  }
  PUCHAR DeviceControl() const {
    return ControlBlock + kRegDeviceControl;
  }
};

// The map of an adapter whose bases HwFindAdapter has set.
inline TaskFile TaskFileOf(const AdapterExtension& adapter) {
#if PELLIX_BUS_CARDBUS
  return TaskFile{adapter.RegisterBase + kOffsetCommandBlock,
                  adapter.RegisterBase + kOffsetControlBlock, adapter.RegisterBase};
#else
  return TaskFile{adapter.RegisterBase, adapter.ControlBase};
#endif
}

// ---- Primitives ---------------------------------------------------------------------------------

// Writes the select value of `device` (0 or 1) to Device/Head. Does not wait.
void SelectDevice(const AdapterExtension& adapter, ULONG device);

// Polls `statusPort` (Alternate Status unless the caller needs Status) until BSY clears, at most
// kBusyPolls reads kBusyPollStall microseconds apart. Returns the last value read.
UCHAR WaitNotBusy(PUCHAR statusPort);

// After a non-data command: polls Status until ERR is set or the status is ready, at most
// kCommandDonePolls reads. Returns the last status.
UCHAR WaitCommandDone(const AdapterExtension& adapter);

#if PELLIX_BUS_CARDBUS
// After a command completed by polling with the device interrupt masked: lets the interrupt
// through to the controller, reads Status once it is pending (clearing the device's request),
// and masks device interrupts again (Device Control 0x0A). Returns true and the status in
// `status` when it was read; false when the controller never showed the interrupt.
bool ClearPendingInterrupt(const AdapterExtension& adapter, UCHAR* status);
#endif

#if PELLIX_BUS_CARDBUS
// Stops the bus-master engine: 0 to EngineControl, then 0 (PIO) to EngineSelect.
void StopEngine(const AdapterExtension& adapter);
#endif

// DEVICE RESET of one ATAPI device with its settle times. Leaves Device Control untouched.
void AtapiSoftReset(const AdapterExtension& adapter, ULONG device);

// Software reset of the channel with a short pulse; true when Alternate Status then reads
// exactly 0x50 or 0x00 within the bound. Leaves Device Control at 0x08.
bool QuickChannelReset(const AdapterExtension& adapter);

// Software reset of the channel with a long pulse, then a bounded wait for BSY clear. Leaves
// Device Control at kDeviceControlAfterChannelReset.
void ChannelReset(const AdapterExtension& adapter);

// ---- Data-port bracket ------------------------------------------------------------------------

// Every processor access to the Data register sits between DataPortOpen and DataPortClose.
// CardBus: ControlImage OR 0x03 before, OR 0x02 after. 16-bit: the data-path value of
// CardControl before (`path`: kCardControlPortData16 for 16-bit port transfers,
// kCardControlPortData32 for 32-bit ones), 0x00 after.
#if PELLIX_BUS_CARDBUS
void DataPortOpen(const AdapterExtension& adapter);
#else
void DataPortOpen(const AdapterExtension& adapter, UCHAR path = kCardControlPortData16);
#endif
void DataPortClose(const AdapterExtension& adapter);

// Block moves through the Data register, one port-routine call per block, each inside the
// bracket. `words` counts 16-bit words; the 32-bit forms count double words (16-bit builds:
// through the port in 32-bit units).
void ReadDataWords(const AdapterExtension& adapter, PUSHORT buffer, ULONG words);
void WriteDataWords(const AdapterExtension& adapter, PUSHORT buffer, ULONG words);
void ReadDataDwords(const AdapterExtension& adapter, PULONG buffer, ULONG dwords);
void WriteDataDwords(const AdapterExtension& adapter, PULONG buffer, ULONG dwords);
// The single trailing word of an odd ATAPI byte count.
USHORT ReadDataWord(const AdapterExtension& adapter);

}  // namespace pellix::PELLIX_BUILD_NAMESPACE

#endif  // toggled guard
