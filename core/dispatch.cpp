// HwStartIo: the port driver hands every request block to the driver here. Control functions
// are answered at once; a SCSI command goes to the ATA or the ATAPI path, which either finish
// it at once or leave it to the interrupt path.
#include "core/bus.h"
#include "core/entry_points.h"
#include "core/host.h"
#include "core/identify.h"
#include "core/paths.h"
#include "core/records.h"
#include "platform/scsi_codes.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

namespace {

// The only error-log entry of the driver: a requested bus reset that failed.
inline constexpr ULONG kResetFailedLogId = 0x500;
// READ CAPACITY reply: the block length is bytes 4 to 7, big-endian.
inline constexpr ULONG kCapacityBlockLengthOffset = 4;
inline constexpr USHORT kCapacityReplyBytes = 8;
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

}  // namespace

void StoreProbedBlockLength(AdapterExtension& adapter, ULONG target, BOOLEAN replied) {
  const UCHAR type = PacketDeviceType(adapter, target);
  UCHAR(&length)[4] = adapter.BlockLengthBE[target];
  if (replied) {
    for (ULONG i = 0; i < 4; ++i) {
      length[i] = adapter.ScratchBuffer[kCapacityBlockLengthOffset + i];
    }
  } else {
    StoreBigEndian(length, type == kDeviceTypeCdRom ? kCdRomBlockLength : kDefaultBlockLength);
  }
  // A block size chosen by an earlier MODE SELECT wins over the medium's standard size.
  const ULONG value = LoadBigEndian(length);
  if ((type == kDeviceTypeCdRom && value == kCdRomBlockLength) ||
      (type == kDeviceTypeOptical && value == kDefaultBlockLength)) {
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
  EnterStartIo(adapter);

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

  const bool unit = AttachRequestUnit(adapter, Srb);
  adapter.CurrentSrb = Srb;

  const ULONG target = Srb->TargetId;
  if (target >= kDeviceCount || !unit) {
    Complete(adapter, Srb, SRB_STATUS_SELECTION_TIMEOUT);
    return TRUE;
  }

  NoteRequestStarted(adapter);
  ChooseTransferMethod(adapter, Srb);

  UCHAR status = SRB_STATUS_SELECTION_TIMEOUT;
  if (adapter.DeviceIsAtapi[target] != 0) {
    if (Srb->Cdb[0] == SCSIOP_MODE_SENSE || Srb->Cdb[0] == SCSIOP_MODE_SENSE10) {
      ProbeBlockLength(adapter, target);
    }
    status = AtapiStartRequest(adapter, Srb);
  } else if (adapter.DevicePresent[target] != 0) {
    status = AtaStartRequest(adapter, Srb);
  }

  LeaveStartIo(adapter);

  if (status != SRB_STATUS_PENDING) {
    Complete(adapter, Srb, status);
  }
  return TRUE;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
