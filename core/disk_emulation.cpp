// INQUIRY, MODE SENSE(6) and READ CAPACITY of an ATA disk, answered from its IDENTIFY DEVICE
// words; a removable disk is asked for its media status and identified again before its
// capacity is reported.
#include "core/disk_emulation.h"

#include "core/identify.h"
#include "core/taskfile.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

namespace {

// INQUIRY bytes.
inline constexpr UCHAR kDirectAccessDevice = 0x00;
inline constexpr UCHAR kOpticalMemoryDevice = 0x07;  // how the NT builds show removable disks
inline constexpr UCHAR kInquiryRemovable = 0x80;
inline constexpr ULONG kInquiryModelOffset = 8;  // vendor and first 12 product bytes
inline constexpr ULONG kInquiryModelChars = 20;
inline constexpr ULONG kInquiryPadOffset = 28;  // last 4 product bytes: spaces
inline constexpr ULONG kInquiryPadChars = 4;
inline constexpr ULONG kInquiryRevisionOffset = 32;
inline constexpr ULONG kInquiryRevisionChars = 4;

// MODE SENSE(6) bytes: header, one block descriptor, pages 0x01, 0x03 and 0x04.
inline constexpr ULONG kModeDataLength = 0;
inline constexpr ULONG kBlockDescriptorLength = 3;
inline constexpr UCHAR kOneBlockDescriptor = 0x08;
inline constexpr ULONG kDescriptorBlocks = 5;       // bytes 5 to 7, big-endian
inline constexpr ULONG kDescriptorBlockLength = 9;  // bytes 9 to 11, big-endian
inline constexpr ULONG kMaxDescriptorBlocks = 0xFFFFFF;
inline constexpr ULONG kErrorRecoveryPage = 12;
inline constexpr UCHAR kErrorRecoveryCode = 0x81;  // page 0x01, parameters savable
inline constexpr UCHAR kErrorRecoveryLength = 0x06;
inline constexpr ULONG kReadRetryCount = 15;
inline constexpr UCHAR kReadRetries = 0x03;
inline constexpr ULONG kErrorRecoveryLast = 19;
inline constexpr UCHAR kErrorRecoveryLastValue = 0xFF;
inline constexpr ULONG kFormatDevicePage = 20;
inline constexpr UCHAR kFormatDeviceCode = 0x83;  // page 0x03, parameters savable
inline constexpr UCHAR kFormatDeviceLength = 0x16;
inline constexpr ULONG kTracksPerZone = 23;    // low byte
inline constexpr ULONG kSectorsPerTrack = 31;  // low byte
inline constexpr ULONG kRigidGeometryPage = 44;
inline constexpr UCHAR kRigidGeometryCode = 0x04;  // page 0x04
inline constexpr UCHAR kRigidGeometryLength = 0x12;
inline constexpr ULONG kCylinders = 47;  // bytes 47 and 48, big-endian (byte 46 stays 0)
inline constexpr ULONG kHeads = 49;

inline constexpr ULONG kBlockLength = 512;
inline constexpr ULONG kCapacityBlockLength = 4;  // READ CAPACITY bytes 4 to 7

// The 95fdisk option (Windows NT builds) caps the reported last block to 24 bits.
inline constexpr ULONG kFdisk95LastBlock = 0xFFFFFF;

// Writes a reply's bytes into the caller's buffer, dropping those past its end.
class Reply {
 public:
  Reply(PUCHAR buffer, ULONG length) : buffer_(buffer), length_(length) {
    for (ULONG i = 0; i < length_; ++i) {
      buffer_[i] = 0;
    }
  }
  void Put(ULONG offset, UCHAR value) {
    if (offset < length_) {
      buffer_[offset] = value;
    }
  }
  // Big-endian, `bytes` long.
  void PutBigEndian(ULONG offset, ULONG value, ULONG bytes) {
    for (ULONG i = 0; i < bytes; ++i) {
      Put(offset + i, static_cast<UCHAR>(value >> (8 * (bytes - 1 - i))));
    }
  }
  // ATA string characters: two a word, the first in the high byte.
  void PutAtaString(ULONG offset, const USHORT* words, ULONG chars) {
    for (ULONG i = 0; i < chars; i += 2) {
      Put(offset + i, static_cast<UCHAR>(words[i / 2] >> 8));
      Put(offset + i + 1, static_cast<UCHAR>(words[i / 2]));
    }
  }

 private:
  PUCHAR buffer_;
  ULONG length_;
};

constexpr ULONG DoubleWord(const USHORT* identify, unsigned lowWord) {
  return ULONG{identify[lowWord + 1]} << 16 | identify[lowWord];
}

}  // namespace

