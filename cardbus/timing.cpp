// SetTransferMode, the PIO mode of the drive models that need one, and the command-path timing
// byte.
#include "cardbus/timing.h"

#include "cardbus/controller.h"
#include "cardbus/options.h"
#include "core/bus.h"
#include "core/identify.h"
#include "core/taskfile.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

// Minimum PIO cycle times (ns) that still allow modes 0 to 3; anything faster is mode 4.
inline constexpr USHORT kCycleMode0 = 600;
inline constexpr USHORT kCycleMode1 = 383;
inline constexpr USHORT kCycleMode2 = 240;
inline constexpr USHORT kCycleMode3 = 180;
inline constexpr UCHAR kModeUnreported = 2;  // no cycle time reported

// Mode 4 keeps the mode-3 timing when the device needs 180 ns or more without flow control.
inline constexpr USHORT kCycleMode4NeedsIordy = 180;

// Processor I/O needs at least 5 in the timing byte's low four bits.
inline constexpr UCHAR kPioTimingLowMask = 0x0F;
inline constexpr UCHAR kPioTimingLowest = 0x05;
inline constexpr UCHAR kPioTimingKeep = 0xF5;

constexpr bool IsProcessorIo(UCHAR method) {
  return method == kMethodPio32 || method == kMethodPio16;
}

void SetTiming(AdapterExtension& adapter, ULONG device, UCHAR value) {
  adapter.TimingValue[device] = value;
  ScsiPortWritePortUchar(ControllerOf(adapter).TimingRegister(), value);
}

// SET FEATURES set transfer mode to `value`; true when the device took it (ERR clear).
bool OfferDmaMode(const AdapterExtension& adapter, ULONG device, UCHAR value) {
  const TaskFile tf = TaskFileOf(adapter);
  ScsiPortWritePortUchar(tf.DeviceHead(), DeviceBit(device));
  ScsiPortWritePortUchar(tf.Features(), kFeatureSetTransferMode);
  ScsiPortWritePortUchar(tf.SectorCount(), value);
  ScsiPortWritePortUchar(tf.Command(), kAtaSetFeatures);
  UCHAR status = WaitCommandDone(adapter);
  // The status read when the interrupt was seen is the final one; without it, the last polled.
  UCHAR atInterrupt = 0;
  if (ClearPendingInterrupt(adapter, &atInterrupt)) {
    status = atInterrupt;
  }
  return (status & kStatusError) == 0;
}

// Step 1: a DMA mode for a device driven by bus-master DMA. True when one was accepted.
bool NegotiateDmaMode(AdapterExtension& adapter, ULONG device) {
  if ((KeptIdentifyWord(adapter, device, kIdWordCapabilities) & kIdCapabilityDma) == 0) {
    return false;
  }
  const bool multiword = adapter.UseMultiwordDma[device] != 0;
  const USHORT modes =
      KeptIdentifyWord(adapter, device, multiword ? kIdWordMultiwordDma : kIdWordSingleWordDma) &
      kIdLowByte;
  for (int mode = kHighestDmaMode; mode >= 0; --mode) {
    if ((modes & (1u << mode)) == 0) {
      continue;
    }
    const UCHAR value = static_cast<UCHAR>(
        mode | (multiword ? kTransferModeMultiwordDma : kTransferModeSingleWordDma));
    if (OfferDmaMode(adapter, device, value)) {
      adapter.ModeOverride[device] = static_cast<UCHAR>(mode);
      SetTiming(adapter, device,
                multiword ? kMultiwordDmaTiming[mode] : kSingleWordDmaTiming[mode]);
      return true;
    }
  }
  return false;
}

}  // namespace

UCHAR PioModeForCycleTime(USHORT cycle) {
  if (cycle == 0) {
    return kModeUnreported;
  }
  if (cycle >= kCycleMode0) {
    return 0;
  }
  if (cycle >= kCycleMode1) {
    return 1;
  }
  if (cycle >= kCycleMode2) {
    return 2;
  }
  if (cycle >= kCycleMode3) {
    return 3;
  }
  return 4;
}

void SetTransferMode(AdapterExtension& adapter, ULONG device) {
  if (adapter.TransferMethod[device] == kMethodBusMasterDma) {
    if (NegotiateDmaMode(adapter, device)) {
      return;
    }
    adapter.TransferMethod[device] = kMethodEnginePio;  // no DMA mode: the engine does PIO
  }
  // PIO: only the controller's timing follows the mode; the device keeps its default.
  const USHORT pioCycle = KeptIdentifyWord(adapter, device, kIdWordPioCycle);
  const bool advanced =
      (KeptIdentifyWord(adapter, device, kIdWordAdvancedPio) & kIdAdvancedPioModes) != 0;
  const USHORT cycle =
      advanced ? KeptIdentifyWord(adapter, device, kIdWordPioCycleIordy) : pioCycle;
  UCHAR mode = PioModeForCycleTime(cycle);
  if (adapter.ModeOverride[device] != kModeAutomatic) {
    mode = adapter.ModeOverride[device];
  }
  if (mode > kHighestPioMode) {
    mode = kHighestPioMode;  // the table ends at mode 4, as the option does
  }
  adapter.ModeOverride[device] = mode;
  UCHAR timing = kPioTiming[mode];
  if (mode == kHighestPioMode && pioCycle >= kCycleMode4NeedsIordy) {
    timing = kPioTiming[3];
  }
  SetTiming(adapter, device, timing);
}

void SetFirstPositionPioMode(AdapterExtension& adapter, UCHAR mode) {
  if (adapter.ModeOverride[0] == kModeAutomatic) {
    adapter.ModeOverride[0] = mode;
  }
}

UCHAR CommandTimingValue(const AdapterExtension& adapter, ULONG target, UCHAR method) {
  UCHAR value = adapter.TimingValue[target];
  if (IsProcessorIo(method) && (value & kPioTimingLowMask) < kPioTimingLowest) {
    value = static_cast<UCHAR>((value & kPioTimingKeep) | kPioTimingLowest);
  }
  return value;
}

void WriteCommandTiming(const AdapterExtension& adapter, ULONG target, UCHAR method) {
  ScsiPortWritePortUchar(ControllerOf(adapter).TimingRegister(),
                         CommandTimingValue(adapter, target, method));
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
