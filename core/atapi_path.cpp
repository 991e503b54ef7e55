// AtapiStartRequest: SCSI commands to an ATAPI packet device (CD-ROM, optical, tape). The CDB
// goes out as the 12-byte packet of PACKET (ATA/ATAPI-4 8.21); the 6-byte READ, SEEK, MODE
// SENSE and MODE SELECT become their 10-byte forms, CD-ROM reads of blocks other than 2048
// bytes become READ CD (MMC-2), and the vendor CD audio commands their MMC equivalents. A tape
// still positioning is not driven, and a device stuck in a data phase is reset. Data phases and
// completion belong to the interrupt path.
#include "core/bus.h"
#include "core/identify.h"
#include "core/paths.h"
#include "core/records.h"
#include "core/taskfile.h"
#include "platform/scsi_codes.h"
#include "platform/w9x_port.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

namespace {

inline constexpr ULONG kPacketBytes = 12;
inline constexpr ULONG kPacketWords = kPacketBytes / 2;
inline constexpr UCHAR kCdbOldLunBits = 0xE0;  // CDB byte 1 bits 7:5: the old logical unit
inline constexpr UCHAR kAtaPacket = 0xA0;

// Vendor audio opcodes the path passes on (the standard ones are in platform/scsi_codes.h).
inline constexpr UCHAR kOpVendorScan = 0xCD;
inline constexpr UCHAR kOpVendorReadCdda = 0xD4;
inline constexpr UCHAR kOpVendorReadCddaAlt = 0xD8;
inline constexpr UCHAR kOpVendorReadCddaMsf = 0xD9;

inline constexpr UCHAR kReadCdSectorTypeCdda = 0x04;  // READ CD byte 1: expected sector type
inline constexpr UCHAR kReadCdUserData = 0x10;        // READ CD byte 9: user data only
inline constexpr UCHAR kModeSelectPageFormat = 0x10;  // MODE SELECT byte 1: PF

// Waits of the path.
inline constexpr ULONG kTapeBusyStall = 1000;   // before a tape still positioning is refused
inline constexpr ULONG kStuckDrqReads = 65536;  // words read off a device stuck in a data phase
inline constexpr ULONG kPacketDrqPolls = 1000;  // for the device to ask for the packet
inline constexpr ULONG kPacketBusyStall = 100;
inline constexpr ULONG kPacketIdleStall = 200;
inline constexpr ULONG kLargestByteCount = 0xFFFF;  // byte count limit of a long transfer

// Windows 9x: time-outs of the originating request raised for drives that need long ones.
inline constexpr USHORT kShortTimeOut = 15;
inline constexpr USHORT kLongTimeOut = 60;

// Sense data written by this path.
inline constexpr ULONG kSenseBytes = 14;  // through the qualifier byte
inline constexpr UCHAR kSenseCodeKeep = 0xF0;
inline constexpr UCHAR kSenseFixedCurrent = 0x70;
inline constexpr UCHAR kSenseKeyMask = 0x0F;
inline constexpr UCHAR kSenseAdditionalLength = 0x0A;
inline constexpr UCHAR kAscqIncompatibleFormat = 0x02;
inline constexpr UCHAR kAscInvalidParameter = 0x26;  // invalid field in parameter list

// MODE SELECT parameter lists.
inline constexpr ULONG kHeader6 = 4;
inline constexpr ULONG kHeader10 = 8;
inline constexpr UCHAR kDescriptorLength = 8;
inline constexpr ULONG kMinimumBlockLength = 2048;
inline constexpr ULONG kShortList6 = 12;  // header and descriptor: nothing for the device
inline constexpr UCHAR kPageReadErrorRecovery = 0x01;
inline constexpr UCHAR kPageLengthShort = 0x06;
inline constexpr UCHAR kPageLengthLong = 0x0A;
inline constexpr ULONG kPageLengthening = kPageLengthLong - kPageLengthShort;
inline constexpr UCHAR kRecoveryRetryAll = 0xFF;  // the long page's retry count

inline constexpr ULONG kCdBlock = 2048;

ULONG Target(PSCSI_REQUEST_BLOCK srb) {
  return srb->TargetId & 1;
}

bool IsCdRom(const AdapterExtension& adapter, ULONG target) {
  return PacketDeviceType(adapter, target) == kDeviceTypeCdRom;
}

// CHECK CONDITION with this path's own sense data.
UCHAR CheckCondition(PSCSI_REQUEST_BLOCK srb, UCHAR key, UCHAR asc, UCHAR ascq) {
  srb->ScsiStatus = SCSISTAT_CHECK_CONDITION;
  auto* sense = static_cast<PUCHAR>(srb->SenseInfoBuffer);
  if (sense != nullptr && srb->SenseInfoBufferLength >= kSenseBytes) {
    sense[0] = static_cast<UCHAR>((sense[0] & kSenseCodeKeep) | kSenseFixedCurrent);
    sense[2] = static_cast<UCHAR>((sense[2] & ~kSenseKeyMask) | key);
    sense[7] = kSenseAdditionalLength;
    sense[12] = asc;
    sense[13] = ascq;
  }
  return SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID;
}

UCHAR IncompatibleFormat(PSCSI_REQUEST_BLOCK srb) {
  return CheckCondition(srb, SCSI_SENSE_MEDIUM_ERROR, SCSI_ADSENSE_INVALID_MEDIA,
                        kAscqIncompatibleFormat);
}

UCHAR InvalidParameter(PSCSI_REQUEST_BLOCK srb) {
  return CheckCondition(srb, SCSI_SENSE_ILLEGAL_REQUEST, kAscInvalidParameter, 0x00);
}

bool WholeBlocks(const AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
  const ULONG block = adapter.BlockSize[Target(srb)];
  return block == 0 || srb->DataTransferLength % block == 0;
}

// READ(10) in the packet becomes READ CD with the fields the target's block size holds.
void MakeReadCd(AdapterExtension& adapter, ULONG target) {
  UCHAR flags;
  switch (adapter.BlockSize[target]) {
    case 2052:
      flags = 0x30;
      break;  // header and user data
    case 2056:
      flags = 0x50;
      break;  // subheader and user data
    case 2060:
      flags = 0x70;
      break;  // all headers and user data
    case 2328:
      flags = 0x18;
      break;  // user data and EDC/ECC
    case 2336:
      flags = 0x58;
      break;  // subheader, user data, EDC/ECC
    case 2340:
      flags = 0x78;
      break;  // all headers, user data, EDC/ECC
    default:
      flags = 0xF8;
      break;  // sync, all headers, user data, EDC/ECC
  }
  adapter.Packet[0] = SCSIOP_READ_CD;
  adapter.Packet[9] = flags;
}

// The data of the request goes to the adapter's ScratchBuffer.
void DirectToScratch(AdapterExtension& adapter) {
  adapter.DataPointer = adapter.ScratchBuffer;
  UseProcessorIo(adapter);
}

// The page bytes of a MODE SELECT list from `from` that fit both the list and the scratch
// buffer after its 8-byte header.
ULONG PageBytes(PSCSI_REQUEST_BLOCK srb, ULONG listLength, ULONG from, ULONG wanted) {
  ULONG available = listLength < srb->DataTransferLength ? listLength : srb->DataTransferLength;
  available = available > from ? available - from : 0;
  ULONG count = wanted < available ? wanted : available;
  const ULONG room = kScratchBufferSize - kHeader10;
  return count < room ? count : room;
}

UCHAR ModeSelect6(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
  const ULONG target = Target(srb);
  const auto* list = static_cast<const UCHAR*>(srb->DataBuffer);
  const UCHAR l6 = srb->Cdb[4];
  if (list == nullptr || srb->DataTransferLength < l6 || l6 < kHeader6) {
    return SRB_STATUS_INVALID_REQUEST;  // the list named is not in the request's buffer
  }
  adapter.ModeSelectLength = l6;
  const UCHAR descriptor = list[3];
  ULONG pages = kHeader6;
  if (descriptor == kDescriptorLength) {
    if (l6 < kShortList6) {
      return InvalidParameter(srb);
    }
    const ULONG length = ULONG{list[10]} << 8 | list[11];
    if (length < kMinimumBlockLength) {
      return InvalidParameter(srb);
    }
    adapter.BlockSize[target] = length;
    pages += kDescriptorLength;
  }
  if (l6 <= kShortList6 || list[pages] == 0) {
    if (descriptor == kDescriptorLength) {
      srb->ScsiStatus = SCSISTAT_GOOD;
      return SRB_STATUS_SUCCESS;  // the block length was all the list held
    }
    return InvalidParameter(srb);
  }
  const UCHAR l10 = static_cast<UCHAR>(l6 + kHeader6 - descriptor);
  UCHAR* p = adapter.Packet;
  p[0] = SCSIOP_MODE_SELECT10;
  p[1] |= kModeSelectPageFormat;
  p[2] = adapter.ModeSelectPageQuirk[target] != 0 ? list[pages] : 0;
  p[4] = 0;
  p[7] = 0;
  p[8] = l10;
  PUCHAR s = adapter.ScratchBuffer;
  for (ULONG i = 0; i < kHeader10; ++i) {
    s[i] = 0;
  }
  const ULONG copy = PageBytes(srb, l6, pages, l10 > kHeader10 ? l10 - kHeader10 : 0);
  ScsiPortMoveMemory(s + kHeader10, const_cast<UCHAR*>(list) + pages, copy);
  DirectToScratch(adapter);
  adapter.PacketDataLength = l10;
  adapter.ModeSelectTranslated = 1;
  if (adapter.PdQuirk[target] != 0 && IsCdRom(adapter, target) &&
      s[kHeader10] == kPageReadErrorRecovery && s[kHeader10 + 1] == kPageLengthShort) {
    // The drive takes the read error recovery page only in its long form.
    adapter.PacketDataLength += kPageLengthening;
    p[8] = static_cast<UCHAR>(p[8] + kPageLengthening);
    s[kHeader10 + 1] = kPageLengthLong;
    s[16] = kRecoveryRetryAll;
    s[17] = 0;
    s[18] = 0;
    s[19] = 0;
  }
  return SRB_STATUS_PENDING;
}

UCHAR ModeSelect10(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
  const ULONG target = Target(srb);
  const auto* list = static_cast<const UCHAR*>(srb->DataBuffer);
  UCHAR* p = adapter.Packet;
  const UCHAR listLength = p[8];
  if (list == nullptr || srb->DataTransferLength < listLength || listLength < kHeader10) {
    return SRB_STATUS_INVALID_REQUEST;
  }
  const UCHAR descriptor = list[7];
  ULONG pages = kHeader10;
  if (descriptor == kDescriptorLength) {
    if (listLength < kHeader10 + kDescriptorLength) {
      return InvalidParameter(srb);
    }
    const ULONG length = ULONG{list[14]} << 8 | list[15];
    if (length < kMinimumBlockLength) {
      return InvalidParameter(srb);
    }
    adapter.BlockSize[target] = length;
    pages += kDescriptorLength;
  }
  const UCHAR l = static_cast<UCHAR>(listLength - descriptor);
  p[1] |= kModeSelectPageFormat;
  p[8] = l;
  p[7] = 0;
  if (adapter.ModeSelectPageQuirk[target] != 0) {
    p[2] = pages < listLength ? list[pages] : 0;
  }
  PUCHAR s = adapter.ScratchBuffer;
  ScsiPortMoveMemory(s, const_cast<UCHAR*>(list), kHeader10);
  s[7] = 0;
  const ULONG copy = PageBytes(srb, listLength, pages, l > kHeader10 ? l - kHeader10 : 0);
  ScsiPortMoveMemory(s + kHeader10, const_cast<UCHAR*>(list) + pages, copy);
  DirectToScratch(adapter);
  adapter.PacketDataLength = l;
  return SRB_STATUS_PENDING;
}

// Step 13: the rewrites of the translation table. SRB_STATUS_PENDING to go on.
UCHAR Translate(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
  const ULONG target = Target(srb);
  UCHAR* p = adapter.Packet;
  const UCHAR* q = srb->Cdb;
  // On a tape READ(6) is the sequential read of fixed or variable blocks and has no 10-byte
  // form: it goes to the drive as it is, and so does the opcode of SEEK(6).
  const bool tape = adapter.DeviceIsTape[target] != 0;
  switch (q[0]) {
    case SCSIOP_READ6:
      if (tape) {
        return SRB_STATUS_PENDING;
      }
      if constexpr (kHostNt) {
        if (!WholeBlocks(adapter, srb)) {
          return IncompatibleFormat(srb);
        }
        p[0] = SCSIOP_READ;
        p[1] &= kCdbOldLunBits;
        p[2] = 0;
        p[3] = q[1];
        p[4] = q[2];
        p[5] = q[3];
        p[7] = 0;
        p[8] = q[4];
        if (IsCdRom(adapter, target) && adapter.BlockSize[target] != kCdBlock) {
          MakeReadCd(adapter, target);
        }
      }
      return SRB_STATUS_PENDING;
    case SCSIOP_SEEK6:
      if (tape) {
        return SRB_STATUS_PENDING;
      }
      if constexpr (kHostNt) {
        p[0] = SCSIOP_SEEK;
        p[1] &= kCdbOldLunBits;
        p[2] = 0;
        p[3] = q[1];
        p[4] = q[2];
        p[5] = q[3];
      }
      return SRB_STATUS_PENDING;
    case SCSIOP_MODE_SELECT:
      return ModeSelect6(adapter, srb);
    case SCSIOP_MODE_SENSE:
      p[0] = SCSIOP_MODE_SENSE10;
      p[2] = q[2];
      p[4] = 0;
      p[7] = 0;
      p[8] = q[4];
      adapter.ModeSenseTranslated = 1;
      DirectToScratch(adapter);
      return SRB_STATUS_PENDING;
    case SCSIOP_READ:
      if (!IsCdRom(adapter, target)) {
        return SRB_STATUS_PENDING;
      }
      if (!WholeBlocks(adapter, srb)) {
        return IncompatibleFormat(srb);
      }
      if (adapter.BlockSize[target] != kCdBlock) {
        MakeReadCd(adapter, target);
      }
      return SRB_STATUS_PENDING;
    case SCSIOP_MODE_SELECT10:
      return ModeSelect10(adapter, srb);
    case SCSIOP_MODE_SENSE10:
      DirectToScratch(adapter);
      return SRB_STATUS_PENDING;
    case kOpVendorScan:
      p[0] = SCSIOP_SCAN_CD;
      return SRB_STATUS_PENDING;
    case kOpVendorReadCdda:
    case kOpVendorReadCddaAlt:
    case kOpVendorReadCddaMsf:
      p[0] = q[0] == kOpVendorReadCddaMsf ? SCSIOP_READ_CD_MSF : SCSIOP_READ_CD;
      p[1] = kReadCdSectorTypeCdda;
      if (q[0] == kOpVendorReadCddaMsf) {
        p[2] = 0;
      }
      p[6] = q[7];
      p[7] = q[8];
      p[8] = q[9];
      p[9] = kReadCdUserData;
      return SRB_STATUS_PENDING;
    default:
      return SRB_STATUS_PENDING;
  }
}

// Windows 9x: the originating request's own figures for READ CD and for drives that need long
// time-outs.
void ApplyRequestLink(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
  if constexpr (kHostW9x) {
    PW9X_REQUEST_RECORD record = srb->W9xRequestLink;
    if (srb->Cdb[0] == SCSIOP_READ_CD) {
      // The buffer of the request holds DataTransferLength bytes: the record's length is
      // taken when it does not exceed that.
      const ULONG length = record != nullptr ? record->TransferLength : 0;
      if (length <= srb->DataTransferLength) {
        srb->DataTransferLength = length;
        adapter.PacketDataLength = length;
      }
    }
    if (adapter.LongTimeoutQuirk[Target(srb)] != 0 && record != nullptr) {
      const USHORT second = record->SecondTimeOut;
      if (second <= kShortTimeOut && (!kCardBus || second != 0)) {
        record->FirstTimeOut = kLongTimeOut;
        record->SecondTimeOut = kLongTimeOut;
      }
    }
  } else {
    (void)adapter;
    (void)srb;
  }
}

bool ReadsAsAbsent(UCHAR value) {
  return value == kStatusNothing || value == 0x00;
}

// Step 11: a device left asserting DRQ is emptied, or reset when it never stops.
bool DrainStuckData(AdapterExtension& adapter, ULONG target) {
  const TaskFile tf = TaskFileOf(adapter);
  DataPortOpen(adapter);
  ULONG reads = 0;
  while ((ScsiPortReadPortUchar(tf.AlternateStatus()) & kStatusDataRequest) != 0 &&
         reads < kStuckDrqReads) {
    ScsiPortReadPortUshort(tf.Data16());
    ++reads;
  }
  DataPortClose(adapter);
  if ((ScsiPortReadPortUchar(tf.AlternateStatus()) & kStatusDataRequest) == 0) {
    return true;
  }
  AtapiSoftReset(adapter, target);
  IdentifyDevice(adapter, target, kAtaIdentifyPacketDevice);
  if constexpr (kCardBus) {
    // The identification leaves device interrupts masked; the next command needs them.
    ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlInterruptsOn);
  }
  ScsiPortNotification(ResetDetected, &adapter);
  adapter.InterruptExpected = 0;
  return false;
}

