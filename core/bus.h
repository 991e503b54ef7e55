// The bus seam: what the device engine asks of the bus mode. The engine (core/) speaks ATA and
// ATAPI on the task file; how a request's data moves (processor I/O through the data port, or the
// CardBus card's bus-master engine), how the data port is opened around an access, how the card
// shows and clears its interrupts and how the engine is stopped depend on the bus mode.
//
// Every routine here is defined once by each bus folder, cardbus/ and pccard16/; a build compiles
// exactly one of the two, so a call is a plain call resolved when the build is linked. Where a
// step has no meaning in one bus mode, that folder's routine does nothing and says so.
#if defined(PELLIX_CORE_BUS_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_CORE_BUS_H_
#undef PELLIX_CORE_BUS_H_
#else
#define PELLIX_CORE_BUS_H_
#endif

#include "core/build.h"
#include "core/records.h"
#include "platform/port_driver.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

// ---- Data-port bracket ------------------------------------------------------------------------

// The unit of the port routine between DataPortOpen and DataPortClose.
enum class DataUnit : UCHAR {
  Words,   // 16-bit port accesses
  Dwords,  // 32-bit port accesses
};

// Every processor access to the Data register sits between DataPortOpen and DataPortClose.
// CardBus: ControlImage OR 0x03 to ControlRegister before, OR 0x02 after. 16-bit: the data-path
// value of CardControl for `unit` before, 0x00 after.
void DataPortOpen(const AdapterExtension& adapter, DataUnit unit = DataUnit::Words);
void DataPortClose(const AdapterExtension& adapter);

// ---- Request start (HwStartIo) ----------------------------------------------------------------

// First step of every HwStartIo. CardBus: while it is not known whether the card's interrupts
// arrive, parks the engine. 16-bit: nothing.
void EnterStartIo(AdapterExtension& adapter);

// Takes the port driver's per-unit record for `srb` into the adapter. False when the request
// cannot be carried (CardBus: the port driver keeps no unit there); 16-bit builds keep none: true.
bool AttachRequestUnit(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb);

// The request's transfer method (CardBus: the device's, lowered to processor I/O where the engine
// cannot serve the request, stored in the unit's record). 16-bit: processor I/O always; nothing.
void ChooseTransferMethod(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb);

// Last step of HwStartIo before a completion. CardBus: while it is not known whether interrupts
// arrive, arms the interrupt probe. 16-bit: nothing.
void LeaveStartIo(AdapterExtension& adapter);

// Requests are completed by the polling timer instead of the card's interrupts (CardBus: the
// probe found no interrupt; 16-bit: option "noint").
bool InterruptsArePolled(const AdapterExtension& adapter);

// ---- Transfers --------------------------------------------------------------------------------

// Before a disk command with data: CardBus builds the request's PRD list (a request the engine
// cannot follow is lowered to processor I/O), stops the engine for processor I/O and writes the
// command timing of the target. 16-bit: nothing.
void PrepareTransfer(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb);

// Starts `command` (READ DMA or WRITE DMA) on the request's PRD list when the request moves by
// bus-master DMA. False, with nothing written, for any other request (16-bit: always).
bool StartDmaCommand(AdapterExtension& adapter, UCHAR command, bool toMemory);

// Before PACKET: Features and, for a request that moves by bus-master DMA, the engine armed for
// its data phase (CardBus: Features 0x01, EngineSelect for DMA, EngineControl armed in the
// request's direction). Every other request: Features 0x00 (16-bit: always).
void LoadPacketFeatures(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb);

// The request in progress moves its data by the processor from here on (its data goes to the
// adapter's ScratchBuffer, which the engine does not reach). CardBus: the request's method
// becomes 0 and the engine is stopped. 16-bit: nothing.
void UseProcessorIo(AdapterExtension& adapter);

// After the command packet of a request that moves by bus-master DMA: starts the engine for its
// data phase. Nothing for any other request (16-bit: always).
void StartPacketDma(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb);

// The request in progress moves its data by the processor (CardBus: methods 0 and 1; 16-bit:
// always).
bool ProcessorMovesData(const AdapterExtension& adapter);

// The request in progress moves its data by bus-master DMA: its status phase counts the whole
// transfer as moved (16-bit: never).
bool DataMovedByDma(const AdapterExtension& adapter);

