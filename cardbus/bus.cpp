// The bus seam in CardBus mode: the data port opened through the control image, the request's
// transfer method and its start on the bus-master engine, processor block moves in 32-bit units
// for method 0, and the controller side of every interrupt (controller status, engine event,
// device interrupt) before the channel is serviced.
#include "cardbus/controller.h"
#include "cardbus/engine.h"
#include "cardbus/timing.h"
#include "core/bus.h"
#include "core/entry_points.h"
#include "core/identify.h"
#include "core/paths.h"
#include "core/taskfile.h"
#include "platform/scsi_codes.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

namespace {

// Requests shorter than this, or not a whole number of 8-byte units, move by processor I/O.
inline constexpr ULONG kEngineMinimumLength = 256;
inline constexpr ULONG kEngineLengthUnit = 8;

// ClearPendingInterrupt: passes of kInterruptClearPollStall microseconds for the controller to
// show the device's interrupt.
inline constexpr ULONG kInterruptClearPolls = 10000;
inline constexpr ULONG kInterruptClearPollStall = 10;

// ControlImage bit set at initialisation.
inline constexpr UCHAR kControlImageInitialized = 0x08;
inline constexpr ULONG kInterruptSettle = 10;  // before the pending interrupts are discarded

// Segment addresses the standard controller honours: whole double words.
inline constexpr ULONG_PTR kEngineAddressUnitMask = 0x3;

// PACKET Features: bit 0 selects DMA for the data phase.
inline constexpr UCHAR kPacketFeaturesPio = 0x00;
inline constexpr UCHAR kPacketFeaturesDma = 0x01;

constexpr bool UsesEngine(UCHAR method) {
  return method == kMethodBusMasterDma || method == kMethodEnginePio;
}

constexpr bool IsProcessorPio(UCHAR method) {
  return method == kMethodPio32 || method == kMethodPio16;
}

// Transfer method of the request in progress; processor I/O in 32-bit units when none is.
UCHAR MethodOf(const AdapterExtension& adapter) {
  return adapter.CurrentLun != nullptr ? adapter.CurrentLun->TransferMethod : kMethodPio32;
}

// The request's own transfer method: the device's, lowered to processor I/O where the engine
// cannot serve the request. Each test sees the result of the ones before.
UCHAR RequestTransferMethod(const AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
  UCHAR method = adapter.TransferMethod[srb->TargetId];
  if ((srb->SrbFlags & (SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT)) == 0 &&
      method == kMethodBusMasterDma) {
    method = kMethodEnginePio;  // no data phase for DMA to follow
  }
  if (adapter.InterruptState == kInterruptsUnknown) {
    method = kMethodPio32;
    StopEngine(adapter);
  }
  if (srb->DataTransferLength < kEngineMinimumLength && UsesEngine(method)) {
    method = kMethodPio32;
    StopEngine(adapter);
  }
  if (srb->Cdb[0] == SCSIOP_READ_TOC) {
    method = kMethodPio32;
    StopEngine(adapter);
  }
  if (srb->DataTransferLength % kEngineLengthUnit != 0 && UsesEngine(method)) {
    method = kMethodPio32;
    StopEngine(adapter);
  }
  return method;
}

// The channel side of an interrupt after the engine's progress check, shared by HwInterrupt and
// PollTimer. TRUE when the event was consumed.
BOOLEAN InterruptCore(AdapterExtension& adapter) {
  if (CheckEngineProgress(adapter)) {
    return TRUE;
  }
  return ServiceChannel(adapter);
}

// A method-4 request whose last read block the engine has just finished: the engine event
// alone completes it.
bool EngineFinishedLastBlock(const AdapterExtension& adapter) {
  const Controller controller = ControllerOf(adapter);
  const bool toMemory =
      (ScsiPortReadPortUchar(controller.EngineControl()) & kEngineControlToMemory) != 0;
  const bool atapi = adapter.DeviceIsAtapi[adapter.CurrentSrb->TargetId & 1] != 0;
  return MethodOf(adapter) == kMethodEnginePio && toMemory && !atapi && adapter.WordsLeft == 0;
}

bool EnginePioRequestFailed(const AdapterExtension& adapter) {
  return (ScsiPortReadPortUchar(TaskFileOf(adapter).AlternateStatus()) & kStatusError) != 0;
}

// While a method-4 read block is with the engine, a device interrupt waits for its event.
bool PioBusMasterBusy(const AdapterExtension& adapter) {
  return PioBusMasterActiveOf(adapter) != 0;
}

}  // namespace

