// HwFindAdapter of the CardBus builds: parses the options, claims and maps the card's register
// block, prepares the card function's PCI configuration (command register and latency timer),
// pulses the controller reset, describes the adapter to the port driver, sets up the uncached
// buffer of the bus-master engine and checks that the ATA device register answers. Also probes
// the machine's reset vector for a PC-98.
//
// The Windows NT build reaches the function's configuration through the mirror in the card's
// memory window when the window shows it, else through the port driver's bus data; the Windows
// 9x build maps no window and only sets the latency timer.
#include "cardbus/bridge.h"
#include "cardbus/controller.h"
#include "cardbus/engine.h"
#include "cardbus/options.h"
#include "core/access_ranges.h"
#include "core/adapter_probe.h"
#include "core/entry_points.h"
#include "core/records.h"
#include "core/taskfile.h"
#include "platform/w9x_services.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

// ---- The card function's PCI configuration header ---------------------------------------------

constexpr USHORT kCardVendorId = 0x1145;
constexpr USHORT kDeviceModelMask = 0x0FFF;  // low 12 bits of the device identifier
constexpr USHORT kNoFunction = 0xFFFF;       // identifier read from an empty slot

constexpr ULONG kConfigVendorId = 0x00;
constexpr ULONG kConfigDeviceId = 0x02;
constexpr ULONG kConfigLatencyTimer = 0x0D;
constexpr ULONG kConfigSpaceBytes = 256;

// The buses, devices and functions a scan for the card function visits.
constexpr ULONG kScanBuses = 16;
constexpr ULONG kScanDevices = 32;
constexpr ULONG kScanFunctions = 8;

// ---- Controller reset -------------------------------------------------------------------------

constexpr UCHAR kEngineSelectRun = 0x00;         // controller out of reset, engine stopped
constexpr ULONG kResetPulseMicros = 25;          // reset held
constexpr ULONG kResetRecoveryMicros = 2000000;  // the devices come back from the reset

// ---- Uncached buffer ------------------------------------------------------------------------

constexpr ULONG kUncachedBytes = 65684;  // what the engine's tables need
static_assert(kBlockTableOffset + kBlockTableEntries * kPrdEntryBytes <= kUncachedBytes);
constexpr ULONG_PTR kUncachedAlignment = 4;  // start moved up to a multiple of this
// Requested with room for moving the start up, so that the table ends inside the buffer.
constexpr ULONG kUncachedRequest = kUncachedBytes + kUncachedAlignment - 1;

// ---- Configuration ----------------------------------------------------------------------------

constexpr ULONG kMaximumTransferLength = 65536;
constexpr ULONG kBusMasterPhysicalBreaks = 18;
constexpr UCHAR kInitiatorBusId = 255;
constexpr UCHAR kTargets = 2;  // device 0 and device 1
constexpr ULONG kBusMasterAlignmentMask = 3;

bool UsesEngine(UCHAR method) {
  return method == kMethodBusMasterDma || method == kMethodEnginePio;
}

// ---- PCI configuration through the port driver ------------------------------------------------

ULONG SlotNumber(ULONG device, ULONG function) {
  PCI_SLOT_NUMBER slot;
  slot.u.AsULONG = 0;
  slot.u.bits.DeviceNumber = device;
  slot.u.bits.FunctionNumber = function;
  return slot.u.AsULONG;
}

// One function's configuration space as the bus data gives it, read by little-endian fields.
struct ConfigSpace {
  UCHAR bytes[kConfigSpaceBytes];
  USHORT Word(ULONG offset) const {
    return static_cast<USHORT>(bytes[offset] | bytes[offset + 1] << 8);
  }
  ULONG Dword(ULONG offset) const { return ULONG{Word(offset)} | ULONG{Word(offset + 2)} << 16; }
};

enum class SlotRead : UCHAR {
  Failed,   // no such bus, or fewer bytes than the header
  Empty,    // vendor identifier 0xFFFF
  Present,  // the whole configuration space
};

SlotRead ReadConfig(PVOID extension, ULONG bus, ULONG slot, ConfigSpace* space) {
  ULONG got =
      ScsiPortGetBusData(extension, PCIConfiguration, bus, slot, space->bytes, kConfigSpaceBytes);
  if (got < 2) {
    return SlotRead::Failed;
  }
  if (space->Word(kConfigVendorId) == kNoFunction) {
    return SlotRead::Empty;
  }
  return got < kConfigSpaceBytes ? SlotRead::Failed : SlotRead::Present;
}

