// A window copy moves at most 2048 words (the 4096 bytes of the window) as 32-bit units, always
// from or to the start of the window; a longer block takes several copies. The Windows NT port
// driver copies with its 32-bit register-buffer routines; the Windows 9x port driver exports only
// the byte forms, whose code holds 32-bit copy loops that HwFindAdapter has checked are there.
#include "pccard16/memory_window.h"

#include "core/taskfile.h"
#include "pccard16/card_control.h"
#include "pccard16/options.h"
#include "platform/w9x_port.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

// Copies between the window's start and `buffer`, `words` at a time at most.
VOID CopyThroughWindow(const AdapterExtension& adapter, ULONG words, bool dataIn) {
  const PUCHAR card = CardControlOf(adapter);
  ScsiPortWritePortUchar(card, kCardControlWindowData);
  PUCHAR buffer = adapter.DataPointer;
  while (words != 0) {
    const ULONG copy = words < kWindowCopyWords ? words : kWindowCopyWords;
    const ULONG units = copy / 2;
    if constexpr (kHostNt) {
      auto* window = reinterpret_cast<PULONG>(adapter.WindowBase);
      auto* dwords = reinterpret_cast<PULONG>(buffer);
      dataIn ? ScsiPortReadRegisterBufferUlong(window, dwords, units)
             : ScsiPortWriteRegisterBufferUlong(window, dwords, units);
    } else {
      dataIn ? W9xCallPortRoutineAt(W9xReadRegisterBufferUchar, W9X_READ_COPY_OFFSET,
                                    adapter.WindowBase, buffer, units)
             : W9xCallPortRoutineAt(W9xWriteRegisterBufferUchar, W9X_WRITE_COPY_OFFSET,
                                    adapter.WindowBase, buffer, units);
    }
    buffer += 2 * copy;
    words -= copy;
  }
  ScsiPortWritePortUchar(card, kCardControlIdle);
}

}  // namespace

void DataPortRead(const AdapterExtension& adapter, ULONG words) {
  const bool even = words % 2 == 0;
  const bool window = adapter.AccessMode == kAccessWindow && adapter.WindowReadEnable != 0;
  if (window && words % kWindowReadMultiple == 0) {
    CopyThroughWindow(adapter, words, true);
  } else if ((window || adapter.AccessMode == kAccessPorts) && even) {
    ReadDataDwords(adapter, reinterpret_cast<PULONG>(adapter.DataPointer), words / 2);
  } else {
    ReadDataWords(adapter, reinterpret_cast<PUSHORT>(adapter.DataPointer), words);
  }
}

void DataPortWrite(const AdapterExtension& adapter, ULONG words) {
  const bool even = words % 2 == 0;
  if (adapter.AccessMode == kAccessWindow && adapter.WindowWriteEnable != 0 && even) {
    CopyThroughWindow(adapter, words, false);
  } else if (adapter.AccessMode == kAccessPorts && even) {
    WriteDataDwords(adapter, reinterpret_cast<PULONG>(adapter.DataPointer), words / 2);
  } else {
    WriteDataWords(adapter, reinterpret_cast<PUSHORT>(adapter.DataPointer), words);
  }
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
