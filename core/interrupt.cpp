// Interrupt service and the data phases of the request in progress: HwInterrupt, the channel
// side it shares with the polling timer (status, phase, data blocks, completion), and the polling
// timer itself. Which of the card's sources raised an interrupt is the bus side's to find out
// (ServiceBusInterrupt, PollBus); it hands the channel's part back to ServiceChannel.
//
// The phase is the ATAPI interrupt reason (bit 0 CoD, bit 1 IO); an ATA disk's phase follows
// from DRQ and the request's direction. A data phase moves one block per interrupt, or every
// block of the request in one call when the device is polled.
#include "core/bus.h"
#include "core/entry_points.h"
#include "core/identify.h"
#include "core/paths.h"
#include "core/records.h"
#include "core/sense.h"
#include "core/taskfile.h"
#include "platform/scsi_codes.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

namespace {

// Phase codes (ATAPI interrupt reason bits 1:0).
inline constexpr UCHAR kPhaseDataOut = 0;  // host to device
inline constexpr UCHAR kPhasePacket = 1;   // command packet wanted
inline constexpr UCHAR kPhaseDataIn = 2;   // device to host
inline constexpr UCHAR kPhaseStatus = 3;   // command finished
inline constexpr UCHAR kInterruptReasonMask = 0x03;

inline constexpr ULONG kPacketWords = 6;  // the 12-byte command packet
inline constexpr ULONG kSectorWords = 256;

// A device still busy when its interrupt is serviced: 10000 polls 5 ms apart, then 10 more,
// before the bus is reset (about 50 seconds).
inline constexpr ULONG kBusyAtInterruptPolls = 10000;
inline constexpr ULONG kBusyAtInterruptExtraPolls = 10;
inline constexpr ULONG kBusyAtInterruptStall = 5000;

// Before a request is completed the device must have left BSY and dropped DRQ.
inline constexpr ULONG kFinishBusyPolls = 10000;
inline constexpr ULONG kFinishBusyStall = 50;
inline constexpr ULONG kFinishDrqPolls = 5000;
inline constexpr ULONG kFinishDrqStall = 100;

// Wait for DRQ inside the data loop: polls this far apart, for at most about 3 seconds; a
// device that never offers the block ends the request with a device error.
inline constexpr ULONG kDataOutDrqStall = 20;
inline constexpr ULONG kDataInDrqStall = 100;
inline constexpr ULONG kDataDrqWaitMicros = 3000000;

// The odd-byte flag of an ATAPI byte count.
inline constexpr ULONG kByteCountOddFlag = 0x0001;
// Excess words an ATAPI device sends beyond the request are read and dropped in pieces.
inline constexpr ULONG kDiscardChunkWords = 128;

// Requests shorter than this never run as a polled data phase.
inline constexpr ULONG kPolledPhaseMinimumBytes = 512;

// Fix-ups of a CD-ROM's INQUIRY and READ CAPACITY replies.
inline constexpr UCHAR kInquiryVersion = 0x02;       // bytes 2 and 3 as the host expects them
inline constexpr UCHAR kInquiryFormatKeep = 0xF2;    // bits of byte 3 kept (Windows NT builds)
inline constexpr UCHAR kInquiryFormatNibble = 0x0F;  // response data format
inline constexpr ULONG kInquiryFixedBytes = 4;
inline constexpr ULONG kCapacityReplyBytes = 8;

constexpr ULONG DrqPolls(ULONG stall) {
  return kDataDrqWaitMicros / stall;
}

TaskFile Tf(const AdapterExtension& adapter) {
  return TaskFileOf(adapter);
}

bool TargetIsAtapi(const AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
  return adapter.DeviceIsAtapi[srb->TargetId & 1] != 0;
}

bool TargetIsCdRom(const AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
  const ULONG target = srb->TargetId & 1;
  return adapter.DeviceIsAtapi[target] != 0 &&
         PacketDeviceType(adapter, target) == kDeviceTypeCdRom;
}

// Polls Alternate Status until none of `bits` is set; false when the bound ran out or the card
// is gone (0xFF).
bool WaitAlternateClear(const TaskFile& tf, UCHAR bits, ULONG polls, ULONG stall, UCHAR* last) {
  for (ULONG poll = 0; poll < polls; ++poll) {
    const UCHAR status = ScsiPortReadPortUchar(tf.AlternateStatus());
    if (last != nullptr) {
      *last = status;
    }
    if ((status & bits) == 0) {
      return true;
    }
    if (status == kStatusNothing) {
      return false;
    }
    ScsiPortStallExecution(stall);
  }
  return false;
}

// Finishes the request in progress with `code` (0x04: a device error, mapped first). A device
// that stays busy or keeps DRQ leaves the request open for the port driver's time-out.
BOOLEAN FinishRequest(AdapterExtension& adapter, UCHAR code) {
  const TaskFile tf = Tf(adapter);
  PSCSI_REQUEST_BLOCK srb = adapter.CurrentSrb;
  if constexpr (kCardBus) {
    DataPortClose(adapter);
  }
  srb->ScsiStatus = SCSISTAT_GOOD;
  if (code == SRB_STATUS_ERROR) {
    code = MapDeviceError(adapter, srb);
  }
  UCHAR status = 0;
  if (!WaitAlternateClear(tf, kStatusBusy, kFinishBusyPolls, kFinishBusyStall, &status)) {
    return TRUE;
  }
  if ((status & kStatusDataRequest) != 0 &&
      !WaitAlternateClear(tf, kStatusDataRequest, kFinishDrqPolls, kFinishDrqStall, nullptr)) {
    return TRUE;
  }
  adapter.InterruptExpected = 0;
  adapter.CurrentSrb = nullptr;
  srb->SrbStatus = code;
  if (code == SRB_STATUS_DATA_OVERRUN) {
    // A short transfer reports the bytes that were moved.
    srb->DataTransferLength -= 2 * adapter.WordsLeft;
  }
  ScsiPortNotification(RequestComplete, &adapter, srb);
  ScsiPortNotification(NextRequest, &adapter);
  return TRUE;
}

// Words moved for one DRQ of the request in progress, and whether an odd trailing byte follows.
ULONG BlockWords(const AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb, bool dataIn,
                 bool* oddByte) {
  *oddByte = false;
  if (TargetIsAtapi(adapter, srb)) {
    const TaskFile tf = Tf(adapter);
    const ULONG byteCount = ULONG{ScsiPortReadPortUchar(tf.ByteCountHigh())} << 8 |
                            ScsiPortReadPortUchar(tf.ByteCountLow());
    if (!dataIn) {
      const ULONG words = byteCount / 2;
      return words < adapter.WordsLeft ? words : adapter.WordsLeft;
    }
    if constexpr (kPc16 && kHostW9x) {
      // An odd last byte arrives as a whole word.
      return (byteCount + (byteCount & kByteCountOddFlag)) / 2;
    }
    *oddByte = (byteCount & kByteCountOddFlag) != 0;
    return byteCount / 2;
  }
  const ULONG sectors = adapter.MultipleSectors[srb->TargetId & 1];
  const ULONG words = sectors != 0 ? sectors * kSectorWords : kSectorWords;
  return words < adapter.WordsLeft ? words : adapter.WordsLeft;
}

// A data phase is polled for long requests by processor I/O to a device with "poll0"/"poll1".
bool PolledPhase(const AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
  if (srb->DataTransferLength < kPolledPhaseMinimumBytes) {
    return false;
  }
  if (!ProcessorMovesData(adapter)) {
    return false;
  }
  return adapter.PollDevice[srb->TargetId & 1] != 0;
}

// One past the last byte the request in progress may store: the end of its buffer, or of the
// adapter's scratch buffer when its data goes there.
PUCHAR DataEnd(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
  PUCHAR scratch = adapter.ScratchBuffer;
  if (adapter.DataPointer >= scratch && adapter.DataPointer <= scratch + kScratchBufferSize) {
    return scratch + kScratchBufferSize;
  }
  return static_cast<PUCHAR>(srb->DataBuffer) + srb->DataTransferLength;
}

// Reads `words` words of excess data from the device and drops them.
void DiscardWords(const AdapterExtension& adapter, ULONG words) {
  USHORT sink[kDiscardChunkWords];
  while (words != 0) {
    const ULONG n = words < kDiscardChunkWords ? words : kDiscardChunkWords;
    ReadDataWords(adapter, sink, n);
    words -= n;
  }
}

// The data phase (0 or 2): one block per interrupt, or the whole request when polled.
BOOLEAN DataLoop(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb, bool dataIn) {
  const TaskFile tf = Tf(adapter);
  const bool polled = PolledPhase(adapter, srb);
  const ULONG drqStall = dataIn ? kDataInDrqStall : kDataOutDrqStall;
  if (polled) {
    ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlInterruptsOff);
  }
  auto restoreInterrupts = [&] {
    if (polled) {
      ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlInterruptsOn);
    }
  };

  while (adapter.WordsLeft != 0) {
    // Wait for the device to offer the block.
    UCHAR status = ScsiPortReadPortUchar(tf.Status());
    bool offered = false;
    bool failed = false;
    for (ULONG poll = 0; poll < DrqPolls(drqStall); ++poll) {
      if ((status & kStatusBusy) == 0 && (status & kStatusError) != 0) {
        failed = true;
        break;
      }
      if ((status & kStatusDataRequest) != 0 && (status & kStatusBusy) == 0) {
        offered = true;
        break;
      }
      if (status == kStatusNothing) {
        break;  // the card is gone
      }
      ScsiPortStallExecution(drqStall);
      status = ScsiPortReadPortUchar(tf.Status());
    }
    if (failed) {
      if (!dataIn) {
        // The command has ended and the Status read took its interrupt: nothing more comes.
        restoreInterrupts();
        return FinishRequest(adapter, SRB_STATUS_ERROR);
      }
      break;
    }
    if (!offered) {
      restoreInterrupts();
      return FinishRequest(adapter, SRB_STATUS_ERROR);
    }

    bool oddByte = false;
    const ULONG n = BlockWords(adapter, srb, dataIn, &oddByte);
    const UCHAR w = WaitNotBusy(tf.AlternateStatus());

    if (EngineTakesBlock(adapter, n, dataIn)) {
      return TRUE;  // the engine moves the block; its event carries the request on
    }

    // Only WordsLeft words fit the buffer (and a reply into the scratch buffer only what it
    // holds); what an ATAPI device offers beyond is dropped.
    PUCHAR end = DataEnd(adapter, srb);
    const ULONG room = static_cast<ULONG>(end - adapter.DataPointer) / 2;
    ULONG stored = n < adapter.WordsLeft ? n : adapter.WordsLeft;
    stored = stored < room ? stored : room;
    MoveDataBlock(adapter, stored, dataIn);
    PUCHAR at = adapter.DataPointer + 2 * stored;
    if (dataIn && stored < n) {
      ULONG excess = n - stored;
      if (at < end) {
        // An odd-length buffer still has room for the low byte of the next word.
        *at = static_cast<UCHAR>(ReadDataWord(adapter));
        --excess;
      }
      DiscardWords(adapter, excess);
    }
    if (oddByte) {
      const USHORT last = ReadDataWord(adapter);
      if (stored == n && at < end) {
        *at = static_cast<UCHAR>(last);
      }
    }
    adapter.WordsLeft -= stored;
    adapter.DataPointer += 2 * stored;
    if (stored == 0) {
      // Nothing of the request moved (a packet device asking with a byte count of 0 or 1, or
      // offering only what the buffer has no room for): a polled phase asking again at once
      // might never end. The request waits for the device's next interrupt, as an unpolled
      // phase does.
      break;
    }

    if (!dataIn && (w & kStatusError) != 0) {
      break;
    }
    if (dataIn && (ScsiPortReadPortUchar(tf.AlternateStatus()) & kStatusError) != 0) {
      break;
    }
    if (!polled || !ProcessorMovesData(adapter)) {
      break;
    }
  }

  restoreInterrupts();
  if (!dataIn) {
    return TRUE;  // the next interrupt brings the next block or the status phase
  }
  if ((ScsiPortReadPortUchar(tf.AlternateStatus()) & kStatusError) != 0) {
    return FinishRequest(adapter, SRB_STATUS_ERROR);
  }
  if (adapter.WordsLeft != 0 || TargetIsAtapi(adapter, srb)) {
    return TRUE;  // more blocks, or the ATAPI status phase as its own interrupt
  }
  return FinishRequest(adapter, SRB_STATUS_SUCCESS);  // an ATA read fully moved
}

