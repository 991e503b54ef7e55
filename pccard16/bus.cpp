// The bus seam in 16-bit mode: every request moves its data by the processor, through the card's
// I/O data port in 16- or 32-bit units or through its memory window, the path opened and closed
// through CardControl (memory_window.cpp). The card has no bus-master engine, and its interrupt
// is latched: CardControl shows whether it is the card's.
#include "core/bus.h"
#include "core/entry_points.h"
#include "core/identify.h"
#include "core/paths.h"
#include "core/taskfile.h"
#include "pccard16/card_control.h"
#include "pccard16/memory_window.h"
#include "pccard16/socket_timing.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

// ---- Data-port bracket ------------------------------------------------------------------------

void DataPortOpen(const AdapterExtension& adapter, DataUnit unit) {
  ScsiPortWritePortUchar(CardControlOf(adapter), unit == DataUnit::Dwords ? kCardControlPortData32
                                                                          : kCardControlPortData16);
}

void DataPortClose(const AdapterExtension& adapter) {
  ScsiPortWritePortUchar(CardControlOf(adapter), kCardControlIdle);
}

// ---- Request start: no per-unit record, no engine, no interrupt probe -------------------------

void EnterStartIo(AdapterExtension& /*adapter*/) {}

bool AttachRequestUnit(AdapterExtension& /*adapter*/, PSCSI_REQUEST_BLOCK /*srb*/) {
  return true;
}

void ChooseTransferMethod(AdapterExtension& /*adapter*/, PSCSI_REQUEST_BLOCK /*srb*/) {}

void LeaveStartIo(AdapterExtension& /*adapter*/) {}

bool InterruptsArePolled(const AdapterExtension& adapter) {
  return adapter.NoInterruptOption != 0;
}

// ---- Transfers: the processor moves every block -----------------------------------------------

void PrepareTransfer(AdapterExtension& /*adapter*/, PSCSI_REQUEST_BLOCK /*srb*/) {}

bool StartDmaCommand(AdapterExtension& /*adapter*/, UCHAR /*command*/, bool /*toMemory*/) {
  return false;
}

void LoadPacketFeatures(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK /*srb*/) {
  ScsiPortWritePortUchar(TaskFileOf(adapter).Features(), 0x00);  // no DMA in 16-bit mode
}

void UseProcessorIo(AdapterExtension& /*adapter*/) {}

void StopBusEngine(const AdapterExtension& /*adapter*/) {}

void StartPacketDma(AdapterExtension& /*adapter*/, PSCSI_REQUEST_BLOCK /*srb*/) {}

bool ProcessorMovesData(const AdapterExtension& /*adapter*/) {
  return true;
}

bool DataMovedByDma(const AdapterExtension& /*adapter*/) {
  return false;
}

void MoveDataBlock(const AdapterExtension& adapter, ULONG words, bool dataIn) {
  dataIn ? DataPortRead(adapter, words) : DataPortWrite(adapter, words);
}

bool EngineTakesFirstWriteBlock(AdapterExtension& /*adapter*/, ULONG /*words*/) {
  return false;
}

bool EngineTakesBlock(AdapterExtension& /*adapter*/, ULONG /*words*/, bool /*dataIn*/) {
  return false;
}

// ---- Interrupts -------------------------------------------------------------------------------

BOOLEAN ServiceBusInterrupt(AdapterExtension& adapter) {
  if (adapter.CurrentSrb == nullptr) {
    return FALSE;
  }
  ScsiPortWritePortUchar(CardControlOf(adapter), kCardControlInterruptQuery);
  if ((ScsiPortReadPortUchar(CardControlOf(adapter)) & kCardControlInterruptPending) == 0) {
    return FALSE;  // not the card's interrupt
  }
  return ServiceChannel(adapter);
}

void PollBus(AdapterExtension& adapter) {
  if (adapter.CurrentSrb == nullptr) {
    return;
  }
  if ((ScsiPortReadPortUchar(TaskFileOf(adapter).AlternateStatus()) & kStatusBusy) == 0) {
    ServiceBusInterrupt(adapter);
  }
}

bool ClearPendingInterrupt(const AdapterExtension& /*adapter*/, UCHAR* /*status*/) {
  return false;
}

// ---- Initialisation and reset: one timing, no engine ------------------------------------------

void WriteIdentifyTiming(const AdapterExtension& /*adapter*/) {}

void SetTransferMode(AdapterExtension& /*adapter*/, ULONG /*device*/) {}

void SetFirstPositionPioMode(AdapterExtension& /*adapter*/, UCHAR /*mode*/) {}

void FinishInitialize(AdapterExtension& /*adapter*/, bool /*found*/) {}

void StopEngineForReset(AdapterExtension& /*adapter*/) {}

void QuietAdapter(AdapterExtension& adapter) {
  // The Windows NT build leaves the socket timing as it found it.
  if constexpr (kHostW9x) {
    RestoreSocketTiming(adapter);
  }
}

void RestartAdapter(AdapterExtension& adapter) {
  PulseCardReset(adapter);
  ForgetDevices(adapter);
  HwInitialize(&adapter);
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
