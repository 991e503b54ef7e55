// The window base comes from the device node's allocated configuration; the window itself is
// then looked for among the Socket Services adapters and their windows, by its enabled state and
// base, and given the speed code.
#include "pccard16/window_speed.h"

#if !PELLIX_HOST_NT
#include "pccard16/options.h"
#include "platform/w9x_port.h"
#include "platform/w9x_services.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

constexpr ULONG kSocketAdapters = 256;  // Socket Services adapter numbers 0 to 255

// The Socket Services entry point, or 0.
ULONG SocketServicesEntry() {
  ULONG argument = CS_SOCKET_SERVICES_ENTRY_ARGUMENT;
  VXD_REGS result = {};
  PCCARD_Card_Services(CS_GET_SOCKET_SERVICES_FUNCTION, 0, &argument, sizeof(USHORT), &result);
  return result.Carry() ? 0 : result.Esi;
}

bool SocketCall(ULONG entry, VXD_REGS& registers, UCHAR function, UCHAR adapter,
                PVOID buffer = nullptr) {
  registers.SetAh(function);
  registers.SetAl(adapter);
  registers.SetCarry(false);
  SocketServicesCall(entry, &registers, buffer);
  return !registers.Carry();
}

ULONG WindowBaseOf(const VXD_REGS& window) {
  return (window.Bl() & SS_WINDOW_BASE_32) != 0 ? window.Edi : ULONG{window.Di()} * SS_WINDOW_UNIT;
}

// Finds the enabled window at `base` and, unless the index says otherwise, sets its speed.
VOID SetWindowSpeed(ULONG entry, ULONG base, UCHAR speedIndex) {
  for (ULONG number = 0; number < kSocketAdapters; ++number) {
    const auto adapter = static_cast<UCHAR>(number);
    VXD_REGS registers = {};
    if (!SocketCall(entry, registers, SS_ADAPTER_INFORMATION, adapter)) {
      return;
    }
    SS_ADAPTER_CHARACTERISTICS characteristics = {};
    characteristics.BufferLength = SS_INQUIRE_ADAPTER_LENGTH;
    registers = {};
    if (!SocketCall(entry, registers, SS_INQUIRE_ADAPTER, adapter, &characteristics)) {
      return;
    }
    const UCHAR windows = registers.Bh();
    for (UCHAR window = 0; window < windows; ++window) {
      VXD_REGS found = {};
      found.SetBh(window);
      if (!SocketCall(entry, found, SS_GET_WINDOW, adapter)) {
        return;
      }
      if ((found.Dh() & SS_WINDOW_ENABLED) == 0 || WindowBaseOf(found) != base) {
        continue;
      }
      if (speedIndex != kWindowSpeedUnchanged) {
        found.SetBh(window);
        found.SetDl(kWindowSpeedCodes[speedIndex]);
        SocketCall(entry, found, SS_SET_WINDOW, adapter);  // its result is not needed
      }
      return;
    }
  }
}

}  // namespace

ULONG FindWindowBase(const AdapterExtension& adapter, UCHAR speedIndex) {
  const W9X_ADAPTER_RECORD* record = W9xAdapterRecordOf(&adapter);
  if (record->Signature != W9X_ADAPTER_RECORD_SIGNATURE) {
    return 0;
  }
  CMCONFIG config = {};
  if (_CONFIGMG_Get_Alloc_Log_Conf(&config, record->DevNode, 0) != CR_SUCCESS) {
    return 0;
  }
  // A configuration without memory windows has no first base.
  if (config.wNumMemWindows == 0) {
    return 0;
  }
  const ULONG base = config.dMemBase[0];
  const ULONG entry = SocketServicesEntry();
  if (entry != 0) {
    SetWindowSpeed(entry, base, speedIndex > kWindowSpeedMax ? kWindowSpeedUnchanged : speedIndex);
  }
  return base;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
#endif  // !PELLIX_HOST_NT