// ---- Controller routines ----------------------------------------------------------------------

void StopEngine(const AdapterExtension& adapter) {
  const Controller controller = ControllerOf(adapter);
  ScsiPortWritePortUchar(controller.EngineControl(), kEngineControlStopped);
  ScsiPortWritePortUchar(controller.EngineSelect(), kEngineSelectPio);
}

void ParkEngine(const AdapterExtension& adapter) {
  const Controller controller = ControllerOf(adapter);
  ScsiPortWritePortUlong(controller.PrdAddress(), adapter.UncachedBufferPhysical);
  ScsiPortWritePortUlong(controller.PrdLength(), 0);
  ScsiPortWritePortUchar(controller.EngineControl(),
                         static_cast<UCHAR>(adapter.WaitStates | kEngineControlParked));
}

void EnableChannelInterrupts(const AdapterExtension& adapter) {
  const TaskFile tf = TaskFileOf(adapter);
  const Controller controller = ControllerOf(adapter);
  ScsiPortStallExecution(kInterruptSettle);
  for (ULONG pass = 0; pass < kPendingInterruptDrainPasses; ++pass) {
    ScsiPortReadPortUchar(tf.Status());  // clears the device's request
    const UCHAR status = ScsiPortReadPortUchar(controller.ControllerStatus());
    if ((status & kControllerDevicePending) == 0 || status == kControllerGone) {
      break;
    }
  }
  ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlInterruptsOn);
  ScsiPortWritePortUchar(controller.InterruptControl(), kInterruptControlEnable);
}

VOID PELLIX_STDCALL InterruptProbeTimer(PVOID DeviceExtension) {
  auto& adapter = *static_cast<AdapterExtension*>(DeviceExtension);
  if (adapter.InterruptState == kInterruptsUnknown) {
    // No interrupt within the probe time: requests are followed by polling from now on.
    adapter.InterruptState = kInterruptsPolled;
    ScsiPortReadPortUchar(ControllerOf(adapter).ControllerStatus());
  }
  if (adapter.CurrentSrb != nullptr && adapter.InterruptState == kInterruptsPolled) {
    ScsiPortNotification(RequestTimerCall, &adapter, &PollTimer, kPollTimerMicros);
  }
}

// ---- Data-port bracket ------------------------------------------------------------------------

void DataPortOpen(const AdapterExtension& adapter, DataUnit /*unit*/) {
  ScsiPortWritePortUchar(ControllerOf(adapter).ControlRegister(),
                         static_cast<UCHAR>(adapter.ControlImage | kControlDataPortOpen));
}

void DataPortClose(const AdapterExtension& adapter) {
  ScsiPortWritePortUchar(ControllerOf(adapter).ControlRegister(),
                         static_cast<UCHAR>(adapter.ControlImage | kControlDataPortClosed));
}

// ---- Request start ----------------------------------------------------------------------------

void EnterStartIo(AdapterExtension& adapter) {
  if (adapter.InterruptState == kInterruptsUnknown) {
    ParkEngine(adapter);
  }
}

bool AttachRequestUnit(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
  adapter.CurrentLun = static_cast<LunExtension*>(
      ScsiPortGetLogicalUnit(&adapter, srb->PathId, srb->TargetId, srb->Lun));
  // Without a unit there is nothing to carry the request's method.
  return adapter.CurrentLun != nullptr;
}

