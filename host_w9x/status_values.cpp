// The Windows 9x CardBus build's status values: how device 0 is driven, as three REG_BINARY
// values under the adapter's software key, found through the configuration manager's device
// node that the port driver's adapter record names.
#include "host_w9x/status_values.h"

#include "platform/registry_types.h"
#include "platform/w9x_port.h"
#include "platform/w9x_services.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
#if PELLIX_BUS_CARDBUS
namespace {

// The software keys of the adapter class, and the driver key name the buffer starts with.
constexpr CHAR kClassPrefix[] = "system\\CurrentControlSet\\Services\\Class\\";
constexpr ULONG kClassPrefixChars = sizeof kClassPrefix - 1;
constexpr CHAR kDefaultDriverKey[] = "ScsiAdapter\\0000";
constexpr ULONG kDriverKeyBytes = 56;  // room for the device node's "Driver" value

// "StatXferMode": a letter and a bus width in bits for each transfer method.
struct XferMode {
  UCHAR Letter;
  UCHAR Bits;
};
XferMode XferModeOf(UCHAR method) {
  switch (method) {
    case kMethodPio32:
      return {'I', 0x20};
    case kMethodPio16:
      return {'I', 0x10};
    case kMethodBusMasterDma:
      return {'D', 0x20};
    case kMethodEnginePio:
      return {'B', 0x20};
    default:
      return {'?', 0x00};
  }
}

}  // namespace
#endif  // PELLIX_BUS_CARDBUS

void WriteStatusValues(AdapterExtension& adapter) {
#if PELLIX_BUS_CARDBUS
  adapter.AdapterDevNode = 0;
  const W9X_ADAPTER_RECORD* record = W9xAdapterRecordOf(&adapter);
  if (record->Signature == W9X_ADAPTER_RECORD_SIGNATURE) {
    adapter.AdapterDevNode = record->DevNode;
  }
  if (adapter.AdapterDevNode == 0) {
    return;
  }

  // The prefix, then the driver key name read over the default one; one byte more than the
  // value may fill keeps the path terminated whatever the value holds.
  CHAR path[kClassPrefixChars + kDriverKeyBytes + 1] = {};
  for (ULONG i = 0; i < kClassPrefixChars; ++i) {
    path[i] = kClassPrefix[i];
  }
  for (ULONG i = 0; i < sizeof kDefaultDriverKey; ++i) {
    path[kClassPrefixChars + i] = kDefaultDriverKey[i];
  }
  ULONG length = kDriverKeyBytes;
  if (_CONFIGMG_Read_Registry_Value(adapter.AdapterDevNode, nullptr, "Driver", REG_SZ,
                                    path + kClassPrefixChars, &length,
                                    CM_REGISTRY_HARDWARE) != CR_SUCCESS) {
    return;
  }
  HKEY key = 0;
  if (_RegOpenKey(HKEY_LOCAL_MACHINE, path, &key) != ERROR_SUCCESS) {
    return;
  }
  const XferMode mode = XferModeOf(adapter.TransferMethod[0]);
  const BYTE xfer[2] = {mode.Letter, mode.Bits};
  const BYTE deviceMode = adapter.ModeOverride[0];
  const BYTE dmaMode = adapter.UseMultiwordDma[0];
  // A failed write does not keep the next one from being tried.
  _RegSetValueEx(key, "StatXferMode", 0, REG_BINARY, xfer, sizeof xfer);
  _RegSetValueEx(key, "StatDeviceMode", 0, REG_BINARY, &deviceMode, sizeof deviceMode);
  _RegSetValueEx(key, "StatDmaMode", 0, REG_BINARY, &dmaMode, sizeof dmaMode);
  _RegCloseKey(key);
#else
  (void)adapter;  // the 16-bit build records none
#endif
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