void BuildInquiryReply(const USHORT* identify, PUCHAR buffer, ULONG length) {
  Reply reply(buffer, length);
  const bool removable = IsRemovable(identify);
  reply.Put(0, kHostNt && removable ? kOpticalMemoryDevice : kDirectAccessDevice);
  reply.Put(1, removable ? kInquiryRemovable : 0);
  reply.PutAtaString(kInquiryModelOffset, identify + kIdWordModel, kInquiryModelChars);
  for (ULONG i = 0; i < kInquiryPadChars; ++i) {
    reply.Put(kInquiryPadOffset + i, ' ');
  }
  reply.PutAtaString(kInquiryRevisionOffset, identify + kIdWordFirmware, kInquiryRevisionChars);
}

void BuildModeSenseReply(const USHORT* identify, ULONG lastBlock, UCHAR allocationLength,
                         PUCHAR buffer, ULONG length) {
  Reply reply(buffer, length);
  const UCHAR heads = static_cast<UCHAR>(identify[kIdWordHeads]);
  // A count that the 24-bit field cannot hold saturates.
  const ULONG blocks = lastBlock < kMaxDescriptorBlocks ? lastBlock : kMaxDescriptorBlocks;
  reply.Put(kModeDataLength, allocationLength);
  reply.Put(kBlockDescriptorLength, kOneBlockDescriptor);
  reply.PutBigEndian(kDescriptorBlocks, blocks, 3);
  reply.PutBigEndian(kDescriptorBlockLength, kBlockLength, 3);
  reply.Put(kErrorRecoveryPage, kErrorRecoveryCode);
  reply.Put(kErrorRecoveryPage + 1, kErrorRecoveryLength);
  reply.Put(kReadRetryCount, kReadRetries);
  reply.Put(kErrorRecoveryLast, kErrorRecoveryLastValue);
  reply.Put(kFormatDevicePage, kFormatDeviceCode);
  reply.Put(kFormatDevicePage + 1, kFormatDeviceLength);
  reply.Put(kTracksPerZone, heads);
  reply.Put(kSectorsPerTrack, static_cast<UCHAR>(identify[kIdWordSectors]));
  reply.Put(kRigidGeometryPage, kRigidGeometryCode);
  reply.Put(kRigidGeometryPage + 1, kRigidGeometryLength);
  reply.PutBigEndian(kCylinders, identify[kIdWordCylinders], 2);
  reply.Put(kHeads, heads);
}

ULONG StoredLastBlock(const AdapterExtension& adapter, ULONG target) {
  const USHORT* identify = adapter.DeviceIdentify[target];
  if constexpr (kHostNt) {
    ULONG last = SupportsLba(identify) ? DoubleWord(identify, kIdWordLbaSectors) - 1
                                       : GeometrySectors(identify) - 1;
    if (Fdisk95OptionOf(adapter) != 0 && last > kFdisk95LastBlock) {
      last = kFdisk95LastBlock;
    }
    return last;
  } else {
    return GeometrySectors(identify) - 1;
  }
}

void BuildReadCapacityReply(ULONG lastBlock, PUCHAR buffer, ULONG length) {
  Reply reply(buffer, length);
  reply.PutBigEndian(0, lastBlock, 4);
  reply.PutBigEndian(kCapacityBlockLength, kBlockLength, 4);
}

UCHAR EmulateReadCapacity(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
  const ULONG target = srb->TargetId & 1;
  ULONG lastBlock = StoredLastBlock(adapter, target);

  if (IsRemovable(adapter.DeviceIdentify[target])) {
    const TaskFile tf = TaskFileOf(adapter);
    WaitNotBusy(tf.AlternateStatus());
    ScsiPortWritePortUchar(tf.Command(), kAtaGetMediaStatus);
    if ((WaitNotBusy(tf.AlternateStatus()) & kStatusError) != 0) {
      // No medium, medium changed and so on: the interrupt path reports the error register.
      adapter.InterruptExpected = 1;
      return SRB_STATUS_PENDING;
    }
    ScsiPortReadPortUchar(tf.Status());  // clears the media-status command's interrupt
    ScsiPortWritePortUchar(tf.Command(), kAtaIdentifyDevice);
    WaitNotBusy(tf.Status());
    if (WaitIdentifyData(adapter, false)) {
      // The medium in the drive now decides the capacity.
      ReadIdentifyData(adapter, target);
      // The fresh words report the disk's default geometry; the disk runs with the logical
      // geometry that discovery derived from it, which the cylinder/head/sector addressing
      // must keep using.
      ApplyLogicalGeometry(adapter, target);
      lastBlock = DoubleWord(adapter.IdentifyBuffer, kIdWordCurrentCapacity) - 1;
    }
  }

  BuildReadCapacityReply(lastBlock, static_cast<PUCHAR>(srb->DataBuffer), srb->DataTransferLength);
  return SRB_STATUS_SUCCESS;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
