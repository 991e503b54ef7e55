// Task-file primitives: device selection, the bounded busy waits, clearing a polled command's
// interrupt, the ATAPI and channel software resets, and the data-port bracket.
#include "core/taskfile.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

void SelectDevice(const AdapterExtension& adapter, ULONG device) {
  ScsiPortWritePortUchar(TaskFileOf(adapter).DeviceHead(), DeviceSelectValue(device));
}

UCHAR WaitNotBusy(PUCHAR statusPort) {
  UCHAR status = 0;
  for (ULONG poll = 0; poll < kBusyPolls; ++poll) {
    status = ScsiPortReadPortUchar(statusPort);
    if ((status & kStatusBusy) == 0) {
      break;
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

#if PELLIX_BUS_CARDBUS
bool ClearPendingInterrupt(const AdapterExtension& adapter, UCHAR* status) {
  const TaskFile tf = TaskFileOf(adapter);
  bool read = false;
  // Let the device's request through nIEN so that the controller shows it.
  ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlInterruptsOn);
  for (ULONG pass = 0; pass < kInterruptClearPolls; ++pass) {
    ScsiPortStallExecution(kInterruptClearPollStall);
    if ((ScsiPortReadPortUchar(tf.ControllerStatus()) & kControllerDevicePending) != 0) {
      UCHAR value = ScsiPortReadPortUchar(tf.Status());  // clears the device's request
      if (status != nullptr) {
        *status = value;
      }
      read = true;
      break;
    }
  }
  ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlInterruptsOff);
  return read;
}
#endif

#if PELLIX_BUS_CARDBUS
void StopEngine(const AdapterExtension& adapter) {
  const TaskFile tf = TaskFileOf(adapter);
  ScsiPortWritePortUchar(tf.EngineControl(), kEngineControlStopped);
  ScsiPortWritePortUchar(tf.EngineSelect(), kEngineSelectPio);
}
#endif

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

bool QuickChannelReset(const AdapterExtension& adapter) {
  const TaskFile tf = TaskFileOf(adapter);
  ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlReset);
  ScsiPortStallExecution(kShortResetPulse);
  ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlInterruptsOn);
  for (ULONG poll = 0; poll < kShortResetPolls; ++poll) {
    UCHAR status = ScsiPortReadPortUchar(tf.AlternateStatus());
    // A device that is ready, or nothing at all answering, ends the reset.
    if (status == kStatusReady || status == kShortResetNoDevice) {
      return true;
    }
    ScsiPortStallExecution(kShortResetPollStall);
  }
  return false;
}

void ChannelReset(const AdapterExtension& adapter) {
  const TaskFile tf = TaskFileOf(adapter);
  ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlReset);
  ScsiPortStallExecution(kLongResetPulse);
  ScsiPortWritePortUchar(tf.DeviceControl(), kDeviceControlAfterChannelReset);
  for (ULONG pass = 0; pass < kLongResetPolls; ++pass) {
    ScsiPortStallExecution(kLongResetPollStall);
    if ((ScsiPortReadPortUchar(tf.AlternateStatus()) & kStatusBusy) == 0) {
      break;
    }
  }
}

#if PELLIX_BUS_CARDBUS
void DataPortOpen(const AdapterExtension& adapter) {
  ScsiPortWritePortUchar(TaskFileOf(adapter).ControlRegister(),
                         static_cast<UCHAR>(adapter.ControlImage | kControlDataPortOpen));
}

void DataPortClose(const AdapterExtension& adapter) {
  ScsiPortWritePortUchar(TaskFileOf(adapter).ControlRegister(),
                         static_cast<UCHAR>(adapter.ControlImage | kControlDataPortClosed));
}
#else
void DataPortOpen(const AdapterExtension& adapter, UCHAR path) {
  ScsiPortWritePortUchar(TaskFileOf(adapter).CardControl(), path);
}

void DataPortClose(const AdapterExtension& adapter) {
  ScsiPortWritePortUchar(TaskFileOf(adapter).CardControl(), kCardControlIdle);
}
#endif

namespace {

// Opens the data port for transfers in 32-bit units (16-bit builds: their own path value).
void DataPortOpenDwords(const AdapterExtension& adapter) {
#if PELLIX_BUS_CARDBUS
  DataPortOpen(adapter);
#else
  DataPortOpen(adapter, kCardControlPortData32);
#endif
}

}  // namespace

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
  DataPortOpenDwords(adapter);
  ScsiPortReadPortBufferUlong(TaskFileOf(adapter).Data32(), buffer, dwords);
  DataPortClose(adapter);
}

void WriteDataDwords(const AdapterExtension& adapter, PULONG buffer, ULONG dwords) {
  DataPortOpenDwords(adapter);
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