// Step 20: the device is polled until it asks for the packet, which is then written.
UCHAR SendPacketWhenAsked(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
  const TaskFile tf = TaskFileOf(adapter);
  ScsiPortWritePortUchar(tf.Command(), kAtaPacket);
  WaitNotBusy(tf.AlternateStatus());
  bool asked = false;
  for (ULONG poll = 0; poll < kPacketDrqPolls; ++poll) {
    const UCHAR status = ScsiPortReadPortUchar(tf.AlternateStatus());
    if (status == kStatusNothing) {
      break;  // the card is gone
    }
    if ((status & kStatusBusy) != 0) {
      ScsiPortStallExecution(kPacketBusyStall);
    } else if ((status & kStatusDataRequest) != 0) {
      asked = true;
      break;
    } else {
      ScsiPortStallExecution(kPacketIdleStall);
    }
  }
  if (!asked) {
    return SRB_STATUS_ERROR;
  }
  ScsiPortReadPortUchar(tf.Status());  // clears an interrupt the device may have raised
  WaitNotBusy(tf.AlternateStatus());
  WriteDataWords(adapter, reinterpret_cast<PUSHORT>(adapter.Packet), kPacketWords);
  adapter.InterruptExpected = 1;
  if (DataMovedByDma(adapter)) {
    DataPortOpen(adapter);
    if (srb->DataTransferLength != 0) {
      StartPacketDma(adapter, srb);
    }
  }
  return SRB_STATUS_PENDING;
}

}  // namespace

