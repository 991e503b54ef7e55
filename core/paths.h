// The driver's internal routines between the entry points: the two command paths, the polled
// ATAPI command, the block-length probe, the channel side of an interrupt and the polling timer.
// Exposed through core/driver.h so that tests can call them per build.
#if defined(PELLIX_CORE_PATHS_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_CORE_PATHS_H_
#undef PELLIX_CORE_PATHS_H_
#else
#define PELLIX_CORE_PATHS_H_
#endif

#include "core/build.h"
#include "core/records.h"
#include "platform/port_driver.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

// Start a SCSI command on an ATA disk or an ATAPI device. Each answers an SRB status:
// SRB_STATUS_PENDING when the interrupt path completes the request, else the final status.
UCHAR AtaStartRequest(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb);
UCHAR AtapiStartRequest(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb);

// Runs `Packet` on device 0 by polling, announcing `byteCount` bytes; returned data lands at
// the start of ScratchBuffer. TRUE when the command ended without error.
BOOLEAN AtapiPolledCommand(AdapterExtension& adapter, USHORT byteCount);

// Before a MODE SENSE to an ATAPI target: learns the block length for its block descriptor
// with a polled READ CAPACITY and stores it in BlockLengthBE.
void ProbeBlockLength(AdapterExtension& adapter, ULONG target);
// The rule that turns the probe's outcome (TRUE: the reply is in ScratchBuffer) into the
// target's BlockLengthBE.
void StoreProbedBlockLength(AdapterExtension& adapter, ULONG target, BOOLEAN replied);

// The channel side of an interrupt (status, phase, data block, completion), reached from the
// bus side of HwInterrupt and PollTimer once the interrupt is known to be the card's. TRUE when
// the event was consumed.
BOOLEAN ServiceChannel(AdapterExtension& adapter);

// Completes requests where the card's interrupts do not reach the driver: armed for each
// command while the adapter is polled, and by itself while a request is in progress.
VOID PELLIX_STDCALL PollTimer(PVOID DeviceExtension);
inline constexpr ULONG kPollTimerMicros = 1000;

}  // namespace pellix::PELLIX_BUILD_NAMESPACE

#endif  // toggled guard
