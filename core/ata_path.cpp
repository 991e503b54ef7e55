// AtaStartRequest: SCSI commands to an ATA disk. Reads, writes and verifies become ATA sector
// commands with LBA or cylinder/head/sector addressing; INQUIRY, MODE SENSE(6) and READ CAPACITY
// are answered from the identification data; the removable-media commands go to the disk as
// they are. A started command is carried on by the interrupt path.
#include "core/bus.h"
#include "core/disk_emulation.h"
#include "core/paths.h"
#include "core/records.h"
#include "core/sense.h"
#include "core/taskfile.h"
#include "platform/scsi_codes.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

namespace {

// ATA commands of the disk path.
inline constexpr UCHAR kAtaReadSectors = 0x20;
inline constexpr UCHAR kAtaWriteSectors = 0x30;
inline constexpr UCHAR kAtaReadVerifySectors = 0x40;
inline constexpr UCHAR kAtaFormatMedium = 0xC2;  // format of a removable-media disk
inline constexpr UCHAR kAtaReadMultiple = 0xC4;
inline constexpr UCHAR kAtaWriteMultiple = 0xC5;
inline constexpr UCHAR kAtaMediaLock = 0xDE;
inline constexpr UCHAR kAtaMediaUnlock = 0xDF;
inline constexpr UCHAR kAtaMediaEject = 0xED;

// Device/Head: bits 7 and 5 always set; bit 6 selects LBA addressing.
inline constexpr UCHAR kDeviceHeadFixedBits = 0xA0;
inline constexpr UCHAR kDeviceHeadLba = 0x40;
inline constexpr UCHAR kLbaHighBits = 0x0F;  // LBA bits 27:24 in Device/Head bits 3:0

// CDB fields.
inline constexpr ULONG kCdbLogicalBlock = 2;    // bytes 2 to 5, big-endian
inline constexpr ULONG kCdbTransferLength = 7;  // blocks, bytes 7 and 8, big-endian
inline constexpr ULONG kCdbStartStopFlags = 4;
inline constexpr UCHAR kCdbStart = 0x01;  // START STOP UNIT: start
inline constexpr ULONG kCdbPreventFlags = 4;
inline constexpr UCHAR kCdbPrevent = 0x01;  // PREVENT ALLOW MEDIUM REMOVAL: prevent
inline constexpr ULONG kCdbAllocationLength = 4;

inline constexpr ULONG kSectorBytes = 512;
inline constexpr ULONG kSectorWords = 256;
// One sector command covers at most 256 sectors (Sector Count 0).
inline constexpr ULONG kMaxCommandSectors = 256;

// What the task file can address: 28-bit LBA; in cylinder/head/sector mode the head in
// Device/Head bits 3:0 (bit 4 selects the device) and the sector number in 8 bits.
inline constexpr ULONGLONG kLba28Blocks = 0x10000000;
inline constexpr ULONG kMaxChsHeads = 16;
inline constexpr ULONG kMaxChsSectors = 255;

// The wait for the first data request of a write.
inline constexpr ULONG kWriteDrqPolls = 1000;
inline constexpr ULONG kWriteDrqStall = 200;

inline constexpr UCHAR kAtaReadDma = 0xC8;  // CardBus builds, bus-master DMA
inline constexpr UCHAR kAtaWriteDma = 0xCA;

ULONG TargetDevice(PSCSI_REQUEST_BLOCK srb) {
  return srb->TargetId & 1;
}

const USHORT* IdentifyOf(const AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
  return adapter.DeviceIdentify[TargetDevice(srb)];
}

ULONG CdbLogicalBlock(PSCSI_REQUEST_BLOCK srb) {
  const UCHAR* cdb = srb->Cdb + kCdbLogicalBlock;
  return ULONG{cdb[0]} << 24 | ULONG{cdb[1]} << 16 | ULONG{cdb[2]} << 8 | cdb[3];
}

// The request's buffer may receive data from the device: it says data-in, or it is empty.
bool TakesData(PSCSI_REQUEST_BLOCK srb) {
  return srb->DataTransferLength == 0 || (srb->SrbFlags & SRB_FLAGS_DATA_IN) != 0;
}

// Sets the data position of the request: its whole buffer still to move.
void LoadDataPosition(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
  adapter.DataPointer = static_cast<PUCHAR>(srb->DataBuffer);
  adapter.WordsLeft = srb->DataTransferLength / 2;
}

// Sector Count, then the address of the request's first block, LBA or cylinder/head/sector.
void LoadAddress(const AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb, UCHAR sectorCount) {
  const TaskFile tf = TaskFileOf(adapter);
  const ULONG device = TargetDevice(srb);
  const USHORT* identify = IdentifyOf(adapter, srb);
  ScsiPortWritePortUchar(tf.SectorCount(), sectorCount);
  if (SupportsLba(identify)) {
    const UCHAR* cdb = srb->Cdb + kCdbLogicalBlock;
    ScsiPortWritePortUchar(tf.SectorNumber(), cdb[3]);
    ScsiPortWritePortUchar(tf.CylinderLow(), cdb[2]);
    ScsiPortWritePortUchar(tf.CylinderHigh(), cdb[1]);
    ScsiPortWritePortUchar(
        tf.DeviceHead(),
        static_cast<UCHAR>((cdb[0] & kLbaHighBits) | DeviceSelectValue(device) | kDeviceHeadLba));
    return;
  }
  // Addressable() has checked the geometry and the range.
  const ULONG lba = CdbLogicalBlock(srb);
  const ULONG sectors = identify[kIdWordSectors];
  const ULONG heads = identify[kIdWordHeads];
  const ULONG cylinder = lba / (sectors * heads);
  ScsiPortWritePortUchar(tf.DeviceHead(),
                         static_cast<UCHAR>(DeviceSelectValue(device) | (lba / sectors) % heads));
  ScsiPortWritePortUchar(tf.SectorNumber(), static_cast<UCHAR>(lba % sectors + 1));
  ScsiPortWritePortUchar(tf.CylinderLow(), static_cast<UCHAR>(cylinder));
  ScsiPortWritePortUchar(tf.CylinderHigh(), static_cast<UCHAR>(cylinder >> 8));
}

// The blocks the CDB names.
ULONG CdbBlockCount(PSCSI_REQUEST_BLOCK srb) {
  return ULONG{srb->Cdb[kCdbTransferLength]} << 8 | srb->Cdb[kCdbTransferLength + 1];
}

// The `count` blocks from the CDB's address are within what one command to this disk reaches
// without touching another device or wrapping: 28-bit LBA, or the disk's logical geometry.
bool Addressable(const AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb, ULONG count) {
  const USHORT* identify = IdentifyOf(adapter, srb);
  const ULONGLONG end = ULONGLONG{CdbLogicalBlock(srb)} + count;  // one past the last block
  if (SupportsLba(identify)) {
    return end <= kLba28Blocks;
  }
  const ULONG heads = identify[kIdWordHeads];
  const ULONG sectors = identify[kIdWordSectors];
  if (heads == 0 || heads > kMaxChsHeads || sectors == 0 || sectors > kMaxChsSectors) {
    return false;
  }
  return end <= ULONGLONG{identify[kIdWordCylinders]} * heads * sectors;
}

// One block of a write through the data register.
void WriteBlock(AdapterExtension& adapter, ULONG words) {
  MoveDataBlock(adapter, words, false);
  adapter.WordsLeft -= words;
  adapter.DataPointer += 2 * words;
}

// The write is given up: nothing more is expected of the disk for it.
UCHAR DropWrite(AdapterExtension& adapter, UCHAR status) {
  adapter.WordsLeft = 0;
  adapter.InterruptExpected = 0;
  adapter.CurrentSrb = nullptr;
  return status;
}

// After the write command: the first data block, or every block when the target is polled.
UCHAR WriteDataBlocks(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb, ULONG block) {
  const TaskFile tf = TaskFileOf(adapter);
  if ((WaitNotBusy(tf.Status()) & kStatusBusy) != 0) {
    // Nothing will come of the command: the request is refused and tried again later.
    adapter.InterruptExpected = 0;
    adapter.WordsLeft = 0;
    return SRB_STATUS_BUSY;
  }
  bool dataRequested = false;
  for (ULONG poll = 0; poll < kWriteDrqPolls; ++poll) {
    const UCHAR status = ScsiPortReadPortUchar(tf.Status());
    if ((status & kStatusDataRequest) != 0) {
      dataRequested = true;
      break;
    }
    if ((status & (kStatusBusy | kStatusError)) == kStatusError) {
      // The disk aborted the command; the Status read took its interrupt, nothing more comes.
      return DropWrite(adapter, MapDeviceError(adapter, srb));
    }
    ScsiPortStallExecution(kWriteDrqStall);
  }
  if (!dataRequested) {
    return DropWrite(adapter, SRB_STATUS_TIMEOUT);
  }

  // Without polling only the first block is written here; the disk asks for each further block
  // with an interrupt. Polled, every block is written here with the disk's interrupt masked.
  const bool polled = adapter.PollDevice[TargetDevice(srb)] != 0;
  if (polled) {
    ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlInterruptsOff);
  }
  ULONG idlePolls = 0;
  while (adapter.WordsLeft != 0) {
    const ULONG words = block < adapter.WordsLeft ? block : adapter.WordsLeft;
    const UCHAR status = WaitNotBusy(tf.Status());
    const bool stuck = (status & kStatusBusy) != 0;
    if (!stuck && (status & kStatusError) != 0) {
      // The disk ended the command on a block it could not write. The Status read took its
      // interrupt (masked anyway while polled): no completion interrupt follows, so the error
      // is reported now.
      if (polled) {
        ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlInterruptsOn);
      }
      return DropWrite(adapter, MapDeviceError(adapter, srb));
    }
    // A disk that stays busy, or neither wants the next block nor reports an error, is not
    // waited on for ever.
    if (stuck || (status & kStatusDataRequest) == 0) {
      if (stuck || ++idlePolls == kWriteDrqPolls) {
        if (polled) {
          ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlInterruptsOn);
        }
        return DropWrite(adapter, SRB_STATUS_TIMEOUT);
      }
      ScsiPortStallExecution(kWriteDrqStall);
      continue;
    }
    idlePolls = 0;
    if (EngineTakesFirstWriteBlock(adapter, words)) {
      // The engine's event carries the request on; the disk's interrupts must reach it.
      if (polled) {
        ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlInterruptsOn);
      }
      return SRB_STATUS_PENDING;
    }
    WriteBlock(adapter, words);
    if (!polled) {
      break;
    }
  }
  if (polled) {
    ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlInterruptsOn);
  }
  return SRB_STATUS_PENDING;
}