UCHAR AtapiStartRequest(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
  const TaskFile tf = TaskFileOf(adapter);
  const ULONG target = Target(srb);

  if (srb->Lun != 0) {
    return SRB_STATUS_SELECTION_TIMEOUT;
  }
  srb->Cdb[1] &= static_cast<UCHAR>(~kCdbOldLunBits);
  const ULONG cdbBytes = srb->CdbLength < kPacketBytes ? srb->CdbLength : kPacketBytes;
  for (ULONG i = 0; i < kPacketBytes; ++i) {
    adapter.Packet[i] = i < cdbBytes ? srb->Cdb[i] : 0;
  }
  if (adapter.DeviceIsAtapi[target] == 0) {
    return SRB_STATUS_SELECTION_TIMEOUT;
  }

  // The device is there and its register holds what is written.
  if (ScsiPortReadPortUchar(tf.AlternateStatus()) == kStatusNothing) {
    return SRB_STATUS_NO_DEVICE;
  }
  const UCHAR head = static_cast<UCHAR>(ScsiPortReadPortUchar(tf.DeviceHead()) | kSelectDevice0);
  ScsiPortWritePortUchar(tf.DeviceHead(), head);
  if (ScsiPortReadPortUchar(tf.DeviceHead()) != head) {
    return SRB_STATUS_NO_DEVICE;
  }
  WaitNotBusy(tf.AlternateStatus());
  SelectDevice(adapter, target);
  if (ScsiPortReadPortUchar(tf.AlternateStatus()) == kStatusNothing ||
      ReadsAsAbsent(ScsiPortReadPortUchar(tf.DeviceHead()))) {
    return SRB_STATUS_NO_DEVICE;
  }
  const UCHAR status = WaitNotBusy(tf.AlternateStatus());

  if ((status & kStatusSeekComplete) == 0 && adapter.DeviceIsTape[target] != 0 &&
      adapter.TapeMotionPending != 0) {
    ScsiPortStallExecution(kTapeBusyStall);
    return SRB_STATUS_BUSY;  // offered again by the port driver
  }
  switch (srb->Cdb[0]) {
    case SCSIOP_REZERO_UNIT:
    case SCSIOP_WRITE_FILEMARKS:
    case SCSIOP_SPACE:
    case SCSIOP_ERASE:
    case SCSIOP_LOAD_UNLOAD:
    case SCSIOP_SEEK:
      adapter.TapeMotionPending = 1;
      break;
    default:
      adapter.TapeMotionPending = 0;
      break;
  }

  if ((status & kStatusDataRequest) != 0 && !DrainStuckData(adapter, target)) {
    return SRB_STATUS_BUS_RESET;
  }

  adapter.DataPointer = static_cast<PUCHAR>(srb->DataBuffer);
  adapter.PacketDataLength = srb->DataTransferLength;
  ApplyRequestLink(adapter, srb);
  const UCHAR translated = Translate(adapter, srb);
  if (translated != SRB_STATUS_PENDING) {
    return translated;
  }
  adapter.WordsLeft = adapter.PacketDataLength / 2;

  PrepareTransfer(adapter, srb);
  WaitNotBusy(tf.AlternateStatus());

  const ULONG count =
      adapter.PacketDataLength > kLargestByteCount ? kLargestByteCount : adapter.PacketDataLength;
  ScsiPortWritePortUchar(tf.ByteCountLow(), static_cast<UCHAR>(count));
  ScsiPortWritePortUchar(tf.ByteCountHigh(), static_cast<UCHAR>(count >> 8));
  LoadPacketFeatures(adapter, srb);

  if (adapter.PacketDrqInterrupt[target] != 0) {
    // The device interrupts when it wants the packet; the interrupt path sends it.
    ScsiPortWritePortUchar(tf.Command(), kAtaPacket);
    adapter.InterruptExpected = 1;
  } else {
    const UCHAR sent = SendPacketWhenAsked(adapter, srb);
    if (sent != SRB_STATUS_PENDING) {
      return sent;
    }
  }
  if (InterruptsArePolled(adapter)) {
    ScsiPortNotification(RequestTimerCall, &adapter, &PollTimer, kPollTimerMicros);
  }
  return SRB_STATUS_PENDING;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