VOID WriteConfigByte(PVOID extension, ULONG bus, ULONG slot, ULONG offset, UCHAR value) {
  ScsiPortSetBusDataByOffset(extension, PCIConfiguration, bus, slot, &value, offset, 1);
}

// ---- Steps of both builds ---------------------------------------------------------------------

UCHAR DefaultLatency(const AdapterExtension& adapter) {
  return IsKnownCardBusBridge(adapter) ? kLatencyKnownBridge : kLatencyOtherBridge;
}

VOID SetDeviceDefaults(AdapterExtension& adapter, const CardBusOptionDefaults& options) {
  for (ULONG device = 0; device < kDeviceCount; ++device) {
    adapter.DevicePresent[device] = 0;
    adapter.DeviceIsAtapi[device] = 0;
    adapter.DeviceIsTape[device] = 0;
    adapter.TransferMethod[device] = options.TransferMethod;
    adapter.UseMultiwordDma[device] = options.SingleWordDma ? 0 : 1;
  }
  if (options.Poll1 && !options.Pio16) {
    adapter.TransferMethod[1] = kMethodPio32;  // device 1 is polled
  }
}

// Holds the controller in reset for a moment and gives the devices time to recover.
VOID ResetController(const Controller& controller) {
  ScsiPortWritePortUchar(controller.EngineSelect(), kEngineSelectHoldReset);
  ScsiPortStallExecution(kResetPulseMicros);
  ScsiPortWritePortUchar(controller.EngineSelect(), kEngineSelectRun);
  ScsiPortStallExecution(kResetRecoveryMicros);
}

VOID FillConfiguration(PORT_CONFIGURATION_INFORMATION& config,
                       const CardBusOptionDefaults& options) {
  const bool engine = UsesEngine(options.TransferMethod);
  config.InterruptMode = LevelSensitive;
  if constexpr (kHostNt) {
    config.InitiatorBusId[0] = kInitiatorBusId;
  }
  config.DmaChannel = SP_UNINITIALIZED_VALUE;
  config.NumberOfBuses = 1;
  config.MaximumNumberOfTargets = kTargets;
  config.MaximumTransferLength = kMaximumTransferLength;
  config.BufferAccessScsiPortControlled = TRUE;
  config.ScatterGather = engine ? TRUE : FALSE;
  config.Master = engine ? TRUE : FALSE;
  config.NumberOfPhysicalBreaks = engine ? kBusMasterPhysicalBreaks : SP_UNINITIALIZED_VALUE;
  config.Dma32BitAddresses = engine ? TRUE : FALSE;
  if constexpr (kHostNt) {
    config.MapBuffers = TRUE;
  } else {
    config.MapBuffers = engine ? FALSE : TRUE;
    if (engine && !options.NoAlign) {
      config.AlignmentMask = kBusMasterAlignmentMask;
    }
  }
}

// The uncached buffer, its start aligned, and the physical addresses of the start and of the
// block table. False when the port driver grants none.
bool SetUpUncachedBuffer(AdapterExtension& adapter, PPORT_CONFIGURATION_INFORMATION config) {
  PVOID granted = ScsiPortGetUncachedExtension(&adapter, config, kUncachedRequest);
  if (granted == nullptr) {
    return false;
  }
  auto start = reinterpret_cast<ULONG_PTR>(granted);
  start = (start + kUncachedAlignment - 1) & ~(kUncachedAlignment - 1);
  adapter.UncachedBuffer = reinterpret_cast<PUCHAR>(start);
  ULONG length = 0;
  adapter.UncachedBufferPhysical =
      ScsiPortGetPhysicalAddress(&adapter, nullptr, adapter.UncachedBuffer, &length).u.LowPart;
  adapter.PrdTablePhysical =
      ScsiPortGetPhysicalAddress(&adapter, nullptr, adapter.UncachedBuffer + kBlockTableOffset,
                                 &length)
          .u.LowPart;
  return true;
}

// ---- Windows NT build: the card function's command register and latency timer -----------------