void ChooseTransferMethod(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
  adapter.CurrentLun->TransferMethod = RequestTransferMethod(adapter, srb);
  SetPioBusMasterActive(adapter, 0);
}

void LeaveStartIo(AdapterExtension& adapter) {
  if (adapter.InterruptState == kInterruptsUnknown) {
    ScsiPortNotification(RequestTimerCall, &adapter, &InterruptProbeTimer, kInterruptProbeMicros);
  }
}

bool InterruptsArePolled(const AdapterExtension& adapter) {
  return adapter.InterruptState == kInterruptsPolled;
}

// ---- Transfers --------------------------------------------------------------------------------

void PrepareTransfer(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
  if (!IsProcessorPio(MethodOf(adapter)) && srb->DataTransferLength != 0) {
    BuildPrdList(adapter, srb);  // may lower the request to method 0
  }
  const UCHAR method = MethodOf(adapter);
  if (IsProcessorPio(method)) {
    StopEngine(adapter);
  }
  WriteCommandTiming(adapter, srb->TargetId & 1, method);
}

bool StartDmaCommand(AdapterExtension& adapter, UCHAR command, bool toMemory) {
  if (MethodOf(adapter) != kMethodBusMasterDma) {
    return false;
  }
  const Controller controller = ControllerOf(adapter);
  if (!toMemory) {
    DataPortOpen(adapter);
  }
  ScsiPortWritePortUchar(controller.EngineSelect(), kEngineSelectDma);
  ScsiPortWritePortUchar(controller.EngineControl(),
                         EngineControlValue(adapter.WaitStates, false, toMemory));
  ScsiPortWritePortUchar(TaskFileOf(adapter).Command(), command);
  ScsiPortWritePortUchar(controller.EngineControl(),
                         EngineControlValue(adapter.WaitStates, true, toMemory));
  adapter.DmaProgress = kDmaProgressStarted;
  return true;
}

void LoadPacketFeatures(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
  const TaskFile tf = TaskFileOf(adapter);
  if (MethodOf(adapter) != kMethodBusMasterDma) {
    ScsiPortWritePortUchar(tf.Features(), kPacketFeaturesPio);
    return;
  }
  const Controller controller = ControllerOf(adapter);
  const bool toMemory = (srb->SrbFlags & SRB_FLAGS_DATA_IN) != 0;
  ScsiPortWritePortUchar(tf.Features(), kPacketFeaturesDma);
  ScsiPortWritePortUchar(controller.EngineSelect(), kEngineSelectDma);
  ScsiPortWritePortUchar(controller.EngineControl(),
                         EngineControlValue(adapter.WaitStates, false, toMemory));
}

void UseProcessorIo(AdapterExtension& adapter) {
  if (adapter.CurrentLun == nullptr || IsProcessorPio(adapter.CurrentLun->TransferMethod)) {
    return;
  }
  adapter.CurrentLun->TransferMethod = kMethodPio32;
  StopEngine(adapter);
}

void StartPacketDma(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
  if (MethodOf(adapter) != kMethodBusMasterDma) {
    return;
  }
  const bool toMemory = (srb->SrbFlags & SRB_FLAGS_DATA_IN) != 0;
  ScsiPortWritePortUchar(ControllerOf(adapter).EngineControl(),
                         EngineControlValue(adapter.WaitStates, true, toMemory));
  adapter.DmaProgress = kDmaProgressStarted;
}

bool ProcessorMovesData(const AdapterExtension& adapter) {
  return IsProcessorPio(MethodOf(adapter));
}

bool DataMovedByDma(const AdapterExtension& adapter) {
  return MethodOf(adapter) == kMethodBusMasterDma;
}