UCHAR StartTransfer(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
  const TaskFile tf = TaskFileOf(adapter);
  const ULONG device = TargetDevice(srb);
  const bool read = srb->Cdb[0] == SCSIOP_READ;

  const ULONG count = CdbBlockCount(srb);
  if (srb->DataTransferLength != count * kSectorBytes || count > kMaxCommandSectors) {
    // The buffer must hold exactly the blocks the CDB names: a length that is not whole
    // sectors would leave the disk waiting on a partial block, and any other mismatch would
    // move blocks the CDB does not address, or leave some it does.
    return SRB_STATUS_INVALID_REQUEST;
  }
  if (count == 0) {
    // No blocks: a Sector Count of 0 would make the disk move 256 sectors.
    return SRB_STATUS_SUCCESS;
  }
  if (read ? !TakesData(srb)
           : (srb->SrbFlags & (SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT)) != SRB_FLAGS_DATA_OUT) {
    // The data would move the other way than the command: the buffer would be written to the
    // disk, or the disk's sectors into the data meant for it.
    return SRB_STATUS_INVALID_REQUEST;
  }
  if (!Addressable(adapter, srb, count)) {
    return SRB_STATUS_INVALID_REQUEST;
  }

  if ((WaitNotBusy(tf.AlternateStatus()) & kStatusBusy) != 0) {
    return SRB_STATUS_BUSY;  // the port driver tries again later
  }
  LoadDataPosition(adapter, srb);

  PrepareTransfer(adapter, srb);

  adapter.InterruptExpected = 1;
  LoadAddress(adapter, srb, static_cast<UCHAR>(count));  // 256 sectors as 0
  const UCHAR multiple = adapter.MultipleSectors[device];

  if (read) {
    if (StartDmaCommand(adapter, kAtaReadDma, true)) {
      return SRB_STATUS_PENDING;
    }
    // The data blocks are read on the disk's interrupts.
    ScsiPortWritePortUchar(tf.Command(), multiple != 0 ? kAtaReadMultiple : kAtaReadSectors);
    return SRB_STATUS_PENDING;
  }

  ULONG block = kSectorWords;
  if (multiple != 0) {
    block = multiple * kSectorWords;
    if (block > adapter.WordsLeft) {
      block = adapter.WordsLeft;
    }
  }
  if (StartDmaCommand(adapter, kAtaWriteDma, false)) {
    return SRB_STATUS_PENDING;
  }
  ScsiPortWritePortUchar(tf.Command(), multiple != 0 ? kAtaWriteMultiple : kAtaWriteSectors);
  return WriteDataBlocks(adapter, srb, block);
}

