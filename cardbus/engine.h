// The card's bus-master engine as the request paths and the interrupt path use it: the request's
// PRD list, the method-4 blocks handed to the engine, and the progress check that runs first on
// every interrupt. CardBus builds only; empty in the others.
#if defined(PELLIX_CARDBUS_ENGINE_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_CARDBUS_ENGINE_H_
#undef PELLIX_CARDBUS_ENGINE_H_
#else
#define PELLIX_CARDBUS_ENGINE_H_
#endif

#include "cardbus/controller.h"
#include "core/build.h"
#include "core/records.h"
#include "platform/port_driver.h"

#if PELLIX_BUS_CARDBUS
namespace pellix::PELLIX_BUILD_NAMESPACE {

// DmaProgress right after a start: a position the progress check can never compute.
inline constexpr ULONG kDmaProgressStarted = 0x81;

// A PRD entry as the engine reads it from host memory (little-endian): the segment's physical
// address, and its byte count in bits 30:0 (at most 65,536) with bit 31 ending the table.
struct PrdEntry {
  ULONG Address;
  ULONG Count;
};
static_assert(sizeof(PrdEntry) == 8);
inline constexpr ULONG kPrdEntryBytes = sizeof(PrdEntry);
inline constexpr ULONG kPrdEndOfTable = 0x80000000u;

// The method-4 block table: in the uncached buffer, this far from its aligned start, with room
// for this many entries.
inline constexpr ULONG kBlockTableOffset = 65540;
inline constexpr ULONG kBlockTableEntries = 18;

// With the latency timer of the bridges that need it (kLatencyKnownBridge) every physical run of
// a bus-master buffer must be a whole number of 8-byte units.
inline constexpr ULONG kShortLatencyRunUnit = 8;

// EngineControl as read: bit 2 is set while the engine moves a segment; all ones when the card
// no longer answers.
inline constexpr UCHAR kEngineControlBusy = 0x04;
inline constexpr UCHAR kEngineControlGone = 0xFF;
// Reads of EngineControl, this many microseconds apart, while a segment is in flight: far beyond
// the longest segment's time on the bus.
inline constexpr ULONG kEngineBusyPolls = 10000;
inline constexpr ULONG kEngineBusyStall = 10;
// The progress check compares the low 7 bits of PrdAddress and EnginePosition.
inline constexpr ULONG kEnginePositionMask = 0x7F;

// EngineControl as written to arm the engine or to start it: WaitStates in bits 7:4, armed with
// its event enabled, and the direction bit for a transfer from the device to memory.
constexpr UCHAR EngineControlValue(UCHAR waitStates, bool start, bool toMemory) {
  return static_cast<UCHAR>(waitStates | kEngineControlEnable | kEngineControlEventEnable |
                            (start ? kEngineControlStart : 0) |
                            (toMemory ? kEngineControlToMemory : 0));
}

// Builds the request's PRD list for methods 3 and 4 from DataPointer; lowers the request's
// method to 0 when the engine cannot follow the buffer.
void BuildPrdList(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb);

// Method 4: hands the next `words` 16-bit words of the request to the engine (device to memory,
// memory to device) and counts them as moved (WordsLeft, DataPointer).
void StartBlockIn(AdapterExtension& adapter, ULONG words);
void StartBlockOut(AdapterExtension& adapter, ULONG words);

// TRUE when the interrupt was only the engine reporting progress; the interrupt path then looks
// at nothing else.
BOOLEAN CheckEngineProgress(AdapterExtension& adapter);

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
#endif

#endif  // toggled guard
