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

namespace {

// The SCSI device map, the port keys the port driver writes into it and the key that names the
// adapter's initiator.
constexpr WCHAR kScsiDeviceMap[] = PELLIX_WIDE("\\Registry\\Machine\\Hardware\\DeviceMap\\Scsi");
constexpr WCHAR kPortKeyQueryFormat[] = PELLIX_WIDE("Scsi\\Scsi Port %d");  // below the map
constexpr WCHAR kPortKeyFormat[] = PELLIX_WIDE("Scsi Port %d");             // below Scsi
constexpr WCHAR kIoAddressValue[] = PELLIX_WIDE("IOAddress");
constexpr WCHAR kBusKey[] = PELLIX_WIDE("Scsi Bus 0");
constexpr WCHAR kInitiatorKey[] = PELLIX_WIDE("Initiator Id 255");
constexpr ULONG kScsiPortKeys = 32;  // "Scsi Port 0" to "Scsi Port 31"

// Keys made under the device map when a late step fails: their names are the whole report.
constexpr WCHAR kPortKeyFailure[] = PELLIX_WIDE("ZwCreateKey Fail 1");
constexpr WCHAR kBusKeyFailure[] = PELLIX_WIDE("ZwOpenKey Fail");
constexpr WCHAR kInitiatorKeyFailure[] = PELLIX_WIDE("ZwCreateKey Fail 3");

void MarkFailure(const WCHAR* marker) {
  WCHAR name[32];
  RtlStringCbPrintfW(name, sizeof name, PELLIX_WIDE("%ws"), marker);
  RtlCreateRegistryKey(RTL_REGISTRY_DEVICEMAP, name);
}

// "IOAddress" of port key `port`, read straight into a 32-bit variable (0 when the key has no
// such value); false when the key cannot be read.
bool QueryPortAddress(ULONG port, ULONG* address) {
  WCHAR path[32];
  RtlStringCbPrintfW(path, sizeof path, kPortKeyQueryFormat, static_cast<int>(port));
  WCHAR valueName[sizeof kIoAddressValue / sizeof(WCHAR)];
  RtlStringCbPrintfW(valueName, sizeof valueName, PELLIX_WIDE("%ws"), kIoAddressValue);
  ULONG noAddress = 0;
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
  table[0].Name = valueName;
  table[0].EntryContext = address;
  table[0].DefaultType = REG_DWORD;
  table[0].DefaultData = &noAddress;
  table[0].DefaultLength = sizeof noAddress;
  *address = 0;
  return NT_SUCCESS(RtlQueryRegistryValues(RTL_REGISTRY_DEVICEMAP, path, table, nullptr, nullptr));
}

// Creates or opens the volatile key `name` below `root` (null: `name` is a full path).
bool CreateVolatileKey(HANDLE* key, HANDLE root, UNICODE_STRING* name, ACCESS_MASK access,
                       ULONG extraAttributes = 0) {
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, name, OBJ_CASE_INSENSITIVE | extraAttributes, root,
                             nullptr);
  ULONG disposition = 0;
  return NT_SUCCESS(
      ZwCreateKey(key, access, &attributes, 0, nullptr, REG_OPTION_VOLATILE, &disposition));
}

}  // namespace

BOOLEAN WriteDeviceMapEntry(ULONG ioAddress) {
  if (PnpInterfaceCreated != 0) {
    return TRUE;  // the first start after the PnpInterface key was made keeps no entry
  }
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, kScsiDeviceMap);
  HANDLE scsi = nullptr;
  if (!CreateVolatileKey(&scsi, nullptr, &name, KEY_ENUMERATE_SUB_KEYS)) {
    return FALSE;
  }

  ULONG port = 0;
  for (; port < kScsiPortKeys; ++port) {
    ULONG address = 0;
    if (QueryPortAddress(port, &address) && address == ioAddress) {
      break;
    }
  }
  if (port == kScsiPortKeys) {
    ZwClose(scsi);
    return FALSE;  // the port driver has not named this adapter's port (yet)
  }

  WCHAR portName[32];
  RtlStringCbPrintfW(portName, sizeof portName, kPortKeyFormat, static_cast<int>(port));
  RtlInitUnicodeString(&name, portName);
  HANDLE portKey = nullptr;
  const bool portOpened = CreateVolatileKey(&portKey, scsi, &name, KEY_ENUMERATE_SUB_KEYS);
  ZwClose(scsi);
  if (!portOpened) {
    MarkFailure(kPortKeyFailure);
    return FALSE;
  }

  RtlInitUnicodeString(&name, kBusKey);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, portKey, nullptr);
  HANDLE bus = nullptr;
  const bool busOpened = NT_SUCCESS(ZwOpenKey(&bus, KEY_ENUMERATE_SUB_KEYS, &attributes));
  ZwClose(portKey);
  if (!busOpened) {
    MarkFailure(kBusKeyFailure);
    return FALSE;
  }

  RtlInitUnicodeString(&name, kInitiatorKey);
  HANDLE initiator = nullptr;
  const bool created =
      CreateVolatileKey(&initiator, bus, &name, KEY_CREATE_SUB_KEY, OBJ_KERNEL_HANDLE);
  ZwClose(bus);
  if (!created) {
    MarkFailure(kInitiatorKeyFailure);
    return FALSE;
  }
  ZwClose(initiator);
  return TRUE;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
