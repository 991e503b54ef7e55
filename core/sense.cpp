// Error and sense mapping. An ATA disk's Error register becomes an SRB status, a SCSI status and
// fixed-format sense data that the driver writes itself; an ATAPI device's becomes an SRB status
// and a SCSI status only, the device keeping its own sense data for REQUEST SENSE. The two MODE
// SENSE conversions turn the MODE SENSE(10) reply read into the adapter's ScratchBuffer into
// what the caller asked for (the 6-byte form, or the 10-byte form with a block descriptor).
#include "core/sense.h"

#include "core/disk_emulation.h"
#include "core/identify.h"
#include "core/taskfile.h"
#include "platform/scsi_codes.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

namespace {

// ATA Error register bits (ATA-4 7.2.7), compared as whole values.
inline constexpr UCHAR kErrorAddressMark = 0x01;    // AMNF
inline constexpr UCHAR kErrorNoMedium = 0x02;       // NM / TK0NF
inline constexpr UCHAR kErrorAborted = 0x04;        // ABRT
inline constexpr UCHAR kErrorChangeRequest = 0x08;  // MCR
inline constexpr UCHAR kErrorIdNotFound = 0x10;     // IDNF
inline constexpr UCHAR kErrorMediumChanged = 0x20;  // MC
inline constexpr UCHAR kErrorUncorrectable = 0x40;  // UNC; WP for GET MEDIA STATUS
inline constexpr UCHAR kErrorBadBlock = 0x80;       // BBK / ICRC
inline constexpr UCHAR kAtapiSenseKeyShift = 4;     // ATAPI: Error bits 7:4 are the sense key

// The bytes of fixed-format sense data written for an ATA disk.
inline constexpr ULONG kSenseMinimumBytes = 14;  // through the qualifier byte
inline constexpr UCHAR kSenseValidCurrent = 0xF0;
inline constexpr UCHAR kSenseAdditionalLength = 0x0B;
inline constexpr UCHAR kSenseKeyMask = 0x0F;
inline constexpr ULONG kSenseByteCode = 0;
inline constexpr ULONG kSenseByteKey = 2;
inline constexpr ULONG kSenseByteLength = 7;
inline constexpr ULONG kSenseByteAsc = 12;
inline constexpr ULONG kSenseByteAscq = 13;

// MODE SENSE replies.
inline constexpr ULONG kModeHeader10 = 8;              // MODE SENSE(10) parameter header
inline constexpr ULONG kModeHeader6 = 4;               // MODE SENSE(6) parameter header
inline constexpr ULONG kBlockDescriptor = 8;           // one short block descriptor
inline constexpr ULONG kDescriptorMinimum = 12;        // a 6-byte reply with room for a descriptor
inline constexpr UCHAR kCdbDisableDescriptors = 0x08;  // CDB byte 1: DBD
inline constexpr UCHAR kPageReadErrorRecovery = 0x01;
inline constexpr UCHAR kPageLengthLong = 0x0A;   // the page as some drives return it
inline constexpr UCHAR kPageLengthShort = 0x06;  // the form the class driver expects
inline constexpr ULONG kPageShortening = kPageLengthLong - kPageLengthShort;
inline constexpr UCHAR kInquiryFormatMmc = 0x30;  // InquiryFormat bits 7:4 of drives kept as sent
inline constexpr UCHAR kInquiryFormatHigh = 0xF0;

ULONG Target(PSCSI_REQUEST_BLOCK srb) {
  return srb->TargetId & 1;
}

bool IsCdRom(const AdapterExtension& adapter, ULONG target) {
  return adapter.DeviceIsAtapi[target] != 0 &&
         PacketDeviceType(adapter, target) == kDeviceTypeCdRom;
}

// Writes the five sense bytes of an ATA disk error; SRB_STATUS_ERROR alone when the request
// has no sense buffer that holds them.
UCHAR AtaSense(PSCSI_REQUEST_BLOCK srb, UCHAR key, UCHAR asc) {
  srb->ScsiStatus = SCSISTAT_CHECK_CONDITION;
  auto* sense = static_cast<PUCHAR>(srb->SenseInfoBuffer);
  if (sense == nullptr || srb->SenseInfoBufferLength < kSenseMinimumBytes) {
    return SRB_STATUS_ERROR;
  }
  sense[kSenseByteCode] = kSenseValidCurrent;
  sense[kSenseByteKey] = static_cast<UCHAR>((sense[kSenseByteKey] & ~kSenseKeyMask) | key);
  sense[kSenseByteLength] = kSenseAdditionalLength;
  sense[kSenseByteAsc] = asc;
  sense[kSenseByteAscq] = 0x00;
  return SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID;
}

UCHAR MapAtapiError(PSCSI_REQUEST_BLOCK srb, UCHAR error) {
  const UCHAR key = error >> kAtapiSenseKeyShift;
  if (key == SCSI_SENSE_RECOVERED_ERROR) {
    return SRB_STATUS_SUCCESS;
  }
  if (key <= SCSI_SENSE_BLANK_CHECK) {
    srb->ScsiStatus = SCSISTAT_CHECK_CONDITION;  // the caller asks the device for its sense
  }
  return SRB_STATUS_ERROR;
}

UCHAR MapAtaError(PSCSI_REQUEST_BLOCK srb, UCHAR error, bool removable) {
  switch (error) {
    case kErrorAddressMark:
      return SRB_STATUS_INVALID_REQUEST;
    case kErrorNoMedium:
      return removable ? AtaSense(srb, SCSI_SENSE_NOT_READY, SCSI_ADSENSE_NO_MEDIA_IN_DEVICE)
                       : SRB_STATUS_ERROR;
    case kErrorAborted:
      return SRB_STATUS_ABORTED;
    case kErrorChangeRequest:
    case kErrorMediumChanged:
      return removable ? AtaSense(srb, SCSI_SENSE_NOT_READY, SCSI_ADSENSE_MEDIUM_CHANGED)
                       : SRB_STATUS_ERROR;
    case kErrorIdNotFound:
    case kErrorBadBlock:
      return AtaSense(srb, SCSI_SENSE_MEDIUM_ERROR, SCSI_ADSENSE_NO_SENSE);
    case kErrorUncorrectable:
      // GET MEDIA STATUS (sent for TEST UNIT READY) reports a write-protected medium here.
      return AtaSense(srb,
                      removable && srb->Cdb[0] == SCSIOP_TEST_UNIT_READY ? SCSI_SENSE_DATA_PROTECT
                                                                         : SCSI_SENSE_MEDIUM_ERROR,
                      SCSI_ADSENSE_NO_SENSE);
    default:
      return SRB_STATUS_ERROR;
  }
}

// The CD-ROM page correction: a read error recovery page of the long form is cut to the short
// one. Answers the bytes taken off the reply (0 or 4) and adjusts `n`.
ULONG ShortenRecoveryPage(AdapterExtension& adapter, ULONG target, ULONG& n) {
  PUCHAR s = adapter.ScratchBuffer;
  if (!IsCdRom(adapter, target) || s[kModeHeader10] != kPageReadErrorRecovery ||
      s[kModeHeader10 + 1] != kPageLengthLong) {
    return 0;
  }
  s[kModeHeader10 + 1] = kPageLengthShort;
  n -= kPageShortening;
  bool mark = true;
  if constexpr (kHostNt || kCardBus) {
    // A drive that reports MMC response data takes the long page back as it is.
    mark = (InquiryFormatOf(adapter, target) & kInquiryFormatHigh) != kInquiryFormatMmc;
  }
  if (mark) {
    adapter.PdQuirk[target] = 1;
  }
  return kPageShortening;
}

// Moves `count` bytes within the scratch buffer from `from` to `to`, from the end.
void MoveUp(PUCHAR s, ULONG from, ULONG to, ULONG count) {
  for (ULONG i = count; i != 0; --i) {
    s[to + i - 1] = s[from + i - 1];
  }
}

void MoveDown(PUCHAR s, ULONG from, ULONG to, ULONG count) {
  for (ULONG i = 0; i < count; ++i) {
    s[to + i] = s[from + i];
  }
}

// The converted reply to the caller's buffer, cut to it: a cut reply counts as fully moved.
LONG CopyReply(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb, ULONG out, LONG e) {
  const ULONG length = srb->DataTransferLength;
  auto* buffer = static_cast<PUCHAR>(srb->DataBuffer);
  const ULONG copy = length < out ? length : out;
  if (buffer != nullptr && copy != 0) {
    ScsiPortMoveMemory(buffer, adapter.ScratchBuffer, copy);
  }
  if (length < out) {
    e = 0;
    adapter.WordsLeft = 0;
  }
  return e / 2;
}

// The reply bytes that can be converted in place: those that leave room in the scratch buffer
// for the `growth` bytes the conversion adds.
ULONG ReplyRoom(ULONG n, ULONG growth) {
  const ULONG room = kScratchBufferSize - growth;
  return n < room ? n : room;
}

}  // namespace