// The reply fix-ups of the status phase, then the completion by the words moved.
BOOLEAN CompleteWithFixUps(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK srb) {
  const LONG moved =
      static_cast<LONG>(srb->DataTransferLength / 2) - static_cast<LONG>(adapter.WordsLeft);
  const ULONG movedBytes = moved > 0 ? 2 * static_cast<ULONG>(moved) : 0;
  if (srb->Cdb[0] == SCSIOP_MODE_SENSE10) {
    const LONG e = AdjustModeSense10Reply(adapter, srb, movedBytes);
    adapter.DataPointer += 2 * e;
    adapter.WordsLeft -= static_cast<ULONG>(e);
  }
  if (adapter.ModeSenseTranslated != 0) {
    const LONG e = ConvertModeSense6Reply(adapter, srb, movedBytes);
    adapter.ModeSenseTranslated = 0;
    adapter.DataPointer -= 2 * e;
    adapter.WordsLeft += static_cast<ULONG>(e);
  }
  adapter.ModeSelectTranslated = 0;

  if (TargetIsCdRom(adapter, srb)) {
    auto* reply = static_cast<PUCHAR>(srb->DataBuffer);
    if (srb->Cdb[0] == SCSIOP_INQUIRY && reply != nullptr &&
        srb->DataTransferLength >= kInquiryFixedBytes) {
      const ULONG target = srb->TargetId & 1;
      if constexpr (kHostNt) {
        SetInquiryFormat(adapter, target, reply[3] & kInquiryFormatNibble);
        reply[2] = kInquiryVersion;
        reply[3] = static_cast<UCHAR>((reply[3] & kInquiryFormatKeep) | kInquiryVersion);
      } else {
        SetInquiryFormat(adapter, target, reply[3]);  // kept by the CardBus build only
        reply[2] = kInquiryVersion;
        reply[3] = kInquiryVersion;
      }
    }
    if constexpr (kHostNt) {
      // The data just received starts 2W bytes before the position.
      PUCHAR start = adapter.DataPointer - movedBytes;
      if (srb->Cdb[0] == SCSIOP_READ_CAPACITY && movedBytes >= kCapacityReplyBytes) {
        if (start[0] == 0 && start[1] == 0) {
          start[0] = 0x7F;
          start[1] = 0xFF;
          start[2] = 0xFF;
          start[3] = 0xFF;
        }
        start[4] = 0x00;  // block length 2048
        start[5] = 0x00;
        start[6] = 0x08;
        start[7] = 0x00;
      }
    }
  }

  const LONG left = static_cast<LONG>(adapter.WordsLeft);
  return FinishRequest(adapter, left <= 0 ? SRB_STATUS_SUCCESS : SRB_STATUS_DATA_OVERRUN);
}

}  // namespace

