// The bus-master engine as the request paths and the interrupt path use it. Method 3 hands the
// engine the request's whole PRD list and lets the device's DMA requests pace it; method 4 copies
// the part of the list that covers each data block the device offers into the block table of the
// uncached buffer and lets the engine run the data-register cycles of that block.
#include "cardbus/engine.h"

#include "cardbus/bridge.h"
#include "core/build.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

namespace {

// The request list starts at the SrbExtension's first boundary of this many bytes.
constexpr ULONG kListAlignment = 4;

constexpr bool IsMultipleOf(ULONG value, ULONG unit) {
  return value % unit == 0;
}

PrdEntry* EntriesAt(PUCHAR table) {
  return reinterpret_cast<PrdEntry*>(table);
}

void LowerToProcessorIo(AdapterExtension& adapter) {
  adapter.CurrentLun->TransferMethod = kMethodPio32;
}

// The shared part of StartBlockIn and StartBlockOut: the next `words` words of the request
// list into the block table, and the engine started on it.
void StartBlock(AdapterExtension& adapter, ULONG words, bool toMemory) {
  LunExtension& lun = *adapter.CurrentLun;
  ULONG bytes = 2 * words;
  adapter.WordsLeft -= words;
  adapter.DataPointer += bytes;

  PrdEntry* source = EntriesAt(lun.SgList);
  PrdEntry* block = EntriesAt(adapter.UncachedBuffer + kBlockTableOffset);
  ULONG k = 0;
  // The callers never ask for more than WordsLeft, so the list always covers the block; the
  // table bound only keeps a broken list from running past the uncached buffer.
  while (bytes > 0 && k < kBlockTableEntries) {
    PrdEntry& from = source[lun.SgNextEntry];
    block[k] = from;
    ++k;
    if (from.Count < bytes) {
      bytes -= from.Count;
      ++lun.SgNextEntry;
    } else {
      block[k - 1].Count = bytes;
      from.Address += bytes;
      from.Count -= bytes;
      if (from.Count == 0) {
        ++lun.SgNextEntry;
      }
      bytes = 0;
    }
  }
  block[k - 1].Count |= kPrdEndOfTable;

  const Controller controller = ControllerOf(adapter);
  ScsiPortWritePortUchar(controller.ControlRegister(),
                         static_cast<UCHAR>(adapter.ControlImage | kControlDataPortOpen));
  ScsiPortWritePortUchar(controller.EngineSelect(), kEngineSelectPio);
  ScsiPortWritePortUchar(controller.EngineControl(),
                         EngineControlValue(adapter.WaitStates, false, toMemory));
  ScsiPortWritePortUlong(controller.PrdAddress(), adapter.PrdTablePhysical);
  ScsiPortWritePortUlong(controller.PrdLength(), k * kPrdEntryBytes);
  ScsiPortWritePortUchar(controller.EngineControl(),
                         EngineControlValue(adapter.WaitStates, true, toMemory));
  adapter.DmaProgress = kDmaProgressStarted;
}

}  // namespace