// READ VERIFY SECTORS of the blocks the CDB names. The count comes from the CDB: the request
// carries no data.
UCHAR StartVerify(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
  LoadDataPosition(adapter, srb);
  const ULONG count = CdbBlockCount(srb);
  if (count == 0) {
    return SRB_STATUS_SUCCESS;  // nothing to verify
  }
  if (count > kMaxCommandSectors || !Addressable(adapter, srb, count)) {
    // One command cannot cover it; reporting the rest as verified would be false.
    return SRB_STATUS_INVALID_REQUEST;
  }
  adapter.InterruptExpected = 1;
  LoadAddress(adapter, srb, static_cast<UCHAR>(count));
  ScsiPortWritePortUchar(TaskFileOf(adapter).Command(), kAtaReadVerifySectors);
  return SRB_STATUS_PENDING;
}

// A command without data to a removable-media disk, started after its Device/Head write.
UCHAR StartMediaCommand(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb, UCHAR command,
                        bool select) {
  const TaskFile tf = TaskFileOf(adapter);
  adapter.InterruptExpected = 1;
  if (select) {
    ScsiPortWritePortUchar(tf.DeviceHead(), DeviceSelectValue(TargetDevice(srb)));
  }
  ScsiPortWritePortUchar(tf.Command(), command);
  return SRB_STATUS_PENDING;
}

