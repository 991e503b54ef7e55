// The card's task file: the ATA command block and the control block; and the small primitives
// built on them (select, busy waits, the software resets, the data-block moves through the Data
// register).
//
// CardBus mode: both blocks lie inside the controller's block of 32 ports at RegisterBase (its
// own registers are cardbus/controller.h). 16-bit mode: the command block (8 ports) at
// RegisterBase and the control block (2 ports) at ControlBase. `TaskFile` hides the difference
// behind two bases: the command block and the control block.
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
#include "core/bus.h"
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

// CardBus mode: where the two blocks lie in the controller's 32-port block, from RegisterBase.
inline constexpr ULONG kCardBusCommandBlock = 0x10;  // ATA command block (8 ports)
inline constexpr ULONG kCardBusControlBlock = 0x1E;  // Alternate Status / Device Control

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

// ---- Wait bounds --------------------------------------------------------------------------------

inline constexpr ULONG kBusyPolls = 20000;  // WaitNotBusy: about 3 seconds
inline constexpr ULONG kBusyPollStall = 150;
inline constexpr ULONG kCommandDonePolls = 65535;  // WaitCommandDone: about 1.3 seconds
inline constexpr ULONG kCommandDonePollStall = 20;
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

  PUCHAR Data() const { return CommandBlock + kRegData; }
  PUSHORT Data16() const { return reinterpret_cast<PUSHORT>(CommandBlock + kRegData); }
  PULONG Data32() const { return reinterpret_cast<PULONG>(CommandBlock + kRegData); }
  PUCHAR Error() const { return CommandBlock + kRegError; }
  PUCHAR Features() const { return CommandBlock + kRegFeatures; }
  PUCHAR SectorCount() const { return CommandBlock + kRegSectorCount; }
  PUCHAR InterruptReason() const { return CommandBlock + kRegInterruptReason; }
  PUCHAR SectorNumber() const { return CommandBlock + kRegSectorNumber; }
  PUCHAR CylinderLow() const { return CommandBlock + kRegCylinderLow; }
  PUCHAR ByteCountLow() const { return CommandBlock + kRegByteCountLow; }
  PUCHAR CylinderHigh() const { return CommandBlock + kRegCylinderHigh; }
  PUCHAR ByteCountHigh() const { return CommandBlock + kRegByteCountHigh; }
  PUCHAR DeviceHead() const { return CommandBlock + kRegDeviceHead; }
  PUCHAR Status() const { return CommandBlock + kRegStatus; }
  PUCHAR Command() const { return CommandBlock + kRegCommand; }
  PUCHAR AlternateStatus() const { return ControlBlock + kRegAlternateStatus; }
  PUCHAR DeviceControl() const { return ControlBlock + kRegDeviceControl; }
};

// The map of an adapter whose bases HwFindAdapter has set.
inline TaskFile TaskFileOf(const AdapterExtension& adapter) {
  if constexpr (kCardBus) {
    return TaskFile{adapter.RegisterBase + kCardBusCommandBlock,
                    adapter.RegisterBase + kCardBusControlBlock};
  } else {
    return TaskFile{adapter.RegisterBase, ControlBaseOf(adapter)};
  }
}

// ---- Primitives ---------------------------------------------------------------------------------

// Writes the select value of `device` (0 or 1) to Device/Head. Does not wait.
void SelectDevice(const AdapterExtension& adapter, ULONG device);

// Polls `statusPort` (Alternate Status unless the caller needs Status) until BSY clears, at most
// kBusyPolls reads kBusyPollStall microseconds apart; a read of 0xFF (no card) ends the wait at
// once. Returns the last value read.
UCHAR WaitNotBusy(PUCHAR statusPort);

// After a non-data command: polls Status until ERR is set or the status is ready, at most
// kCommandDonePolls reads. Returns the last status.
UCHAR WaitCommandDone(const AdapterExtension& adapter);

// DEVICE RESET of one ATAPI device with its settle times. Leaves Device Control untouched.
void AtapiSoftReset(const AdapterExtension& adapter, ULONG device);

// Software reset of the channel with a short pulse, then a wait for `device`, the disk the
// caller addresses next: true when Alternate Status reads exactly 0x50 or 0x00 within the bound;
// false at once on 0xFF (no card). The reset leaves device 0 selected; for device 1 the wait
// selects it once the channel has settled and goes on, within the same bound, until device 1
// itself is done with its reset. Leaves Device Control at 0x08.
bool QuickChannelReset(const AdapterExtension& adapter, ULONG device = 0);

// Software reset of the channel with a long pulse, then a bounded wait for BSY clear (ended by a
// read of 0xFF, no card) of `device`, the device the caller addresses next: for device 1 the wait
// selects it once the channel has settled and goes on, within the same bound, until device 1
// itself has left BSY. Leaves Device Control at kDeviceControlAfterChannelReset.
void ChannelReset(const AdapterExtension& adapter, ULONG device = 0);

// ---- Data-block moves -------------------------------------------------------------------------

// Block moves through the Data register, one port-routine call per block, each inside the
// data-port bracket. `words` counts 16-bit words; the 32-bit forms count double words (16-bit
// builds: through the port in 32-bit units).
void ReadDataWords(const AdapterExtension& adapter, PUSHORT buffer, ULONG words);
void WriteDataWords(const AdapterExtension& adapter, PUSHORT buffer, ULONG words);
void ReadDataDwords(const AdapterExtension& adapter, PULONG buffer, ULONG dwords);
void WriteDataDwords(const AdapterExtension& adapter, PULONG buffer, ULONG dwords);
// The single trailing word of an odd ATAPI byte count.
USHORT ReadDataWord(const AdapterExtension& adapter);

}  // namespace pellix::PELLIX_BUILD_NAMESPACE

#endif  // toggled guard