UCHAR MapDeviceError(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
  const UCHAR error = ScsiPortReadPortUchar(TaskFileOf(adapter).Error());
  const ULONG target = Target(srb);
  srb->ScsiStatus = SCSISTAT_GOOD;
  if (adapter.DeviceIsAtapi[target] != 0) {
    return MapAtapiError(srb, error);
  }
  return MapAtaError(srb, error, IsRemovable(adapter.DeviceIdentify[target]));
}

LONG ConvertModeSense6Reply(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb, ULONG replyBytes) {
  PUCHAR s = adapter.ScratchBuffer;
  const ULONG target = Target(srb);
  const bool room = srb->DataTransferLength >= kDescriptorMinimum;
  // The Windows NT CardBus build honours DBD; the others always describe the block length.
  constexpr bool kHonoursDbd = kHostNt && kCardBus;
  const bool descriptor = room && (!kHonoursDbd || (srb->Cdb[1] & kCdbDisableDescriptors) == 0);

  s[0] = static_cast<UCHAR>(s[1] + 4);
  s[1] = s[2];
  s[2] = s[3];
  s[3] = descriptor ? static_cast<UCHAR>(kBlockDescriptor) : 0;

  ULONG n = replyBytes < kScratchBufferSize ? replyBytes : kScratchBufferSize;
  if (n <= kModeHeader10) {
    return CopyReply(adapter, srb, n, 0);
  }

  ULONG f = 0;
  if constexpr (kHostW9x && kPc16) {
    if (IsCdRom(adapter, target) && s[kModeHeader10] == kPageReadErrorRecovery &&
        s[kModeHeader10 + 1] == kPageLengthLong) {
      s[kModeHeader10 + 1] = kPageLengthShort;
      n -= kPageShortening;
      f = kPageShortening;
    }
    adapter.PdQuirk[target] = 1;
  } else {
    f = ShortenRecoveryPage(adapter, target, n);
  }

  const bool insert = kHonoursDbd ? descriptor : true;
  ULONG out;
  LONG e;
  if (insert) {
    n = ReplyRoom(n, kModeHeader6);
    const ULONG pages = n - kModeHeader10;
    MoveUp(s, kModeHeader10, kModeHeader6 + kBlockDescriptor, pages);
    for (ULONG i = 0; i < 4; ++i) {
      s[kModeHeader6 + i] = 0;
      s[kModeHeader10 + i] = adapter.BlockLengthBE[target][i];
    }
    out = pages + kModeHeader6 + kBlockDescriptor;
    e = static_cast<LONG>(f) - static_cast<LONG>(kBlockDescriptor) + 4;
  } else {
    const ULONG pages = n - kModeHeader10;
    MoveDown(s, kModeHeader10, kModeHeader6, pages);
    out = pages + kModeHeader6;
    e = static_cast<LONG>(f) + 4;
  }
  return CopyReply(adapter, srb, out, e);
}

