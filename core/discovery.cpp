// HwInitialize and device discovery: which positions of the channel hold a device, ATA disk or
// ATAPI device, their identify data, the logical geometry and READ/WRITE MULTIPLE block size of
// the disks, the transfer modes (CardBus builds), and the interrupt path opened at the end.
#include "core/bus.h"
#include "core/entry_points.h"
#include "core/host.h"
#include "core/identify.h"
#include "core/records.h"
#include "core/taskfile.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

// Status bits compared when a disk is tested for ready before IDENTIFY DEVICE: ERR and the
// index bit are ignored there.
inline constexpr UCHAR kIdentifyReadyMask = 0xFC;

// Waiting for the identify data: up to 4 periods of WaitIdentifyData, and one more attempt after
// a DEVICE RESET.
inline constexpr ULONG kIdentifyPeriods = 4;
inline constexpr ULONG kIdentifyAttempts = 2;
inline constexpr UCHAR kIdentifyByteCountLow = 0x00;  // byte count 512 for a packet device
inline constexpr UCHAR kIdentifyByteCountHigh = 0x02;
inline constexpr ULONG kIdentifyDrainWords = 65536;  // words read past the block at most
inline constexpr ULONG kIdentifyKeptBytes = kIdentifyWordsKept * sizeof(USHORT);

// Geometry rewrites of ATA disks, applied in this order to the reported sectors and heads.
struct GeometryRewrite {
  USHORT sectors, heads;        // as reported (or left by an earlier rewrite)
  USHORT newSectors, newHeads;  // the translation used instead
  bool skipSetUp;               // the disk and the disks after it get no set-up commands
};
inline constexpr GeometryRewrite kGeometryRewrites[] = {
    {53, 7, 52, 14, false},
    {53, 15, 52, 15, false},
    {54, 7, 63, 16, true},
};
inline constexpr USHORT kPc98Heads = 8;
inline constexpr USHORT kPc98Sectors = 17;
inline constexpr ULONG kPc98LargeDisk = 0x880000;  // sectors from which a PC-98 keeps geometry

// SET MULTIPLE MODE probe: the first size tried, and the largest Sector Count carries.
inline constexpr ULONG kMultipleFirstTry = 2;
inline constexpr ULONG kMultipleLargest = 128;

// End of discovery without a device: a short software-reset pulse.
inline constexpr ULONG kNoDeviceResetPulse = 50000;

// INITIALIZE DEVICE PARAMETERS: heads minus one in Device/Head bits 3:0.
inline constexpr USHORT kHeadBits = 0x0F;

// 16-bit builds: before the last Status read of a drive with the MODE SELECT page quirk.
inline constexpr ULONG kQuirkDrainSettle = 100;

// The PIO mode of the drive models that need a fixed one (CardBus builds).
inline constexpr UCHAR kQuirkPioMode = 2;

bool HasAtapiSignature(const TaskFile& tf) {
  const UCHAR low = ScsiPortReadPortUchar(tf.CylinderLow());
  const UCHAR high = ScsiPortReadPortUchar(tf.CylinderHigh());
  return low == kAtapiSignatureLow && high == kAtapiSignatureHigh;
}

// A position whose status is not ready before IDENTIFY DEVICE: an ATAPI device shows its
// signature after DEVICE RESET; an empty position does not hold the Device/Head value; a disk
// must come ready after the channel reset. True when IDENTIFY DEVICE may be sent.
bool ExamineNotReadyPosition(const AdapterExtension& adapter, ULONG device) {
  const TaskFile tf = TaskFileOf(adapter);
  AtapiSoftReset(adapter, device);
  SelectDevice(adapter, device);
  WaitNotBusy(tf.AlternateStatus());
  if (HasAtapiSignature(tf)) {
    return false;
  }
  ChannelReset(adapter, device);
  SelectDevice(adapter, device);
  if (ScsiPortReadPortUchar(tf.DeviceHead()) != DeviceSelectValue(device)) {
    return false;  // nothing latches the register: no device here
  }
  if (HasAtapiSignature(tf)) {
    return false;
  }
  return StatusIsReady(ScsiPortReadPortUchar(tf.AlternateStatus()));
}

