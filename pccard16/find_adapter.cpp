// HwFindAdapter of the 16-bit builds: parses the options, claims and maps the card's command and
// control blocks, resets the card through CardControl, decides whether the device interrupt is
// used, describes the adapter to the port driver and chooses how the data register is reached.
// The Windows 9x build also looks for the card's memory window (and sets its speed) and can
// give the card's socket fast timing; in a Windows NT machine there is no window, so the card
// always runs through its I/O ports there. Ends by checking that the ATA device register answers.
#include "core/access_ranges.h"
#include "core/adapter_probe.h"
#include "core/entry_points.h"
#include "core/records.h"
#include "core/taskfile.h"
#include "pccard16/card_control.h"
#include "pccard16/memory_window.h"
#include "pccard16/options.h"
#include "pccard16/socket_timing.h"
#include "pccard16/window_speed.h"
#include "platform/w9x_port.h"
#include "platform/w9x_services.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

// Where the Windows NT build looks for the blocks when the port driver offers a start of 0.
constexpr ULONG kDefaultCommandBlock = 0x180;
constexpr ULONG kDefaultControlBlock = 0x386;

// The card reset through CardControl.

constexpr ULONG kMaximumTransferLength = 65536;
constexpr UCHAR kInitiatorBusId = 255;
constexpr UCHAR kTargets = 2;  // device 0 and device 1

constexpr ULONG kWindowRange = 3;  // the access range that claims the memory window

ACCESS_RANGE IoRange(ULONG start, ULONG length) {
  ACCESS_RANGE range = {};
  range.RangeStart = ScsiPortConvertUlongToPhysicalAddress(start);
  range.RangeLength = length;
  range.RangeInMemory = FALSE;
  return range;
}

// The start of an offered I/O block; the Windows NT build takes its default for a start of 0.
ULONG BlockStart(const PORT_CONFIGURATION_INFORMATION* config, ULONG index, ULONG fallback) {
  const ULONG start = GetAccessRange(config, index).RangeStart.u.LowPart;
  return kHostNt && start == 0 ? fallback : start;
}

PUCHAR MapIoBlock(PVOID extension, const PORT_CONFIGURATION_INFORMATION* config, ULONG start,
                  ULONG length) {
  return static_cast<PUCHAR>(
      ScsiPortGetDeviceBase(extension, config->AdapterInterfaceType, config->SystemIoBusNumber,
                            ScsiPortConvertUlongToPhysicalAddress(start), length, TRUE));
}

// The data path closed, then the card reset.
VOID ResetCard(const AdapterExtension& adapter) {
  ScsiPortWritePortUchar(CardControlOf(adapter), kCardControlIdle);
  PulseCardReset(adapter);
}

VOID FillConfiguration(const AdapterExtension& adapter, PORT_CONFIGURATION_INFORMATION& config) {
  if (adapter.NoInterruptOption) {
    // No interrupt is asked of the port driver: requests are completed by polling.
    config.BusInterruptLevel = 0;
    config.BusInterruptVector = 0;
  } else {
    config.InterruptMode = Latched;
  }
  config.NumberOfPhysicalBreaks = SP_UNINITIALIZED_VALUE;
  config.NumberOfBuses = 1;
  config.MaximumNumberOfTargets = kTargets;
  config.MaximumTransferLength = kMaximumTransferLength;
  config.BufferAccessScsiPortControlled = TRUE;
  config.RealModeInitialized = FALSE;
  if constexpr (kHostNt) {
    config.InitiatorBusId[0] = kInitiatorBusId;
  }
}

// Windows 9x build: the window copies call into the port driver's code; only the form whose read
// routine holds the known copy loop can be used.
[[maybe_unused]] bool PortDriverHasCopyLoops() {
  UCHAR code[sizeof W9X_READ_COPY_CODE];
  W9xReadPortRoutineCode(W9xReadRegisterBufferUchar, W9X_READ_COPY_OFFSET, code, sizeof code);
  for (ULONG i = 0; i < sizeof code; ++i) {
    if (code[i] != W9X_READ_COPY_CODE[i]) {
      return false;
    }
  }
  return true;
}

