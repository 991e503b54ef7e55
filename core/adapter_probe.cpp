#include "core/adapter_probe.h"

#include "core/taskfile.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

constexpr ULONG kResetVectorAddress = 0xFFFF0;  // the processor's reset entry, a far jump
constexpr ULONG kResetVectorBytes = 16;
constexpr ULONG kResetJumpSegment = 3;   // the jump's segment, low byte first
constexpr UCHAR kPc98SegmentLow = 0x80;  // a PC-98 jumps into segment 0xFD80
constexpr UCHAR kPc98SegmentHigh = 0xFD;
// The Windows 9x 16-bit build looks at each byte of the segment on its own.
constexpr bool kPc98EitherByte = kPc16 && kHostW9x;

constexpr ULONG kPresenceAttempts = 5;
constexpr ULONG kPresenceRetryMicros = 100000;
constexpr UCHAR kPresenceBusy = 0x80;  // a busy device answers with its status

}  // namespace

VOID ProbePc98ResetVector(PVOID extension, const PORT_CONFIGURATION_INFORMATION* config) {
  auto* vector = static_cast<PUCHAR>(ScsiPortGetDeviceBase(
      extension, config->AdapterInterfaceType, config->SystemIoBusNumber,
      ScsiPortConvertUlongToPhysicalAddress(kResetVectorAddress), kResetVectorBytes, FALSE));
  if (vector == nullptr) {
    return;
  }
  UCHAR bytes[kResetVectorBytes];
  ScsiPortReadRegisterBufferUchar(vector, bytes, kResetVectorBytes);
  const bool low = bytes[kResetJumpSegment] == kPc98SegmentLow;
  const bool high = bytes[kResetJumpSegment + 1] == kPc98SegmentHigh;
  Pc98Machine = (kPc98EitherByte ? low || high : low && high) ? 1 : 0;
  ScsiPortFreeDeviceBase(extension, vector);
}

bool DeviceRegisterAnswers(const AdapterExtension& adapter) {
  const TaskFile taskFile = TaskFileOf(adapter);
  for (ULONG attempt = 0; attempt < kPresenceAttempts; ++attempt) {
    SelectDevice(adapter, 0);
    const UCHAR value = ScsiPortReadPortUchar(taskFile.DeviceHead());
    if (value == kSelectDevice0 || value == kPresenceBusy) {
      return true;
    }
    ScsiPortStallExecution(kPresenceRetryMicros);
  }
  return false;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