void BuildPrdList(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
  LunExtension& lun = *adapter.CurrentLun;
  const UCHAR method = lun.TransferMethod;
  PUCHAR address = adapter.DataPointer;
  ULONG remaining = srb->DataTransferLength;
  const auto area = reinterpret_cast<ULONG_PTR>(srb->SrbExtension);
  const ULONG_PTR aligned =
      (area + kListAlignment - 1) & ~static_cast<ULONG_PTR>(kListAlignment - 1);
  auto* list = reinterpret_cast<PUCHAR>(aligned);
  // 19 entries from the start of the area, 18 from a later boundary; method 4 copies each block
  // into a table of 18, so its list must not be longer either.
  ULONG room = (kSrbExtensionSize - static_cast<ULONG>(aligned - area)) / kPrdEntryBytes;
  if (method == kMethodEnginePio && room > kBlockTableEntries) {
    room = kBlockTableEntries;
  }
  PrdEntry* entries = EntriesAt(list);
  lun.SgNextEntry = 0;
  ULONG n = 0;

  if (!IsMultipleOf(reinterpret_cast<ULONG_PTR>(address), 2)) {
    LowerToProcessorIo(adapter);
    return;
  }
  for (;;) {
    if constexpr (kHostNt) {
      // The standard controller moves double words on double-word boundaries.
      if (ControllerVariantOf(adapter) == 0 &&
          !IsMultipleOf(reinterpret_cast<ULONG_PTR>(address), 4)) {
        LowerToProcessorIo(adapter);
        return;
      }
    }
    ULONG run = 0;
    const ULONG physical = ScsiPortGetPhysicalAddress(&adapter, srb, address, &run).u.LowPart;
    if (!IsMultipleOf(run, 2) || run == 0) {
      LowerToProcessorIo(adapter);
      return;
    }
    if (adapter.LatencyTimer == kLatencyKnownBridge && !IsMultipleOf(run, kShortLatencyRunUnit)) {
      LowerToProcessorIo(adapter);  // judged on the run as the port driver gave it
      return;
    }
    if (run > remaining) {
      run = remaining;
    }
    if (n == room) {
      // More runs than the list holds: the entry would land past the SrbExtension.
      LowerToProcessorIo(adapter);
      return;
    }
    entries[n].Address = physical;
    entries[n].Count = run;
    ++n;
    address += run;
    remaining -= run;
    if (remaining == 0) {
      break;
    }
    if (!IsMultipleOf(reinterpret_cast<ULONG_PTR>(address), 2)) {
      LowerToProcessorIo(adapter);
      return;
    }
  }
  if (method == kMethodBusMasterDma) {
    entries[n - 1].Count |= kPrdEndOfTable;
  }

  lun.SgList = list;
  ULONG length = 0;
  lun.SgListPhysical = ScsiPortGetPhysicalAddress(&adapter, nullptr, list, &length).u.LowPart;

  if (method == kMethodBusMasterDma) {
    const Controller controller = ControllerOf(adapter);
    ScsiPortWritePortUchar(controller.EngineSelect(), kEngineSelectDma);
    ScsiPortWritePortUchar(controller.EngineControl(),
                           EngineControlValue(adapter.WaitStates, false, false));
    ScsiPortWritePortUlong(controller.PrdAddress(), lun.SgListPhysical);
    ScsiPortWritePortUlong(controller.PrdLength(), n * kPrdEntryBytes);
  }
}

void StartBlockIn(AdapterExtension& adapter, ULONG words) {
  StartBlock(adapter, words, true);
}

void StartBlockOut(AdapterExtension& adapter, ULONG words) {
  StartBlock(adapter, words, false);
}

BOOLEAN CheckEngineProgress(AdapterExtension& adapter) {
  const Controller controller = ControllerOf(adapter);
  UCHAR control = ScsiPortReadPortUchar(controller.EngineControl());
  if (control == kEngineControlGone || (control & kEngineControlStart) == 0) {
    // Not started, or the card is gone: the interrupt path goes on and sees the status.
    return FALSE;
  }
  // The engine finishes the segment in flight within a segment's time; a card that never
  // clears the flag is not waited on for ever.
  for (ULONG poll = 0; (control & kEngineControlBusy) != 0 && poll < kEngineBusyPolls; ++poll) {
    ScsiPortStallExecution(kEngineBusyStall);
    control = ScsiPortReadPortUchar(controller.EngineControl());
    if (control == kEngineControlGone) {
      return FALSE;
    }
  }
  const ULONG a = ScsiPortReadPortUlong(controller.PrdAddress()) & kEnginePositionMask;
  const ULONG b = ScsiPortReadPortUchar(controller.EnginePosition()) & kEnginePositionMask;
  const ULONG p = (b - a) & kEnginePositionMask;  // b - a, plus 128 when negative
  const UCHAR v = ScsiPortReadPortUchar(controller.EngineControl());
  if (p != adapter.DmaProgress) {
    adapter.DmaProgress = p;
    return TRUE;  // only progress: the engine has moved on since the last look
  }
  ScsiPortWritePortUchar(controller.EngineControl(),
                         static_cast<UCHAR>(v & ~kEngineControlStart));  // stops the engine
  return FALSE;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