constexpr USHORT kStandardModel = 0x008;  // any other model is a controller variant
constexpr ULONG kConfigCommand = 0x04;
constexpr ULONG kConfigRegisterBar = 0x10;  // first base address: the I/O register block
constexpr ULONG kConfigWindowBar = 0x14;    // second base address: the memory window
constexpr USHORT kCommandIoSpace = 0x0001;
constexpr USHORT kCommandMemorySpace = 0x0002;
constexpr USHORT kCommandBusMaster = 0x0004;
constexpr ULONG kBarFlagBits = 0x0F;  // cleared before a base address is compared

constexpr ULONG kWindowBytes = 4096;
constexpr ULONG kWindowConfigMirror = 0x800;  // the configuration header, mirrored

// ControlImage bits written or set here.
constexpr UCHAR kControlAtFindAdapter = 0x0A;  // bits 1 and 3 with the image
constexpr UCHAR kControlVariant = 0x04;        // controller variant

VOID WriteConfigWord(PVOID extension, ULONG bus, ULONG slot, ULONG offset, USHORT value) {
  UCHAR bytes[2] = {static_cast<UCHAR>(value), static_cast<UCHAR>(value >> 8)};
  ScsiPortSetBusDataByOffset(extension, PCIConfiguration, bus, slot, bytes, offset, sizeof bytes);
}

// Enables I/O space, memory space and bus mastering of device 0, function 0 on the adapter's
// bus; returns its second base address as read (0 when it cannot be read: nothing is written).
[[maybe_unused]] ULONG EnableCardFunction(PVOID extension,
                                          const PORT_CONFIGURATION_INFORMATION* config) {
  const ULONG bus = config->SystemIoBusNumber;
  const ULONG slot = SlotNumber(0, 0);
  ConfigSpace space;
  if (ReadConfig(extension, bus, slot, &space) != SlotRead::Present) {
    return 0;
  }
  WriteConfigWord(extension, bus, slot, kConfigCommand,
                  static_cast<USHORT>(space.Word(kConfigCommand) | kCommandIoSpace |
                                      kCommandMemorySpace | kCommandBusMaster));
  return space.Dword(kConfigWindowBar);
}

bool HoldsRegisterBlock(const ConfigSpace& space, ULONG registerBlock) {
  return (space.Dword(kConfigRegisterBar) & ~kBarFlagBits) == registerBlock;
}

// The first function on the scanned buses whose register block is `registerBlock`.
bool ScanForRegisterBlock(PVOID extension, ULONG registerBlock, ConfigSpace* space,
                          PciLocation* place) {
  for (ULONG bus = 0; bus < kScanBuses; ++bus) {
    for (ULONG device = 0; device < kScanDevices; ++device) {
      for (ULONG function = 0; function < kScanFunctions; ++function) {
        SlotRead read = ReadConfig(extension, bus, SlotNumber(device, function), space);
        if (read == SlotRead::Failed) {
          break;  // nothing more on this device
        }
        if (read == SlotRead::Present && space->Word(kConfigDeviceId) != kNoFunction &&
            HoldsRegisterBlock(*space, registerBlock)) {
          *place = {bus, device, function};
          return true;
        }
      }
    }
  }
  return false;
}

// Finds the function whose register block the port driver offered, records where it is, and
// takes its window base into AccessRanges[1].
bool FindCardFunction(AdapterExtension& adapter, PPORT_CONFIGURATION_INFORMATION config) {
  SetControllerVariant(adapter, 0);
  const ULONG registerBlock = GetAccessRange(config, 0).RangeStart.u.LowPart;
  ConfigSpace space;
  PciLocation place = {config->SystemIoBusNumber, 0, 0};
  bool found = ReadConfig(&adapter, place.Bus, SlotNumber(0, 0), &space) == SlotRead::Present &&
               HoldsRegisterBlock(space, registerBlock);
  if (!found) {
    found = ScanForRegisterBlock(&adapter, registerBlock, &space, &place);
  }
  if (!found) {
    return false;
  }
  SetPciLocation(adapter, place);
  ACCESS_RANGE window = GetAccessRange(config, 1);
  window.RangeStart.QuadPart = space.Dword(kConfigWindowBar);
  SetAccessRange(config, 1, window);
  SetControllerVariant(adapter,
                       (space.Word(kConfigDeviceId) & kDeviceModelMask) != kStandardModel ? 1 : 0);
  return true;
}