UCHAR Dispatch(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
  const bool removable = IsRemovable(IdentifyOf(adapter, srb));
  auto* buffer = static_cast<PUCHAR>(srb->DataBuffer);
  switch (srb->Cdb[0]) {
    case SCSIOP_TEST_UNIT_READY:
      if (!removable) {
        return SRB_STATUS_SUCCESS;
      }
      return StartMediaCommand(adapter, srb, kAtaGetMediaStatus, false);
    case SCSIOP_FORMAT_UNIT:
      adapter.DataPointer = nullptr;
      adapter.WordsLeft = 0;
      if (!removable) {
        return SRB_STATUS_SUCCESS;
      }
      return StartMediaCommand(adapter, srb, kAtaFormatMedium, true);
    case SCSIOP_INQUIRY:
      if (srb->Lun != 0) {
        return SRB_STATUS_SELECTION_TIMEOUT;
      }
      if (!TakesData(srb)) {
        return SRB_STATUS_INVALID_REQUEST;  // the reply would overwrite data meant for the disk
      }
      BuildInquiryReply(IdentifyOf(adapter, srb), buffer, srb->DataTransferLength);
      return SRB_STATUS_SUCCESS;
    case SCSIOP_MODE_SENSE:
      if (!TakesData(srb)) {
        return SRB_STATUS_INVALID_REQUEST;
      }
      BuildModeSenseReply(IdentifyOf(adapter, srb), StoredLastBlock(adapter, TargetDevice(srb)),
                          srb->Cdb[kCdbAllocationLength], buffer, srb->DataTransferLength);
      return SRB_STATUS_SUCCESS;
    case SCSIOP_START_STOP_UNIT:
      if (!removable || (srb->Cdb[kCdbStartStopFlags] & kCdbStart) != 0) {
        return SRB_STATUS_SUCCESS;
      }
      return StartMediaCommand(adapter, srb, kAtaMediaEject, true);
    case SCSIOP_MEDIUM_REMOVAL:
      if (!removable) {
        return SRB_STATUS_SUCCESS;
      }
      return StartMediaCommand(
          adapter, srb,
          (srb->Cdb[kCdbPreventFlags] & kCdbPrevent) != 0 ? kAtaMediaLock : kAtaMediaUnlock, true);
    case SCSIOP_READ_CAPACITY:
      if (!TakesData(srb)) {
        return SRB_STATUS_INVALID_REQUEST;
      }
      return EmulateReadCapacity(adapter, srb);
    case SCSIOP_READ:
    case SCSIOP_WRITE:
    case SCSIOP_WRITE_VERIFY:
      return StartTransfer(adapter, srb);
    case SCSIOP_VERIFY:
      return StartVerify(adapter, srb);
    default:
      return SRB_STATUS_BAD_FUNCTION;
  }
}

// Alternate Status of the target once selected: 0xFF (nothing drives the bus) or 0x00 (nothing
// behind the card).
bool NoDevice(UCHAR status) {
  return status == kStatusNothing || status == 0x00;
}

}  // namespace

UCHAR AtaStartRequest(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
  const TaskFile tf = TaskFileOf(adapter);

  // Before the target is selected only a bus that nothing drives means no card: the device
  // selected now may be the other one, and a device 1 alone on the channel answers 0x00 while
  // device 0 is selected.
  if (ScsiPortReadPortUchar(tf.AlternateStatus()) == kStatusNothing) {
    return SRB_STATUS_NO_DEVICE;
  }
  // A register that does not keep what is written to it has no device behind it.
  const UCHAR head =
      static_cast<UCHAR>(ScsiPortReadPortUchar(tf.DeviceHead()) | kDeviceHeadFixedBits);
  ScsiPortWritePortUchar(tf.DeviceHead(), head);
  if (ScsiPortReadPortUchar(tf.DeviceHead()) != head) {
    return SRB_STATUS_NO_DEVICE;
  }
  WaitNotBusy(tf.AlternateStatus());  // the command goes on even if the disk stays busy
  SelectDevice(adapter, TargetDevice(srb));
  if (NoDevice(ScsiPortReadPortUchar(tf.AlternateStatus()))) {
    return SRB_STATUS_NO_DEVICE;
  }
  LoadDataPosition(adapter, srb);

  const UCHAR status = Dispatch(adapter, srb);

  if (status == SRB_STATUS_PENDING && InterruptsArePolled(adapter)) {
    ScsiPortNotification(RequestTimerCall, &adapter, &PollTimer, kPollTimerMicros);
  }
  return status;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