LONG AdjustModeSense10Reply(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb, ULONG replyBytes) {
  PUCHAR s = adapter.ScratchBuffer;
  const ULONG target = Target(srb);
  ULONG n = replyBytes < kScratchBufferSize ? replyBytes : kScratchBufferSize;
  if (n <= kModeHeader10) {
    return CopyReply(adapter, srb, n, 0);
  }
  const ULONG f = ShortenRecoveryPage(adapter, target, n);
  if (f != 0) {
    s[1] = static_cast<UCHAR>(s[1] - kPageShortening);
  }
  bool insert = srb->CdbLength == 10;
  if constexpr (kHostNt && kCardBus) {
    insert = insert && (srb->Cdb[1] & kCdbDisableDescriptors) == 0;
  }
  if (!insert) {
    return CopyReply(adapter, srb, n, 0);
  }
  n = ReplyRoom(n, kBlockDescriptor);
  MoveUp(s, kModeHeader10, kModeHeader10 + kBlockDescriptor, n - kModeHeader10);
  const USHORT length = static_cast<USHORT>((USHORT{s[0]} << 8 | s[1]) + kBlockDescriptor);
  s[0] = static_cast<UCHAR>(length >> 8);
  s[1] = static_cast<UCHAR>(length);
  s[7] = kBlockDescriptor;
  for (ULONG i = 0; i < 4; ++i) {
    s[kModeHeader10 + i] = 0;
    s[kModeHeader10 + 4 + i] = adapter.BlockLengthBE[target][i];
  }
  // The reply now holds the descriptor and the pages as corrected: `n` + 8 bytes, which is
  // also what the position advances by (the reply received, plus 8, less the cut page bytes).
  const LONG e = static_cast<LONG>(kBlockDescriptor) - static_cast<LONG>(f);
  return CopyReply(adapter, srb, n + kBlockDescriptor, e);
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
