// Task-file primitives: device selection, the bounded busy waits, the ATAPI and channel software
// resets, and the block moves through the Data register.
#include "core/taskfile.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

void SelectDevice(const AdapterExtension& adapter, ULONG device) {
  ScsiPortWritePortUchar(TaskFileOf(adapter).DeviceHead(), DeviceSelectValue(device));
}

UCHAR WaitNotBusy(PUCHAR statusPort) {
  UCHAR status = 0;
  for (ULONG poll = 0; poll < kBusyPolls; ++poll) {
    status = ScsiPortReadPortUchar(statusPort);
    if ((status & kStatusBusy) == 0 || status == kStatusNothing) {
      break;  // not busy, or the card is gone: nothing to wait for
    }
    ScsiPortStallExecution(kBusyPollStall);
  }
  return status;
}

UCHAR WaitCommandDone(const AdapterExtension& adapter) {
  PUCHAR statusPort = TaskFileOf(adapter).Status();
  UCHAR status = 0;
  for (ULONG poll = 0; poll < kCommandDonePolls; ++poll) {
    status = ScsiPortReadPortUchar(statusPort);
    if ((status & kStatusError) != 0 || StatusIsReady(status)) {
      break;
    }
    ScsiPortStallExecution(kCommandDonePollStall);
  }
  return status;
}

void AtapiSoftReset(const AdapterExtension& adapter, ULONG device) {
  const TaskFile tf = TaskFileOf(adapter);
  const UCHAR select = DeviceSelectValue(device);
  ScsiPortWritePortUchar(tf.DeviceHead(), select);
  ScsiPortStallExecution(kDeviceResetSettleBefore);
  ScsiPortWritePortUchar(tf.Command(), kAtaDeviceReset);
  ScsiPortStallExecution(kDeviceResetSettle);
  ScsiPortWritePortUchar(tf.DeviceHead(), select);
  WaitNotBusy(tf.AlternateStatus());
  ScsiPortStallExecution(kDeviceResetSettleAfter);
}

namespace {

// The poll of QuickChannelReset from pass `poll` on, counting its passes there: true when
// Alternate Status reads a ready device, or nothing at all answering.
bool WaitShortResetDone(const TaskFile& tf, ULONG& poll) {
  for (; poll < kShortResetPolls; ++poll) {
    const UCHAR status = ScsiPortReadPortUchar(tf.AlternateStatus());
    if (status == kStatusReady || status == kShortResetNoDevice) {
      ++poll;
      return true;
    }
    if (status == kStatusNothing) {
      return false;  // the card is gone: no disk will come ready
    }
    ScsiPortStallExecution(kShortResetPollStall);
  }
  return false;
}

// The wait of ChannelReset from pass `pass` on, counting its passes there: true once Alternate
// Status shows BSY clear; false on 0xFF (no card) or when the bound has run out.
bool WaitLongResetDone(const TaskFile& tf, ULONG& pass) {
  for (; pass < kLongResetPolls; ++pass) {
    ScsiPortStallExecution(kLongResetPollStall);
    const UCHAR status = ScsiPortReadPortUchar(tf.AlternateStatus());
    if (status == kStatusNothing) {
      return false;
    }
    if ((status & kStatusBusy) == 0) {
      ++pass;
      return true;
    }
  }
  return false;
}

// Software reset of the whole channel: SRST held for `pulse` microseconds, released with
// `release`, then `wait` for `device`, the device the caller addresses next. The reset leaves
// device 0 selected, and device 1 answers 00h for an absent device 0 while still busy with its
// own reset (a disk takes no command while busy): for device 1 the wait goes on, with the
// passes the first part left, once device 1 is selected. True when the wait ended on the status
// it waits for.
template <typename Wait>
bool PulseChannelReset(const AdapterExtension& adapter, ULONG device, ULONG pulse, UCHAR release,
                       Wait wait) {
  const TaskFile tf = TaskFileOf(adapter);
  ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlReset);
  ScsiPortStallExecution(pulse);
  ScsiPortWritePortUchar(tf.DeviceControl(), release);
  ULONG pass = 0;
  if (!wait(tf, pass)) {
    return false;
  }
  if (device == 0) {
    return true;
  }
  SelectDevice(adapter, device);
  return wait(tf, pass);
}

}  // namespace

bool QuickChannelReset(const AdapterExtension& adapter, ULONG device) {
  return PulseChannelReset(adapter, device, kShortResetPulse, kDeviceControlInterruptsOn,
                           WaitShortResetDone);
}

void ChannelReset(const AdapterExtension& adapter, ULONG device) {
  PulseChannelReset(adapter, device, kLongResetPulse, kDeviceControlAfterChannelReset,
                    WaitLongResetDone);
}

void ReadDataWords(const AdapterExtension& adapter, PUSHORT buffer, ULONG words) {
  DataPortOpen(adapter);
  ScsiPortReadPortBufferUshort(TaskFileOf(adapter).Data16(), buffer, words);
  DataPortClose(adapter);
}

void WriteDataWords(const AdapterExtension& adapter, PUSHORT buffer, ULONG words) {
  DataPortOpen(adapter);
  ScsiPortWritePortBufferUshort(TaskFileOf(adapter).Data16(), buffer, words);
  DataPortClose(adapter);
}

void ReadDataDwords(const AdapterExtension& adapter, PULONG buffer, ULONG dwords) {
  DataPortOpen(adapter, DataUnit::Dwords);
  ScsiPortReadPortBufferUlong(TaskFileOf(adapter).Data32(), buffer, dwords);
  DataPortClose(adapter);
}

void WriteDataDwords(const AdapterExtension& adapter, PULONG buffer, ULONG dwords) {
  DataPortOpen(adapter, DataUnit::Dwords);
  ScsiPortWritePortBufferUlong(TaskFileOf(adapter).Data32(), buffer, dwords);
  DataPortClose(adapter);
}

USHORT ReadDataWord(const AdapterExtension& adapter) {
  DataPortOpen(adapter);
  USHORT word = ScsiPortReadPortUshort(TaskFileOf(adapter).Data16());
  DataPortClose(adapter);
  return word;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
