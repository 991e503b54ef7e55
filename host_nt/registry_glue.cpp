// Plug and Play interface registration and the SCSI device-map entry of the Windows NT builds.
#include "host_nt/registry_glue.h"

#include "core/records.h"
#include "platform/nt_kernel.h"
#include "platform/port_driver.h"
#include "platform/registry_types.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

// The service's Parameters key, in control set 001 itself (not the current control set).
constexpr WCHAR kCardBusParameters[] =
    PELLIX_WIDE("\\Registry\\Machine\\System\\ControlSet001\\Services\\pellix32\\Parameters");
constexpr WCHAR kPc16Parameters[] =
    PELLIX_WIDE("\\Registry\\Machine\\System\\ControlSet001\\Services\\pellix16\\Parameters");
constexpr WCHAR kPnpInterfaceSubkey[] = PELLIX_WIDE("\\PnpInterface");
constexpr ULONG kKeyNameBytes = 256;  // room for the Parameters path and the subkey name

// The value written for the interface type: name and data.
constexpr WCHAR kPciValueName[] = PELLIX_WIDE("5");
constexpr ULONG kPciValueData = 1;
constexpr WCHAR kOtherValueName[] = PELLIX_WIDE("1");
constexpr ULONG kOtherValueData = 0x11;

// Opens the key of `attributes` with all access, or creates it (non-volatile, no class).
bool OpenOrCreateKey(HANDLE* key, POBJECT_ATTRIBUTES attributes) {
  if (NT_SUCCESS(ZwOpenKey(key, KEY_ALL_ACCESS, attributes))) {
    return true;
  }
  ULONG disposition = 0;
  return NT_SUCCESS(ZwCreateKey(key, KEY_ALL_ACCESS, attributes, 0, nullptr,
                                REG_OPTION_NON_VOLATILE, &disposition));
}

}  // namespace

UCHAR PnpInterfaceCreated = 0;

VOID RegisterPnpInterface(ULONG InterfaceType) {
  WCHAR nameBuffer[kKeyNameBytes / sizeof(WCHAR)];
  UNICODE_STRING name;
  name.Buffer = nameBuffer;
  name.Length = 0;
  name.MaximumLength = sizeof nameBuffer;
  RtlAppendUnicodeToString(&name, kCardBus ? kCardBusParameters : kPc16Parameters);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  HANDLE key = nullptr;
  if (!OpenOrCreateKey(&key, &attributes)) {
    return;
  }
  ZwClose(key);

  RtlAppendUnicodeToString(&name, kPnpInterfaceSubkey);
  if (NT_SUCCESS(ZwOpenKey(&key, KEY_ALL_ACCESS, &attributes))) {
    ZwClose(key);  // registered at an earlier start: nothing is written
    return;
  }
  PnpInterfaceCreated = 1;
  ULONG disposition = 0;
  if (!NT_SUCCESS(ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr,
                              REG_OPTION_NON_VOLATILE, &disposition))) {
    return;
  }
  UNICODE_STRING valueName;
  ULONG data = 0;
  if (InterfaceType == PCIBus) {
    RtlInitUnicodeString(&valueName, kPciValueName);
    data = kPciValueData;
  } else {
    RtlInitUnicodeString(&valueName, kOtherValueName);
    data = kOtherValueData;
  }
  ZwSetValueKey(key, &valueName, 0, REG_DWORD, &data, sizeof data);
  ZwClose(key);
}

DeviceMapRequest LastDeviceMapRequest = {0, 0};

BOOLEAN WriteDeviceMapEntry(ULONG ioAddress) {
  // Notes the request; no device-map key is written.
  ++LastDeviceMapRequest.Calls;
  LastDeviceMapRequest.IoAddress = ioAddress;
  return TRUE;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