void MoveDataBlock(const AdapterExtension& adapter, ULONG words, bool dataIn) {
  if (MethodOf(adapter) == kMethodPio32 && words % 2 == 0) {
    auto* buffer = reinterpret_cast<PULONG>(adapter.DataPointer);
    dataIn ? ReadDataDwords(adapter, buffer, words / 2)
           : WriteDataDwords(adapter, buffer, words / 2);
  } else {
    auto* buffer = reinterpret_cast<PUSHORT>(adapter.DataPointer);
    dataIn ? ReadDataWords(adapter, buffer, words) : WriteDataWords(adapter, buffer, words);
  }
}

bool EngineTakesFirstWriteBlock(AdapterExtension& adapter, ULONG words) {
  if (MethodOf(adapter) != kMethodEnginePio) {
    return false;
  }
  StartBlockOut(adapter, words);
  return true;
}

bool EngineTakesBlock(AdapterExtension& adapter, ULONG words, bool dataIn) {
  if (MethodOf(adapter) != kMethodEnginePio) {
    return false;
  }
  if (ControllerVariantOf(adapter) == 0 &&
      (reinterpret_cast<ULONG_PTR>(adapter.DataPointer) & kEngineAddressUnitMask) != 0) {
    // The standard controller starts a segment only on a double-word boundary; a block that
    // begins off one (after an ATAPI block of 65534 bytes, say) moves by the processor.
    return false;
  }
  DataPortOpen(adapter);
  if (dataIn) {
    ScsiPortReadPortUchar(ControllerOf(adapter).ControllerStatus());
    SetPioBusMasterActive(adapter, 1);
    StartBlockIn(adapter, words);
  } else {
    StartBlockOut(adapter, words);
  }
  return true;
}

// ---- Interrupts -------------------------------------------------------------------------------

BOOLEAN ServiceBusInterrupt(AdapterExtension& adapter) {
  const TaskFile tf = TaskFileOf(adapter);
  const Controller controller = ControllerOf(adapter);
  ScsiPortWritePortUchar(controller.InterruptControl(), kInterruptControlMask);
  UCHAR s = ScsiPortReadPortUchar(controller.ControllerStatus());
  if (adapter.InterruptState == kInterruptsUnknown) {
    // The first interrupt proves delivery; an engine event left from before is not this one's.
    adapter.InterruptState = kInterruptsArrive;
    s = static_cast<UCHAR>(s & ~kControllerEngineEvent);
  }

  if (adapter.CurrentSrb == nullptr) {
    if (s == kControllerGone) {
      return FALSE;  // the card is gone: the controller stays masked
    }
    BOOLEAN claimed = FALSE;
    if ((s & kControllerDevicePending) != 0) {
      ScsiPortReadPortUchar(tf.Status());  // clears the device's request
      claimed = TRUE;
    }
    ScsiPortWritePortUchar(controller.InterruptControl(), kInterruptControlEnable);
    return claimed;
  }

  BOOLEAN claimed = FALSE;
  if ((s & kControllerEngineEvent) != 0) {
    SetPioBusMasterActive(adapter, 0);
    claimed = TRUE;
    if (EngineFinishedLastBlock(adapter)) {
      InterruptCore(adapter);
    }
    if (MethodOf(adapter) == kMethodEnginePio && (s & kControllerDevicePending) == 0 &&
        EnginePioRequestFailed(adapter)) {
      InterruptCore(adapter);
      ScsiPortWritePortUchar(controller.InterruptControl(), kInterruptControlEnable);
      return TRUE;
    }
  }
  if (!PioBusMasterBusy(adapter) && (s & kControllerDevicePending) != 0) {
    claimed = TRUE;
    InterruptCore(adapter);
  }
  ScsiPortWritePortUchar(controller.InterruptControl(), kInterruptControlEnable);
  return claimed;
}