// The latency timer, and memory space switched off, through the port driver's bus data.
VOID WriteCardConfig(AdapterExtension& adapter) {
  const PciLocation place = PciLocationOf(adapter);
  const ULONG slot = SlotNumber(place.Device, place.Function);
  WriteConfigByte(&adapter, place.Bus, slot, kConfigLatencyTimer, adapter.LatencyTimer);
  ConfigSpace space;
  if (ReadConfig(&adapter, place.Bus, slot, &space) != SlotRead::Present) {
    return;  // nothing to merge the command bits into
  }
  WriteConfigWord(&adapter, place.Bus, slot, kConfigCommand,
                  static_cast<USHORT>(space.Word(kConfigCommand) & ~kCommandMemorySpace));
}

// Steps between mapping and the reset: the window, ControlRegister, the latency timer from the
// bridge, the variant bit, and the configuration writes through the mirror or the bus data.
[[maybe_unused]] VOID PrepareCardFunction(AdapterExtension& adapter,
                                          PPORT_CONFIGURATION_INFORMATION config,
                                          ULONG windowAddress) {
  const bool located = FindCardFunction(adapter, config);
  if (located) {
    ACCESS_RANGE window = GetAccessRange(config, 1);
    window.RangeLength = kWindowBytes;
    window.RangeInMemory = TRUE;
    SetAccessRange(config, 1, window);
    adapter.MemoryWindow = static_cast<PUCHAR>(ScsiPortGetDeviceBase(
        &adapter, config->AdapterInterfaceType, config->SystemIoBusNumber,
        ScsiPortConvertUlongToPhysicalAddress(windowAddress), kWindowBytes, FALSE));
  }

  ScsiPortWritePortUchar(ControllerOf(adapter).ControlRegister(),
                         static_cast<UCHAR>(adapter.ControlImage | kControlAtFindAdapter));
  if (adapter.LatencyTimer == 0) {
    adapter.LatencyTimer = DefaultLatency(adapter);
  }
  if (ControllerVariantOf(adapter) != 0) {
    adapter.ControlImage |= kControlVariant;  // written with the image's next write
  }

  PUCHAR mirror =
      adapter.MemoryWindow != nullptr ? adapter.MemoryWindow + kWindowConfigMirror : nullptr;
  if (mirror != nullptr && ScsiPortReadRegisterUshort(reinterpret_cast<PUSHORT>(
                               mirror + kConfigVendorId)) == kCardVendorId) {
    ScsiPortWriteRegisterUchar(mirror + kConfigLatencyTimer, adapter.LatencyTimer);
    auto* command = reinterpret_cast<PUSHORT>(mirror + kConfigCommand);
    ScsiPortWriteRegisterUshort(
        command, static_cast<USHORT>(ScsiPortReadRegisterUshort(command) & ~kCommandMemorySpace));
    return;
  }
  // No mirror: the bus data (only for a located function), and the window is given up.
  if (located) {
    WriteCardConfig(adapter);
  }
  ACCESS_RANGE none = {};
  none.RangeInMemory = FALSE;
  SetAccessRange(config, 1, none);
}

// ---- Windows 9x build: the PCI BIOS and the latency timer -------------------------------------

constexpr USHORT kCardDeviceId = 0x8008;
constexpr USHORT kChipsetVendorId = 0x8086;
constexpr USHORT kChipsetDeviceId = 0x1235;

// Whether the PCI BIOS finds the chipset device whose PC-98 machines want 32-bit PIO.
[[maybe_unused]] bool PciBiosFindsChipset() {
  VXD_REGS registers = {};
  registers.SetAx(static_cast<USHORT>(PCI_FUNCTION_ID << 8 | PCI_FIND_DEVICE));
  registers.SetCx(kChipsetDeviceId);
  registers.SetDx(kChipsetVendorId);
  registers.SetSi(0);  // the first match
  Exec_VxD_Int(PCI_BIOS_INTERRUPT, &registers);
  return registers.Ah() == PCI_SUCCESSFUL;
}

bool IsCardFunction(const ConfigSpace& space, USHORT vendor, USHORT device) {
  return space.Word(kConfigVendorId) == vendor &&
         (space.Word(kConfigDeviceId) & kDeviceModelMask) == (device & kDeviceModelMask);
}

