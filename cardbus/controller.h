// The CardBus controller's own registers, in the 32-port block at RegisterBase around the ATA
// task file (core/taskfile.h): controller status and interrupt output, the control image, the
// bus-master engine's registers, the memory-window base and the timing register; and the
// routines of the CardBus builds that work the controller directly. CardBus builds only; empty
// in the others.
#if defined(PELLIX_CARDBUS_CONTROLLER_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_CARDBUS_CONTROLLER_H_
#undef PELLIX_CARDBUS_CONTROLLER_H_
#else
#define PELLIX_CARDBUS_CONTROLLER_H_
#endif

#include "core/build.h"
#include "core/records.h"
#include "platform/port_driver.h"

#if PELLIX_BUS_CARDBUS
namespace pellix::PELLIX_BUILD_NAMESPACE {

// ---- Register offsets, from RegisterBase ------------------------------------------------------

inline constexpr ULONG kOffsetControllerStatus = 0x00;  // read, 8 bits
inline constexpr ULONG kOffsetInterruptControl = 0x01;  // write, 8 bits
inline constexpr ULONG kOffsetControlRegister = 0x02;   // write, 8 bits: ControlImage
inline constexpr ULONG kOffsetEngineSelect = 0x04;      // write, 8 bits
inline constexpr ULONG kOffsetPrdAddress = 0x08;        // read / write, 32 bits
inline constexpr ULONG kOffsetPrdLength = 0x0C;         // write, 32 bits
inline constexpr ULONG kOffsetWindowAddress = 0x18;     // read, 32 bits: memory-window base
inline constexpr ULONG kOffsetEnginePosition = 0x1C;    // read, 8 bits
inline constexpr ULONG kOffsetEngineControl = 0x1D;     // read / write, 8 bits
inline constexpr ULONG kOffsetTimingRegister = 0x1F;    // write, 8 bits: TimingValue
inline constexpr ULONG kCardBusRegisterSpan = 0x20;     // the 32-port block

// ---- Register values --------------------------------------------------------------------------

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

// ---- The map ----------------------------------------------------------------------------------

// Where each controller register is, from RegisterBase. Holds no register values.
struct Controller {
  PUCHAR Base;  // RegisterBase

  PUCHAR ControllerStatus() const { return Base + kOffsetControllerStatus; }
  PUCHAR InterruptControl() const { return Base + kOffsetInterruptControl; }
  PUCHAR ControlRegister() const { return Base + kOffsetControlRegister; }
  PUCHAR EngineSelect() const { return Base + kOffsetEngineSelect; }
  PULONG PrdAddress() const { return reinterpret_cast<PULONG>(Base + kOffsetPrdAddress); }
  PULONG PrdLength() const { return reinterpret_cast<PULONG>(Base + kOffsetPrdLength); }
  PULONG WindowAddress() const { return reinterpret_cast<PULONG>(Base + kOffsetWindowAddress); }
  PUCHAR EnginePosition() const { return Base + kOffsetEnginePosition; }
  PUCHAR EngineControl() const { return Base + kOffsetEngineControl; }
  PUCHAR TimingRegister() const { return Base + kOffsetTimingRegister; }
};

// The map of an adapter whose RegisterBase HwFindAdapter has set.
inline Controller ControllerOf(const AdapterExtension& adapter) {
  return Controller{adapter.RegisterBase};
}

// ---- Routines ---------------------------------------------------------------------------------

// Stops the bus-master engine: 0 to EngineControl, then 0 (PIO) to EngineSelect.
void StopEngine(const AdapterExtension& adapter);

// While it is not known whether interrupts arrive, the engine is left parked at the uncached
// buffer with an empty table.
void ParkEngine(const AdapterExtension& adapter);

// After discovery found a device: discards the device interrupts still pending, then opens the
// device interrupt (Device Control 0x08) and the controller's output (InterruptControl 0x05).
void EnableChannelInterrupts(const AdapterExtension& adapter);
// Status and ControllerStatus reads that EnableChannelInterrupts makes at most while the
// controller still shows a device interrupt: a device whose request does not go away with the
// Status read, or a card that has left its slot, ends the wait here.
inline constexpr ULONG kPendingInterruptDrainPasses = 1000;

// Armed by HwStartIo while it is not yet known whether the card's interrupts arrive.
VOID PELLIX_STDCALL InterruptProbeTimer(PVOID DeviceExtension);
inline constexpr ULONG kInterruptProbeMicros = 1000;

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
#endif  // PELLIX_BUS_CARDBUS

#endif  // toggled guard