void PollBus(AdapterExtension& adapter) {
  const TaskFile tf = TaskFileOf(adapter);
  const Controller controller = ControllerOf(adapter);
  const UCHAR s = ScsiPortReadPortUchar(controller.ControllerStatus());
  if (adapter.CurrentSrb == nullptr) {
    if (s == kControllerGone) {
      return;
    }
    if ((s & kControllerDevicePending) != 0) {
      ScsiPortReadPortUchar(tf.Status());
    }
    if ((s & (kControllerEngineEvent | kControllerDevicePending)) == 0) {
      ScsiPortWritePortUchar(controller.InterruptControl(), kInterruptControlEnable);
    }
    return;
  }
  const bool device = (s & kControllerDevicePending) != 0;
  if ((s & kControllerEngineEvent) != 0) {
    if (EngineFinishedLastBlock(adapter)) {
      InterruptCore(adapter);
    }
    if (MethodOf(adapter) == kMethodEnginePio) {
      if (device || EnginePioRequestFailed(adapter)) {
        InterruptCore(adapter);
      }
    } else if (device) {
      InterruptCore(adapter);
    }
  } else if (device) {
    InterruptCore(adapter);
  }
}

bool ClearPendingInterrupt(const AdapterExtension& adapter, UCHAR* status) {
  const TaskFile tf = TaskFileOf(adapter);
  const Controller controller = ControllerOf(adapter);
  bool read = false;
  // Let the device's request through nIEN so that the controller shows it.
  ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlInterruptsOn);
  for (ULONG pass = 0; pass < kInterruptClearPolls; ++pass) {
    ScsiPortStallExecution(kInterruptClearPollStall);
    if ((ScsiPortReadPortUchar(controller.ControllerStatus()) & kControllerDevicePending) != 0) {
      UCHAR value = ScsiPortReadPortUchar(tf.Status());  // clears the device's request
      if (status != nullptr) {
        *status = value;
      }
      read = true;
      break;
    }
  }
  ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlInterruptsOff);
  return read;
}

// ---- Initialisation and reset -----------------------------------------------------------------

void WriteIdentifyTiming(const AdapterExtension& adapter) {
  ScsiPortWritePortUchar(ControllerOf(adapter).TimingRegister(), kTimingBeforeIdentify);
}

void FinishInitialize(AdapterExtension& adapter, bool found) {
  SetPioBusMasterActive(adapter, 0);
  if (found) {
    EnableChannelInterrupts(adapter);
  }
  adapter.InterruptState = kInterruptsUnknown;
  adapter.ControlImage |= kControlImageInitialized;
  ScsiPortWritePortUchar(ControllerOf(adapter).ControlRegister(),
                         static_cast<UCHAR>(adapter.ControlImage | kControlDataPortClosed));
}

void StopBusEngine(const AdapterExtension& adapter) {
  StopEngine(adapter);
}

void StopEngineForReset(AdapterExtension& adapter) {
  if constexpr (kHostNt) {
    SetPioBusMasterActive(adapter, 0);
    StopEngine(adapter);
  } else {
    const Controller controller = ControllerOf(adapter);
    ScsiPortWritePortUchar(controller.EngineSelect(), kEngineSelectPio);
    ScsiPortWritePortUchar(controller.EngineControl(), kEngineControlStopped);
  }
}

void QuietAdapter(AdapterExtension& adapter) {
  StopEngine(adapter);
  ScsiPortWritePortUchar(ControllerOf(adapter).InterruptControl(), kInterruptControlMask);
}

void RestartAdapter(AdapterExtension& adapter) {
  constexpr ULONG kAllPaths = 0xFF;
  HwResetBus(&adapter, kAllPaths);  // ends the request in progress, re-initialises the devices
  ForgetDevices(adapter);
  if (FindDevices(adapter)) {
    EnableChannelInterrupts(adapter);
  }
  adapter.ControlImage |= kControlImageInitialized;
  ScsiPortWritePortUchar(ControllerOf(adapter).ControlRegister(),
                         static_cast<UCHAR>(adapter.ControlImage | kControlDataPortClosed));
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