BOOLEAN ServiceChannel(AdapterExtension& adapter) {
  const TaskFile tf = Tf(adapter);
  UCHAR status = ScsiPortReadPortUchar(tf.Status());
  if (status == kStatusNothing || adapter.InterruptExpected == 0) {
    return FALSE;
  }
  PSCSI_REQUEST_BLOCK srb = adapter.CurrentSrb;
  if (srb == nullptr) {
    return FALSE;
  }

  if ((status & kStatusBusy) != 0) {
    if (!WaitAlternateClear(tf, kStatusBusy, kBusyAtInterruptPolls, kBusyAtInterruptStall,
                            &status) &&
        !WaitAlternateClear(tf, kStatusBusy, kBusyAtInterruptExtraPolls, kBusyAtInterruptStall,
                            &status)) {
      HwResetBus(&adapter, srb->PathId);
      return TRUE;
    }
  }

  if ((status & kStatusError) != 0 && (status & kStatusDataRequest) == 0) {
    adapter.ModeSenseTranslated = 0;
    if (srb->Cdb[0] != SCSIOP_REQUEST_SENSE) {
      return FinishRequest(adapter, SRB_STATUS_ERROR);
    }
  }

  const bool drq = (status & kStatusDataRequest) != 0;
  UCHAR phase = kPhaseStatus;
  if (TargetIsAtapi(adapter, srb)) {
    phase = ScsiPortReadPortUchar(tf.InterruptReason()) & kInterruptReasonMask;
    if (DataMovedByDma(adapter) && phase == kPhaseStatus) {
      adapter.WordsLeft = 0;
    }
  } else if (drq) {
    if ((srb->SrbFlags & SRB_FLAGS_DATA_IN) != 0) {
      phase = kPhaseDataIn;
    } else if ((srb->SrbFlags & SRB_FLAGS_DATA_OUT) != 0) {
      phase = kPhaseDataOut;
    } else {
      return FinishRequest(adapter, SRB_STATUS_ERROR);  // data offered for a request without any
    }
  } else {
    if ((status & kStatusBusy) != 0) {
      return FALSE;
    }
    if (DataMovedByDma(adapter)) {
      adapter.WordsLeft = 0;
    }
  }
  SetAtapiPhase(adapter, phase);

  if (phase == kPhasePacket && drq) {
    if constexpr (kPc16) {
      // The packet goes through the 16-bit port; the path value is given twice before it.
      DataPortOpen(adapter);
    }
    WriteDataWords(adapter, reinterpret_cast<PUSHORT>(adapter.Packet), kPacketWords);
    StartPacketDma(adapter, srb);
    return TRUE;
  }
  if ((phase == kPhaseDataOut || phase == kPhaseDataIn) && drq) {
    return DataLoop(adapter, srb, phase == kPhaseDataIn);
  }
  if (phase == kPhaseStatus && !drq) {
    return CompleteWithFixUps(adapter, srb);
  }
  return FALSE;
}

BOOLEAN PELLIX_STDCALL HwInterrupt(PVOID DeviceExtension) {
  return ServiceBusInterrupt(*static_cast<AdapterExtension*>(DeviceExtension));
}

VOID PELLIX_STDCALL PollTimer(PVOID DeviceExtension) {
  auto& adapter = *static_cast<AdapterExtension*>(DeviceExtension);
  PollBus(adapter);
  if (adapter.CurrentSrb != nullptr) {
    ScsiPortNotification(RequestTimerCall, &adapter, &PollTimer, kPollTimerMicros);
  }
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