enum class IdentifyWait { DataReady, NoData, Signature };

// Issues `command` and waits for its data block. `status` receives the current status.
IdentifyWait IssueIdentify(const AdapterExtension& adapter, UCHAR command, UCHAR* status) {
  const TaskFile tf = TaskFileOf(adapter);
  WaitNotBusy(tf.AlternateStatus());
  ScsiPortWritePortUchar(tf.Command(), command);
  for (ULONG period = 0; period < kIdentifyPeriods; ++period) {
    if (WaitIdentifyData(adapter, true)) {
      *status = ScsiPortReadPortUchar(tf.Status());  // clears the device's interrupt
      return HasAtapiSignature(tf) ? IdentifyWait::Signature : IdentifyWait::DataReady;
    }
    // An ATAPI device aborts IDENTIFY DEVICE and leaves its signature.
    if (command == kAtaIdentifyDevice && HasAtapiSignature(tf)) {
      return IdentifyWait::Signature;
    }
    *status = WaitNotBusy(tf.AlternateStatus());
  }
  return IdentifyWait::NoData;
}

// Logical capacity of a disk in sectors.
ULONG DiskCapacity(const AdapterExtension& adapter, ULONG device) {
  const USHORT capabilities = KeptIdentifyWord(adapter, device, kIdWordCapabilities);
  if (kHostNt && (capabilities & kIdCapabilityLba) != 0) {
    return static_cast<ULONG>(KeptIdentifyWord(adapter, device, kIdWordLbaSectors)) |
           static_cast<ULONG>(KeptIdentifyWord(adapter, device, kIdWordLbaSectorsHigh)) << 16;
  }
  return static_cast<ULONG>(KeptIdentifyWord(adapter, device, kIdWordCylinders)) *
         KeptIdentifyWord(adapter, device, kIdWordHeads) *
         KeptIdentifyWord(adapter, device, kIdWordSectors);
}

// Rewrites the kept geometry words of a disk of `capacity` sectors. Returns true when the disk
// takes the translation that needs neither INITIALIZE DEVICE PARAMETERS nor SET MULTIPLE MODE.
bool RewriteGeometry(AdapterExtension& adapter, ULONG device, ULONG capacity) {
  USHORT* words = adapter.DeviceIdentify[device];
  USHORT& heads = words[kIdWordHeads];
  USHORT& sectors = words[kIdWordSectors];
  bool skip = false;
  for (const GeometryRewrite& rewrite : kGeometryRewrites) {
    if (sectors == rewrite.sectors && heads == rewrite.heads) {
      sectors = rewrite.newSectors;
      heads = rewrite.newHeads;
      skip = skip || rewrite.skipSetUp;
    }
  }
  if (Pc98Machine != 0 && (kHostW9x || capacity < kPc98LargeDisk)) {
    sectors = kPc98Sectors;
    heads = kPc98Heads;
  }
  // A disk that reports no heads or no sectors keeps its cylinder count.
  const ULONG perCylinder = static_cast<ULONG>(heads) * sectors;
  if (perCylinder != 0) {
    words[kIdWordCylinders] = static_cast<USHORT>(capacity / perCylinder);
  }
  return skip;
}

