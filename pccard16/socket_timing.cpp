// The socket controller is reached by processor in/out instructions on its index and data
// ports, outside the port driver's ranges; each access writes the register index, then reads or
// writes the data port. Registers of socket 1 stand 0x40 above those of socket 0.
#include "pccard16/socket_timing.h"

#if !PELLIX_HOST_NT
#include "platform/processor_ports.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

constexpr USHORT kIndexPort = 0x3E0;
constexpr USHORT kDataPort = 0x3E1;
constexpr UCHAR kNoController = 0xFF;  // the index port of an empty I/O address floats

constexpr UCHAR kSocketStride = 0x40;
constexpr UCHAR kIdentification = 0x00;  // identification and revision
constexpr UCHAR kRevision82365 = 0x82;
constexpr UCHAR kChipInformation = 0x1F;  // its top two bits toggle between reads
constexpr UCHAR kChipInformationSet = 0xE2;
constexpr UCHAR kChipInformationClear = 0x22;
constexpr UCHAR kWindowEnable = 0x06;
constexpr UCHAR kWindowEnableIo = 0xC0;   // bits 7 and 6: I/O windows 1 and 0
constexpr UCHAR kWindowEnableIo0 = 0x40;  // I/O window 0 enabled
constexpr UCHAR kWindowEnableIo1 = 0x80;  // I/O window 1 enabled
constexpr UCHAR kIoWindow0Start = 0x08;   // low byte, then high byte
constexpr UCHAR kIoWindow1Start = 0x0C;
constexpr UCHAR kTimingSets = 0x3A;  // two sets of setup, command and recovery
constexpr ULONG kTimingRegisters = 6;
constexpr UCHAR kFastTiming[kTimingRegisters] = {0, 2, 0, 0, 2, 0};

UCHAR ReadSocketRegister(UCHAR index) {
  WriteProcessorPortByte(kIndexPort, index);
  return ReadProcessorPortByte(kDataPort);
}

VOID WriteSocketRegister(UCHAR index, UCHAR value) {
  WriteProcessorPortByte(kIndexPort, index);
  WriteProcessorPortByte(kDataPort, value);
}

bool RecognisedController() {
  if (ReadProcessorPortByte(kIndexPort) == kNoController) {
    return false;
  }
  if (ReadSocketRegister(kIdentification) != kRevision82365) {
    return false;
  }
  const UCHAR first = ReadSocketRegister(kChipInformation);
  const UCHAR second = ReadSocketRegister(kChipInformation);
  return (first == kChipInformationSet && second == kChipInformationClear) ||
         (first == kChipInformationClear && second == kChipInformationSet);
}

// Whether the socket's first enabled I/O window starts at `start`.
bool SocketHoldsCommandBlock(UCHAR socket, USHORT start) {
  const auto base = static_cast<UCHAR>(socket * kSocketStride);
  const UCHAR enabled =
      ReadSocketRegister(static_cast<UCHAR>(base + kWindowEnable)) & kWindowEnableIo;
  USHORT windowStart = 0;
  UCHAR startRegister = 0;
  if (enabled & kWindowEnableIo0) {
    startRegister = kIoWindow0Start;
  } else if (enabled & kWindowEnableIo1) {
    startRegister = kIoWindow1Start;
  }
  if (startRegister != 0) {
    const UCHAR low = ReadSocketRegister(static_cast<UCHAR>(base + startRegister));
    const UCHAR high = ReadSocketRegister(static_cast<UCHAR>(base + startRegister + 1));
    windowStart = static_cast<USHORT>(low + 256 * high);
  }
  return enabled != 0 && windowStart == start;
}

UCHAR TimingBase(const AdapterExtension& adapter) {
  return static_cast<UCHAR>(kTimingSets + adapter.CardSocket * kSocketStride);
}

}  // namespace

void SetUpSocketTiming(AdapterExtension& adapter, bool fast) {
  adapter.CardSocket = kNoCardSocket;
  if (fast) {
    FindCardSocket(adapter);
    SaveSocketTiming(adapter);
    SetFastSocketTiming(adapter);
  }
}

void FindCardSocket(AdapterExtension& adapter) {
  adapter.CardSocket = kNoCardSocket;
  if (!RecognisedController()) {
    return;
  }
  // The command block's port number: the low 16 bits of its mapped address.
  const auto commandBlock = static_cast<USHORT>(reinterpret_cast<ULONG_PTR>(adapter.RegisterBase));
  for (UCHAR socket = 0; socket < 2; ++socket) {
    if (SocketHoldsCommandBlock(socket, commandBlock)) {
      adapter.CardSocket = socket;
      return;
    }
  }
}

void SaveSocketTiming(AdapterExtension& adapter) {
  if (adapter.CardSocket == kNoCardSocket) {
    return;
  }
  for (ULONG i = 0; i < kTimingRegisters; ++i) {
    adapter.SavedSocketTiming[i] = ReadSocketRegister(static_cast<UCHAR>(TimingBase(adapter) + i));
  }
}

void SetFastSocketTiming(const AdapterExtension& adapter) {
  if (adapter.CardSocket == kNoCardSocket) {
    return;
  }
  for (ULONG i = 0; i < kTimingRegisters; ++i) {
    WriteSocketRegister(static_cast<UCHAR>(TimingBase(adapter) + i), kFastTiming[i]);
  }
}

void RestoreSocketTiming(const AdapterExtension& adapter) {
  if (adapter.CardSocket == kNoCardSocket) {
    return;
  }
  for (ULONG i = 0; i < kTimingRegisters; ++i) {
    WriteSocketRegister(static_cast<UCHAR>(TimingBase(adapter) + i), adapter.SavedSocketTiming[i]);
  }
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
#endif  // !PELLIX_HOST_NT