// Moves one block of `words` 16-bit words of the request in progress between DataPointer and the
// Data register, by the processor. CardBus: through the data port in 32-bit units for method 0
// and an even count, else in 16-bit units. 16-bit: by the path the access mode and the window
// enables select (the data port in 16- or 32-bit units, or copies through the memory window).
// Advances neither DataPointer nor WordsLeft.
void MoveDataBlock(const AdapterExtension& adapter, ULONG words, bool dataIn);

// A request whose blocks the engine moves (CardBus method 4): hands the first block of a write
// to the engine and answers true; the engine's event carries the request on. False for any other
// request (16-bit: always).
bool EngineTakesFirstWriteBlock(AdapterExtension& adapter, ULONG words);

// The same for a block of the interrupt path's data phase, in either direction, with the data
// port opened for the engine.
bool EngineTakesBlock(AdapterExtension& adapter, ULONG words, bool dataIn);

// ---- Interrupts -------------------------------------------------------------------------------

// HwInterrupt's bus side: finds out whether the interrupt is the card's and which of its sources
// raised it, and hands the channel's part to ServiceChannel. TRUE when the interrupt was claimed.
BOOLEAN ServiceBusInterrupt(AdapterExtension& adapter);

// PollTimer's bus side: looks at the card's sources as the interrupt would and services them.
void PollBus(AdapterExtension& adapter);

// After a command completed by polling with the device interrupt masked. CardBus: lets the
// interrupt through to the controller, reads Status once it is pending (clearing the device's
// request) and masks device interrupts again (Device Control 0x0A); true and the status in
// `status` when it was read, false when the controller never showed the interrupt. 16-bit: the
// card shows nothing to wait for; nothing is touched, false.
bool ClearPendingInterrupt(const AdapterExtension& adapter, UCHAR* status);

// ---- Initialisation and reset -----------------------------------------------------------------

// Before IDENTIFY DEVICE or IDENTIFY PACKET DEVICE. CardBus: the slowest timing. 16-bit: nothing.
void WriteIdentifyTiming(const AdapterExtension& adapter);

// After a device's identification. CardBus: its transfer mode and controller timing (SET FEATURES
// for DMA, the PIO timing from the cycle times). 16-bit: the device keeps its default; nothing.
void SetTransferMode(AdapterExtension& adapter, ULONG device);

// A drive model that runs at a fixed PIO mode. CardBus: position 0 takes `mode` unless an option
// chose one. 16-bit: nothing.
void SetFirstPositionPioMode(AdapterExtension& adapter, UCHAR mode);

// End of HwInitialize's discovery (`found`: a device answered). CardBus: opens the channel's
// interrupts when a device was found, leaves the interrupt delivery unknown and marks the control
// image initialised. 16-bit: nothing.
void FinishInitialize(AdapterExtension& adapter, bool found);

// Before a command run by polling outside any request's transfer. CardBus: the engine stopped
// (EngineControl and EngineSelect 0). 16-bit: nothing.
void StopBusEngine(const AdapterExtension& adapter);

// HwResetBus's first step. CardBus: stops the bus-master engine. 16-bit: nothing.
void StopEngineForReset(AdapterExtension& adapter);

// ---- Adapter state and Plug and Play restart --------------------------------------------------

// HwAdapterState with SaveState FALSE: the adapter made quiet. CardBus: the engine stopped and
// the controller's interrupt output masked (EngineControl, EngineSelect, InterruptControl 0).
// Windows 9x 16-bit: the socket timing saved by HwFindAdapter put back. Windows NT 16-bit:
// nothing.
void QuietAdapter(AdapterExtension& adapter);

// The bus side of a Plug and Play restart of a quieted adapter: the reset and the device
// discovery of initialisation, without a new HwFindAdapter. CardBus: HwResetBus, the devices
// forgotten, discovery, the channel's interrupts opened when a device answered and the control
// image marked initialised; InterruptState and AdapterStopped are kept. 16-bit: the card reset
// (CardControl 0xA1, 25 us, 0x81, 2 s, 0x00), the devices forgotten, HwInitialize.
void RestartAdapter(AdapterExtension& adapter);

}  // namespace pellix::PELLIX_BUILD_NAMESPACE

#endif  // toggled guard
