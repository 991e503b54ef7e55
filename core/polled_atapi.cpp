// AtapiPolledCommand: one ATAPI packet command on device 0, run to its end by polling with the
// device's interrupt masked (PACKET protocol, ATA/ATAPI-4 9.8). The one data block the device
// offers lands at the start of the adapter's ScratchBuffer; what does not fit is read and dropped.
#include "core/bus.h"
#include "core/paths.h"
#include "core/records.h"
#include "core/taskfile.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

namespace {

inline constexpr UCHAR kAtaPacket = 0xA0;
inline constexpr UCHAR kFeaturesPio = 0x00;
inline constexpr ULONG kPacketWords = 6;

// Interrupt reason (Sector Count) bits 1:0: IO and CoD.
inline constexpr UCHAR kReasonMask = 0x03;
inline constexpr UCHAR kReasonDataOut = 0x00;
inline constexpr UCHAR kReasonDataIn = 0x02;
inline constexpr UCHAR kReasonStatus = 0x03;

inline constexpr ULONG kDrqPolls = 1000;  // for the device to ask for the packet
inline constexpr ULONG kDrqBusyStall = 100;
inline constexpr ULONG kDrqIdleStall = 200;
inline constexpr ULONG kStatusPhaseStall = 100;
inline constexpr ULONG kStatusPhaseRetries = 5000;  // after the first read: about 0.5 seconds

inline constexpr ULONG kScratchWords = kScratchBufferSize / 2;
inline constexpr ULONG kDropChunkWords = 128;

bool AbsentValue(UCHAR value) {
  return value == kStatusNothing || value == 0x00;
}

// Moves the device's data block of `bytes` between the Data register and the scratch buffer (an
// odd count read as one more byte); words beyond the buffer are read off and dropped (data in)
// or sent as zeros (data out).
void MoveBlock(AdapterExtension& adapter, ULONG bytes, bool dataIn) {
  ULONG words = dataIn ? (bytes + 1) / 2 : bytes / 2;
  const ULONG kept = words < kScratchWords ? words : kScratchWords;
  auto* scratch = reinterpret_cast<PUSHORT>(adapter.ScratchBuffer);
  if (dataIn) {
    ReadDataWords(adapter, scratch, kept);
  } else {
    WriteDataWords(adapter, scratch, kept);
  }
  words -= kept;
  USHORT surplus[kDropChunkWords] = {};
  while (words != 0) {
    const ULONG n = words < kDropChunkWords ? words : kDropChunkWords;
    if (dataIn) {
      ReadDataWords(adapter, surplus, n);
    } else {
      WriteDataWords(adapter, surplus, n);
    }
    words -= n;
  }
}

}  // namespace

BOOLEAN AtapiPolledCommand(AdapterExtension& adapter, USHORT byteCount) {
  const TaskFile tf = TaskFileOf(adapter);
  StopBusEngine(adapter);

  if (ScsiPortReadPortUchar(tf.AlternateStatus()) == kStatusNothing) {
    return FALSE;
  }
  const UCHAR head = static_cast<UCHAR>(ScsiPortReadPortUchar(tf.DeviceHead()) | kSelectDevice0);
  ScsiPortWritePortUchar(tf.DeviceHead(), head);
  if (ScsiPortReadPortUchar(tf.DeviceHead()) != head) {
    return FALSE;
  }
  WaitNotBusy(tf.AlternateStatus());
  ScsiPortWritePortUchar(tf.DeviceHead(), kSelectDevice0);
  if (ScsiPortReadPortUchar(tf.AlternateStatus()) == kStatusNothing ||
      AbsentValue(ScsiPortReadPortUchar(tf.DeviceHead()))) {
    return FALSE;
  }
  WaitNotBusy(tf.AlternateStatus());

  ScsiPortWritePortUchar(tf.ByteCountLow(), static_cast<UCHAR>(byteCount));
  ScsiPortWritePortUchar(tf.ByteCountHigh(), static_cast<UCHAR>(byteCount >> 8));
  ScsiPortWritePortUchar(tf.Features(), kFeaturesPio);
  ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlInterruptsOff);
  ScsiPortWritePortUchar(tf.Command(), kAtaPacket);
  WaitNotBusy(tf.Status());

  UCHAR alternate = 0;
  for (ULONG poll = 0; poll < kDrqPolls; ++poll) {
    alternate = ScsiPortReadPortUchar(tf.AlternateStatus());
    if (alternate == kStatusNothing) {
      break;  // the card is gone
    }
    if ((alternate & kStatusBusy) != 0) {
      ScsiPortStallExecution(kDrqBusyStall);
    } else if ((alternate & kStatusDataRequest) != 0) {
      break;
    } else {
      ScsiPortStallExecution(kDrqIdleStall);
    }
  }
  ScsiPortReadPortUchar(tf.Status());
  if ((alternate & kStatusDataRequest) == 0) {
    ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlInterruptsOn);
    return FALSE;
  }

  WriteDataWords(adapter, reinterpret_cast<PUSHORT>(adapter.Packet), kPacketWords);
  WaitNotBusy(tf.AlternateStatus());
  const UCHAR status = ScsiPortReadPortUchar(tf.Status());
  const UCHAR reason = ScsiPortReadPortUchar(tf.InterruptReason()) & kReasonMask;
  if ((status & kStatusDataRequest) != 0 && (reason == kReasonDataOut || reason == kReasonDataIn)) {
    const ULONG bytes = ULONG{ScsiPortReadPortUchar(tf.ByteCountHigh())} << 8 |
                        ScsiPortReadPortUchar(tf.ByteCountLow());
    MoveBlock(adapter, bytes, reason == kReasonDataIn);
  }
  WaitNotBusy(tf.AlternateStatus());

  ScsiPortStallExecution(kStatusPhaseStall);
  UCHAR phase = ScsiPortReadPortUchar(tf.InterruptReason());
  for (ULONG retry = 0; retry < kStatusPhaseRetries && (phase & kReasonMask) != kReasonStatus;
       ++retry) {
    ScsiPortStallExecution(kStatusPhaseStall);
    phase = ScsiPortReadPortUchar(tf.InterruptReason());
  }
  const UCHAR final = ScsiPortReadPortUchar(tf.Status());
  ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlInterruptsOn);
  return (final & kStatusError) == 0 ? TRUE : FALSE;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