// Second pass over the ATA disks found: geometry, INITIALIZE DEVICE PARAMETERS and the
// READ/WRITE MULTIPLE block size. True when it left device interrupts enabled (16-bit builds:
// the last disk handled was set up, or skipped, and Device Control written 0x08 after it).
bool SetUpDisks(AdapterExtension& adapter) {
  const TaskFile tf = TaskFileOf(adapter);
  bool skip = false;  // once set, the rest of the pass is skipped too
  bool interruptsOn = false;
  for (ULONG device = 0; device < kDeviceCount; ++device) {
    if (adapter.DevicePresent[device] == 0 || adapter.DeviceIsAtapi[device] != 0) {
      continue;
    }
    if (ApplyLogicalGeometry(adapter, device)) {
      skip = true;
    }
    if (!skip) {
      SelectDevice(adapter, device);
      if ((ScsiPortReadPortUchar(tf.AlternateStatus()) & kStatusError) != 0) {
        ChannelReset(adapter, device);
        ReapplyEarlierGeometry(adapter, device);
      }
      if (!InitializeDeviceParameters(adapter, device)) {
        adapter.DevicePresent[device] = 0;
        interruptsOn = false;
        continue;
      }
      if (adapter.NoMultipleOption == 0 &&
          (KeptIdentifyWord(adapter, device, kIdWordMultipleMax) & kIdLowByte) != 0) {
        ProbeMultiple(adapter, device);
      } else {
        adapter.MultipleSectors[device] = 0;
      }
    }
    if constexpr (kPc16) {
      ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlInterruptsOn);
    }
    interruptsOn = true;
  }
  return interruptsOn;
}

// Identifies an ATAPI device with IDENTIFY PACKET DEVICE and records it. True when found.
bool FindAtapiDevice(AdapterExtension& adapter, ULONG device) {
  if (!IdentifyDevice(adapter, device, kAtaIdentifyPacketDevice)) {
    adapter.DevicePresent[device] = 0;
    return false;
  }
  adapter.DeviceIsAtapi[device] = 1;
  adapter.DevicePresent[device] = 1;
  adapter.BlockSize[device] = kAtapiBlockSize;
  SetModelQuirks(adapter, device);
  SetTransferMode(adapter, device);
  return true;
}

// First pass for one position. True when a device was identified.
bool FindDevice(AdapterExtension& adapter, ULONG device) {
  const TaskFile tf = TaskFileOf(adapter);
  SelectDevice(adapter, device);
  UCHAR presence = 0;
  if constexpr (kCardBus) {
    presence = ScsiPortReadPortUchar(tf.Status());
  } else {
    presence = ScsiPortReadPortUchar(tf.AlternateStatus());
    ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlInterruptsOff);
  }
  if (presence == kStatusNothing) {
    return false;  // nothing drives the bus: the position is empty
  }
  if (HasAtapiSignature(tf)) {
    AtapiSoftReset(adapter, device);
    WaitNotBusy(tf.AlternateStatus());
    return FindAtapiDevice(adapter, device);
  }
  if (IdentifyDevice(adapter, device, kAtaIdentifyDevice)) {
    adapter.DevicePresent[device] = 1;
    adapter.DeviceIsAtapi[device] = 0;
    SetTransferMode(adapter, device);
    return true;
  }
  AtapiSoftReset(adapter, device);
  WaitNotBusy(tf.AlternateStatus());
  if (!HasAtapiSignature(tf)) {
    return false;  // the position stays as it was
  }
  return FindAtapiDevice(adapter, device);
}

