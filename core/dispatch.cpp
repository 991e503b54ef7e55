// HwStartIo: the port driver hands every request block to the driver here. Control functions
// are answered at once; a SCSI command goes to the ATA or the ATAPI path, which either finish
// it at once or leave it to the interrupt path.
#include "core/entry_points.h"
#include "core/paths.h"
#include "core/records.h"
#include "core/taskfile.h"
#include "host_nt/registry_glue.h"
#include "platform/scsi_codes.h"
#if PELLIX_HOST_NT
#include "platform/nt_kernel.h"
#endif

namespace pellix::PELLIX_BUILD_NAMESPACE {

namespace {

// The only error-log entry of the driver: a requested bus reset that failed.
inline constexpr ULONG kResetFailedLogId = 0x500;
// READ CAPACITY reply: the block length is bytes 4 to 7, big-endian.
inline constexpr ULONG kCapacityBlockLengthOffset = 4;
inline constexpr USHORT kCapacityReplyBytes = 8;
// Peripheral device types of IDENTIFY PACKET DEVICE word 0 bits 12:8.
inline constexpr USHORT kIdentifyTypeShift = 8;
inline constexpr USHORT kIdentifyTypeMask = 0x1F;
inline constexpr UCHAR kTypeCdRom = 0x05;
inline constexpr UCHAR kTypeOptical = 0x07;
inline constexpr ULONG kCdRomBlockLength = 2048;
inline constexpr ULONG kDefaultBlockLength = 512;

// Completes a request for good: the adapter is free for the next one.
void Complete(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb, UCHAR status) {
  adapter.CurrentSrb = nullptr;
  srb->SrbStatus = status;
  ScsiPortNotification(RequestComplete, &adapter, srb);
  ScsiPortNotification(NextRequest, &adapter);
}

void StoreBigEndian(UCHAR (&bytes)[4], ULONG value) {
  bytes[0] = static_cast<UCHAR>(value >> 24);
  bytes[1] = static_cast<UCHAR>(value >> 16);
  bytes[2] = static_cast<UCHAR>(value >> 8);
  bytes[3] = static_cast<UCHAR>(value);
}

ULONG LoadBigEndian(const UCHAR (&bytes)[4]) {
  return ULONG{bytes[0]} << 24 | ULONG{bytes[1]} << 16 | ULONG{bytes[2]} << 8 | bytes[3];
}

#if PELLIX_HOST_NT
// First operating-system major version that has the device-map work (Windows 2000).
inline constexpr ULONG kDeviceMapMajorVersion = 5;

// The SCSI device map of the registry gets the adapter's entry from the first requests on.
void UpdateDeviceMap(AdapterExtension& adapter) {
  if (adapter.DeviceMapWritten != 0) {
    return;
  }
  if constexpr (kPc16) {
    ULONG major = 0;
    ULONG minor = 0;
    PsGetVersion(&major, &minor, nullptr, nullptr);
    if (major < kDeviceMapMajorVersion) {
      adapter.DeviceMapWritten = 1;  // Windows NT 4.0 keeps no such entry
      return;
    }
  }
  adapter.DeviceMapWritten =
      WriteDeviceMapEntry(static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(adapter.RegisterBase)));
}
#endif

#if PELLIX_BUS_CARDBUS
// Requests shorter than this, or not a whole number of 8-byte units, move by processor I/O.
inline constexpr ULONG kEngineMinimumLength = 256;
inline constexpr ULONG kEngineLengthUnit = 8;

// While it is not known whether interrupts arrive, the engine is left parked at the uncached
// buffer with an empty table.
void ParkEngine(const AdapterExtension& adapter) {
  const TaskFile tf = TaskFileOf(adapter);
  ScsiPortWritePortUlong(tf.PrdAddress(), adapter.UncachedBufferPhysical);
  ScsiPortWritePortUlong(tf.PrdLength(), 0);
  ScsiPortWritePortUchar(tf.EngineControl(),
                         static_cast<UCHAR>(adapter.WaitStates | kEngineControlParked));
}

constexpr bool UsesEngine(UCHAR method) {
  return method == kMethodBusMasterDma || method == kMethodEnginePio;
}

// The request's own transfer method: the device's, lowered to processor I/O where the engine
// cannot serve the request. Each test sees the result of the ones before.
UCHAR ChooseTransferMethod(const AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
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
#endif

}  // namespace

void StoreProbedBlockLength(AdapterExtension& adapter, ULONG target, BOOLEAN replied) {
  const UCHAR type = static_cast<UCHAR>((adapter.DeviceIdentify[target][0] >> kIdentifyTypeShift) &
                                        kIdentifyTypeMask);
  UCHAR(&length)[4] = adapter.BlockLengthBE[target];
  if (replied) {
    for (ULONG i = 0; i < 4; ++i) {
      length[i] = ScratchBuffer[kCapacityBlockLengthOffset + i];
    }
  } else {
    StoreBigEndian(length, type == kTypeCdRom ? kCdRomBlockLength : kDefaultBlockLength);
  }
  // A block size chosen by an earlier MODE SELECT wins over the medium's standard size.
  const ULONG value = LoadBigEndian(length);
  if ((type == kTypeCdRom && value == kCdRomBlockLength) ||
      (type == kTypeOptical && value == kDefaultBlockLength)) {
    StoreBigEndian(length, adapter.BlockSize[target] & 0xFFFF);
  }
}

void ProbeBlockLength(AdapterExtension& adapter, ULONG target) {
  for (UCHAR& byte : adapter.Packet) {
    byte = 0;
  }
  adapter.Packet[0] = SCSIOP_READ_CAPACITY;
  StoreProbedBlockLength(adapter, target, AtapiPolledCommand(adapter, kCapacityReplyBytes));
}

BOOLEAN PELLIX_STDCALL HwStartIo(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb) {
  auto& adapter = *static_cast<AdapterExtension*>(DeviceExtension);

#if PELLIX_BUS_CARDBUS
  if (adapter.InterruptState == kInterruptsUnknown) {
    ParkEngine(adapter);
  }
#endif

  switch (Srb->Function) {
    case SRB_FUNCTION_EXECUTE_SCSI:
      break;
    case SRB_FUNCTION_ABORT_COMMAND:
      if (adapter.CurrentSrb == nullptr) {
        Complete(adapter, Srb, SRB_STATUS_ABORT_FAILED);
        return TRUE;
      }
      // The request in progress is ended by resetting the bus.
      [[fallthrough]];
    case SRB_FUNCTION_RESET_BUS:
      if (HwResetBus(&adapter, Srb->PathId)) {
        Complete(adapter, Srb, SRB_STATUS_SUCCESS);
      } else {
        ScsiPortLogError(&adapter, nullptr, 0, 0, 0, SP_INTERNAL_ADAPTER_ERROR, kResetFailedLogId);
        Complete(adapter, Srb, SRB_STATUS_ERROR);
      }
      return TRUE;
    default:
      Complete(adapter, Srb, SRB_STATUS_INVALID_REQUEST);
      return TRUE;
  }

  if (adapter.CurrentSrb != nullptr) {
    // One request at a time: refused without NextRequest, the one in progress untouched.
    Srb->SrbStatus = SRB_STATUS_BUSY;
    ScsiPortNotification(RequestComplete, &adapter, Srb);
    return FALSE;
  }

#if PELLIX_BUS_CARDBUS
  adapter.CurrentLun = static_cast<LunExtension*>(
      ScsiPortGetLogicalUnit(&adapter, Srb->PathId, Srb->TargetId, Srb->Lun));
#endif
  adapter.CurrentSrb = Srb;

  const ULONG target = Srb->TargetId;
  if (target >= kDeviceCount) {
    Complete(adapter, Srb, SRB_STATUS_SELECTION_TIMEOUT);
    return TRUE;
  }
#if PELLIX_BUS_CARDBUS
  if (adapter.CurrentLun == nullptr) {
    // The port driver keeps no unit there: nothing to carry the request's method.
    Complete(adapter, Srb, SRB_STATUS_SELECTION_TIMEOUT);
    return TRUE;
  }
#endif

#if PELLIX_HOST_NT
  UpdateDeviceMap(adapter);
#endif

#if PELLIX_BUS_CARDBUS
  adapter.CurrentLun->TransferMethod = ChooseTransferMethod(adapter, Srb);
#if PELLIX_HOST_NT
  adapter.PioBusMasterActive = 0;
#endif
#endif

  UCHAR status = SRB_STATUS_SELECTION_TIMEOUT;
  if (adapter.DeviceIsAtapi[target] != 0) {
    if (Srb->Cdb[0] == SCSIOP_MODE_SENSE || Srb->Cdb[0] == SCSIOP_MODE_SENSE10) {
      ProbeBlockLength(adapter, target);
    }
    status = AtapiStartRequest(adapter, Srb);
  } else if (adapter.DevicePresent[target] != 0) {
    status = AtaStartRequest(adapter, Srb);
  }

#if PELLIX_BUS_CARDBUS
  if (adapter.InterruptState == kInterruptsUnknown) {
    ScsiPortNotification(RequestTimerCall, &adapter, &InterruptProbeTimer, kInterruptProbeMicros);
  }
#endif

  if (status != SRB_STATUS_PENDING) {
    Complete(adapter, Srb, status);
  }
  return TRUE;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