// Writes LatencyTimer to the card function's latency timer when that reads 0. True when the
// function was found.
[[maybe_unused]] bool SetCardLatency(AdapterExtension& adapter, USHORT vendor, USHORT device,
                                     const PORT_CONFIGURATION_INFORMATION* config) {
  ConfigSpace space;
  const ULONG home = config->SystemIoBusNumber;
  if (ReadConfig(&adapter, home, SlotNumber(0, 0), &space) == SlotRead::Present &&
      space.bytes[kConfigLatencyTimer] == 0 && IsCardFunction(space, vendor, device)) {
    WriteConfigByte(&adapter, home, SlotNumber(0, 0), kConfigLatencyTimer, adapter.LatencyTimer);
    return true;
  }
  for (ULONG bus = 0; bus < kScanBuses; ++bus) {
    for (ULONG dev = 0; dev < kScanDevices; ++dev) {
      for (ULONG function = 0; function < kScanFunctions; ++function) {
        const ULONG slot = SlotNumber(dev, function);
        if (ReadConfig(&adapter, bus, slot, &space) != SlotRead::Present) {
          break;
        }
        if (!IsCardFunction(space, vendor, device)) {
          continue;
        }
        if (space.bytes[kConfigLatencyTimer] == 0) {
          WriteConfigByte(&adapter, bus, slot, kConfigLatencyTimer, adapter.LatencyTimer);
        }
        return true;
      }
    }
  }
  return false;
}

}  // namespace

ULONG PELLIX_STDCALL HwFindAdapter(PVOID DeviceExtension, PVOID /*HwContext*/,
                                   PVOID /*BusInformation*/, PCHAR ArgumentString,
                                   PPORT_CONFIGURATION_INFORMATION ConfigInfo, PBOOLEAN Again) {
  if (Again != nullptr) {
    *Again = FALSE;  // one call per function
  }
  if (DeviceExtension == nullptr) {
    return SP_RETURN_ERROR;
  }
  AdapterExtension& adapter = *static_cast<AdapterExtension*>(DeviceExtension);

  CardBusOptionDefaults options = ApplyCardBusOptions(adapter, ArgumentString);
  if constexpr (kHostW9x) {
    if (adapter.LatencyTimer == 0) {
      adapter.LatencyTimer = DefaultLatency(adapter);
    }
  }
  ProbePc98ResetVector(DeviceExtension, ConfigInfo);
  if constexpr (kHostW9x) {
    if (Pc98Machine == 1 && PciBiosFindsChipset() && !options.PioBm && !options.DmaBm) {
      options.TransferMethod = kMethodPio32;
    }
  }
  SetDeviceDefaults(adapter, options);

  // The register block. Every later step and every other entry needs it: without it the
  // adapter cannot be driven.
  const ACCESS_RANGE registers = GetAccessRange(ConfigInfo, 0);
  auto* block = static_cast<PUCHAR>(ScsiPortGetDeviceBase(
      DeviceExtension, ConfigInfo->AdapterInterfaceType, ConfigInfo->SystemIoBusNumber,
      registers.RangeStart, registers.RangeLength, TRUE));
  if (block == nullptr) {
    return SP_RETURN_ERROR;
  }
  adapter.RegisterBase = block;
  const Controller controller = ControllerOf(adapter);

  ULONG windowAddress = 0;
  if constexpr (kHostNt) {
    windowAddress = EnableCardFunction(DeviceExtension, ConfigInfo);
  }
  ScsiPortWritePortUchar(controller.InterruptControl(), kInterruptControlMask);
  ScsiPortReadPortUchar(controller.ControllerStatus());
  ScsiPortReadPortUchar(controller.ControllerStatus());
  if constexpr (kHostNt) {
    if (windowAddress == 0) {
      windowAddress = ScsiPortReadPortUlong(controller.WindowAddress());
    }
    PrepareCardFunction(adapter, ConfigInfo, windowAddress);
  } else {
    ScsiPortReadPortUlong(controller.WindowAddress());  // read as the card expects; not used
    SetCardLatency(adapter, kCardVendorId, kCardDeviceId, ConfigInfo);
  }

  ResetController(controller);
  SelectDevice(adapter, 0);

  ACCESS_RANGE claimed = registers;
  claimed.RangeLength = kCardBusRegisterSpan;
  claimed.RangeInMemory = FALSE;
  SetAccessRange(ConfigInfo, 0, claimed);

  FillConfiguration(*ConfigInfo, options);
  if (kHostW9x || UsesEngine(options.TransferMethod)) {
    if (!SetUpUncachedBuffer(adapter, ConfigInfo)) {
      return SP_RETURN_ERROR;
    }
  }

  return DeviceRegisterAnswers(adapter) ? SP_RETURN_FOUND : SP_RETURN_NOT_FOUND;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