bool ModelBegins(const AdapterExtension& adapter, ULONG device, const char* text) {
  for (unsigned i = 0; text[i] != '\0'; ++i) {
    if (ModelCharacter(adapter, device, i) != text[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool ApplyLogicalGeometry(AdapterExtension& adapter, ULONG device) {
  return RewriteGeometry(adapter, device, DiskCapacity(adapter, device));
}

char ModelCharacter(const AdapterExtension& adapter, ULONG device, unsigned index) {
  const USHORT word = KeptIdentifyWord(adapter, device, kIdWordModel + index / 2);
  return static_cast<char>((index % 2) == 0 ? word >> 8 : word & 0xFF);
}

void SetModelQuirks(AdapterExtension& adapter, ULONG device) {
  adapter.ModeSelectPageQuirk[device] = 0;
  adapter.LongTimeoutQuirk[device] = 0;
  adapter.PdQuirk[device] = 0;
  const bool pageQuirk =
      ModelBegins(adapter, device, "UJD") || (kCardBus && ModelBegins(adapter, device, "KME"));
  if (pageQuirk) {
    bool model310 = false;
    if constexpr (kCardBus && kHostNt) {
      model310 = ModelCharacter(adapter, device, 4) == '3' &&
                 ModelCharacter(adapter, device, 5) == '1' &&
                 ModelCharacter(adapter, device, 6) == '0';
    }
    if (!model310) {
      adapter.ModeSelectPageQuirk[device] = 1;
      adapter.LongTimeoutQuirk[device] = 1;
    }
    if (model310) {
      // These drives run at PIO mode 2; the mode is set on the first position.
      SetFirstPositionPioMode(adapter, kQuirkPioMode);
    }
  }
  if (ModelBegins(adapter, device, "LF-")) {
    adapter.PdQuirk[device] = 1;
  }
}

bool IdentifyDevice(AdapterExtension& adapter, ULONG device, UCHAR command) {
  const TaskFile tf = TaskFileOf(adapter);
  SelectDevice(adapter, device);
  WriteIdentifyTiming(adapter);
  UCHAR status = ScsiPortReadPortUchar(tf.Status());
  if (command == kAtaIdentifyDevice && (status & kIdentifyReadyMask) != kStatusReady &&
      !ExamineNotReadyPosition(adapter, device)) {
    return false;
  }
  ScsiPortWritePortUchar(tf.CylinderHigh(), kIdentifyByteCountHigh);
  ScsiPortWritePortUchar(tf.CylinderLow(), kIdentifyByteCountLow);

  bool dataReady = false;
  for (ULONG attempt = 0; attempt < kIdentifyAttempts && !dataReady; ++attempt) {
    if (attempt != 0) {
      AtapiSoftReset(adapter, device);
      ScsiPortReadPortUchar(tf.AlternateStatus());
    }
    switch (IssueIdentify(adapter, command, &status)) {
      case IdentifyWait::Signature:
        return false;
      case IdentifyWait::DataReady:
        dataReady = true;
        break;
      case IdentifyWait::NoData:
        break;
    }
  }
  if ((status & kStatusDataRequest) == 0) {
    return false;
  }
  if (command == kAtaIdentifyDevice && (status & kStatusError) != 0) {
    return false;
  }
  PUCHAR statusPort = kCardBus ? tf.Status() : tf.AlternateStatus();
  WaitNotBusy(statusPort);
  ReadIdentifyData(adapter, device);
  if (command == kAtaIdentifyPacketDevice) {
    const USHORT config = adapter.IdentifyBuffer[kIdWordConfig];
    if ((config & kIdConfigPacketDrqInterrupt) != 0) {
      adapter.PacketDrqInterrupt[device] = 1;
    }
    if ((config & kIdConfigTapeMask) == kIdConfigTape) {
      adapter.DeviceIsTape[device] = 1;
    }
  }
  ClearPendingInterrupt(adapter, nullptr);
  // A device that offers more than the 256 words: read the rest away.
  for (ULONG word = 0; word < kIdentifyDrainWords; ++word) {
    if ((ScsiPortReadPortUchar(statusPort) & kStatusDataRequest) == 0) {
      break;
    }
    ReadDataWord(adapter);
  }
  WaitNotBusy(tf.AlternateStatus());
  return true;
}

bool WaitIdentifyData(const AdapterExtension& adapter, bool busyDataOnLastPoll) {
  const TaskFile tf = TaskFileOf(adapter);
  for (ULONG poll = 0; poll < kIdentifyDataPolls; ++poll) {
    const UCHAR s = ScsiPortReadPortUchar(tf.AlternateStatus());
    const bool busy = (s & kStatusBusy) != 0;
    const bool drq = (s & kStatusDataRequest) != 0;
    if (drq && (!busy || (busyDataOnLastPoll && poll + 1 == kIdentifyDataPolls))) {
      return true;
    }
    ScsiPortStallExecution(busy ? kIdentifyBusyStall : kIdentifyIdleStall);
  }
  return false;
}

void ReadIdentifyData(AdapterExtension& adapter, ULONG device) {
  ReadDataWords(adapter, adapter.IdentifyBuffer, kIdentifyWords);
  ScsiPortMoveMemory(adapter.DeviceIdentify[device], adapter.IdentifyBuffer, kIdentifyKeptBytes);
}

bool InitializeDeviceParameters(AdapterExtension& adapter, ULONG device) {
  const TaskFile tf = TaskFileOf(adapter);
  const USHORT heads = KeptIdentifyWord(adapter, device, kIdWordHeads);
  const USHORT sectors = KeptIdentifyWord(adapter, device, kIdWordSectors);
  // Heads minus one goes in the head bits; it may not reach the device bit.
  ScsiPortWritePortUchar(tf.DeviceHead(),
                         static_cast<UCHAR>(DeviceBit(device) | ((heads - 1) & kHeadBits)));
  ScsiPortWritePortUchar(tf.SectorCount(), static_cast<UCHAR>(sectors & kIdLowByte));
  ScsiPortWritePortUchar(tf.Command(), kAtaInitializeDeviceParameters);
  const UCHAR status = WaitCommandDone(adapter);
  if ((status & kStatusError) != 0) {
    return false;
  }
  if (StatusIsReady(status)) {
    return true;
  }
  ClearPendingInterrupt(adapter, nullptr);  // the late completion must not reach HwInterrupt
  return false;
}

void ReapplyEarlierGeometry(AdapterExtension& adapter, ULONG device) {
  for (ULONG earlier = 0; earlier < device; ++earlier) {
    if (adapter.DevicePresent[earlier] != 0 && adapter.DeviceIsAtapi[earlier] == 0) {
      InitializeDeviceParameters(adapter, earlier);
    }
  }
}

void ProbeMultiple(AdapterExtension& adapter, ULONG device) {
  const TaskFile tf = TaskFileOf(adapter);
  ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlInterruptsOff);
  SelectDevice(adapter, device);
  auto accepted = [&](ULONG size) {
    ScsiPortWritePortUchar(tf.SectorCount(), static_cast<UCHAR>(size));
    ScsiPortWritePortUchar(tf.Command(), kAtaSetMultipleMode);
    return (WaitNotBusy(tf.Status()) & kStatusError) == 0;
  };
  ULONG size = kMultipleFirstTry;
  while (accepted(size)) {
    size *= 2;
    if (size > adapter.MultipleLimitOption || size > kMultipleLargest) {
      break;
    }
  }
  size /= 2;
  if (size != 0 && !accepted(size)) {
    size = 0;
  }
  ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlInterruptsOn);
  adapter.MultipleSectors[device] = static_cast<UCHAR>(size);
}

bool FindDevices(AdapterExtension& adapter) {
  const TaskFile tf = TaskFileOf(adapter);
  adapter.InterruptExpected = 0;
  adapter.CurrentSrb = nullptr;
  bool found = false;
  for (ULONG device = 0; device < kDeviceCount; ++device) {
    if (FindDevice(adapter, device)) {
      found = true;
    }
  }
  bool interruptsOn = false;
  if (found) {
    interruptsOn = SetUpDisks(adapter);
  }
  ScsiPortWritePortUchar(tf.DeviceHead(), kSelectDevice0);
  // 16-bit builds: the presence test masked device interrupts. When no disk set-up enabled them
  // again (only ATAPI devices, or the last disk refused its parameters), enable them here, so
  // that the devices found can interrupt.
  if (kPc16 && found && !interruptsOn) {
    ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlInterruptsOn);
  }
  if (!found) {
    ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlReset);
    ScsiPortStallExecution(kNoDeviceResetPulse);
    ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlInterruptsOn);
  }
  if constexpr (kCardBus) {
    ScsiPortReadPortUchar(tf.Status());  // discards a pending device interrupt
  }
  return found;
}

BOOLEAN PELLIX_STDCALL HwInitialize(PVOID DeviceExtension) {
  auto& adapter = *static_cast<AdapterExtension*>(DeviceExtension);
  FinishInitialize(adapter, FindDevices(adapter));
  if constexpr (kPc16) {
    if (adapter.ModeSelectPageQuirk[0] != 0) {
      ScsiPortStallExecution(kQuirkDrainSettle);
      ScsiPortReadPortUchar(TaskFileOf(adapter).Status());
    }
  }
  FinishHostInitialize(adapter);
  return TRUE;  // also without a device: requests for absent targets are refused
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