// Claims the window at `base` and maps it; the mapped address, or null.
PUCHAR MapWindow(AdapterExtension& adapter, PPORT_CONFIGURATION_INFORMATION config, ULONG base) {
  ACCESS_RANGE window = {};
  window.RangeStart = ScsiPortConvertUlongToPhysicalAddress(base);
  window.RangeLength = kWindowBytes;
  window.RangeInMemory = TRUE;
  SetAccessRange(config, kWindowRange, window);
  PVOID mapped =
      ScsiPortGetDeviceBase(&adapter, config->AdapterInterfaceType, config->SystemIoBusNumber,
                            window.RangeStart, kWindowBytes, FALSE);
  if constexpr (kHostW9x) {
    // The Windows 9x port driver's mapping is not the one used: the memory manager's is.
    mapped = reinterpret_cast<PVOID>(_MapPhysToLinear(base, kWindowBytes, 0));
  }
  const auto address = reinterpret_cast<ULONG_PTR>(mapped);
  if (address == 0 || address == 0xFFFFFFFF) {
    return nullptr;
  }
  return static_cast<PUCHAR>(mapped);
}

}  // namespace

ULONG PELLIX_STDCALL HwFindAdapter(PVOID DeviceExtension, PVOID /*HwContext*/,
                                   PVOID /*BusInformation*/, PCHAR ArgumentString,
                                   PPORT_CONFIGURATION_INFORMATION ConfigInfo, PBOOLEAN Again) {
  if (Again != nullptr) {
    *Again = FALSE;  // one call per card
  }
  if (DeviceExtension == nullptr) {
    return SP_RETURN_ERROR;
  }
  AdapterExtension& adapter = *static_cast<AdapterExtension*>(DeviceExtension);

  const Pc16OptionChoices options = ApplyPc16Options(adapter, ArgumentString);
  for (ULONG device = 0; device < kDeviceCount; ++device) {
    adapter.DevicePresent[device] = 0;
    adapter.DeviceIsAtapi[device] = 0;
    adapter.DeviceIsTape[device] = 0;
  }

  // The two I/O blocks. Every later step and every other entry needs them: without them the
  // card cannot be driven.
  const ULONG commandStart = BlockStart(ConfigInfo, 0, kDefaultCommandBlock);
  const ULONG controlStart = BlockStart(ConfigInfo, 1, kDefaultControlBlock);
  adapter.RegisterBase = MapIoBlock(DeviceExtension, ConfigInfo, commandStart, kCommandBlockSpan);
  adapter.ControlBase = MapIoBlock(DeviceExtension, ConfigInfo, controlStart, kControlBlockSpan);
  if (adapter.RegisterBase == nullptr || adapter.ControlBase == nullptr) {
    return SP_RETURN_ERROR;
  }

  ResetCard(adapter);
  SelectDevice(adapter, 0);
  SetAccessRange(ConfigInfo, 0, IoRange(commandStart, kCommandBlockSpan));
  FillConfiguration(adapter, *ConfigInfo);
  ProbePc98ResetVector(DeviceExtension, ConfigInfo);

  ULONG windowBase = 0;
  if constexpr (kHostW9x) {
    if (adapter.AccessMode == kAccessWindow && !PortDriverHasCopyLoops()) {
      adapter.AccessMode = kAccessPorts;
    }
    windowBase = FindWindowBase(adapter, options.SpeedIndex);
  }
  if (options.WindowWriteOff) {
    adapter.WindowWriteEnable = 0;
  }
  if (options.WindowReadOff) {
    adapter.WindowReadEnable = 0;
  }
  PUCHAR window = windowBase != 0 ? MapWindow(adapter, ConfigInfo, windowBase) : nullptr;
  if (window != nullptr) {
    adapter.WindowBase = window;
  } else {
    adapter.AccessMode = kAccessPorts;  // no window: "pio" too runs with 32-bit port transfers
  }

  if constexpr (kHostW9x) {
    SetUpSocketTiming(adapter, options.FastSocket);
  }

  return DeviceRegisterAnswers(adapter) ? SP_RETURN_FOUND : SP_RETURN_NOT_FOUND;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
