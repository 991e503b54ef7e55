// The bridge identifiers are the first 17 characters of a Plug and Play hardware name
// ("VEN_vvvv&DEV_dddd"). The Windows 9x build knows only the first one.
#include "cardbus/bridge.h"

#include "platform/nt_kernel.h"
#include "platform/w9x_port.h"
#include "platform/w9x_services.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

constexpr ULONG kBridgeIdChars = 17;
constexpr CHAR kBridgeIds[2][kBridgeIdChars + 1] = {"VEN_1180&DEV_0478", "VEN_1217&DEV_6872"};

// ---- Windows NT build: the Plug and Play names of the enumerated PCI devices -------------------

// The PCI devices the system has ever enumerated, one subkey each.
constexpr WCHAR kEnumPciKey[] =
    PELLIX_WIDE("\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\PCI");
constexpr ULONG kBridgeIdCount = 2;
constexpr ULONG kFullInformationBytes = 48;
constexpr ULONG kBasicInformationBytes = 256;

union FullInformation {
  KEY_FULL_INFORMATION info;
  UCHAR bytes[kFullInformationBytes];
};
union BasicInformation {
  KEY_BASIC_INFORMATION info;
  UCHAR bytes[kBasicInformationBytes];
};
static_assert(sizeof(FullInformation) == kFullInformationBytes);
static_assert(sizeof(BasicInformation) == kBasicInformationBytes);

// The fixed part of a key information record is filled also when its name or class was cut.
bool InformationFilled(NTSTATUS status) {
  return NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW;
}

// True when a subkey of the PCI enumeration starts with a known bridge identifier.
[[maybe_unused]] bool KnownBridgeAmongPciDevices() {
  WCHAR wide[kBridgeIdCount][kBridgeIdChars + 1];
  for (ULONG i = 0; i < kBridgeIdCount; ++i) {
    ANSI_STRING ansi;
    RtlInitString(&ansi, kBridgeIds[i]);
    UNICODE_STRING id = {0, sizeof wide[i], wide[i]};
    if (!NT_SUCCESS(RtlAnsiStringToUnicodeString(&id, &ansi, FALSE))) {
      return false;
    }
  }

  UNICODE_STRING keyName;
  RtlInitUnicodeString(&keyName, kEnumPciKey);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &keyName, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  HANDLE key = nullptr;
  if (!NT_SUCCESS(ZwOpenKey(&key, KEY_ALL_ACCESS, &attributes))) {
    return false;
  }

  FullInformation full = {};
  ULONG length = 0;
  ULONG subKeys = 0;
  if (InformationFilled(ZwQueryKey(key, KeyFullInformation, &full, sizeof full, &length))) {
    subKeys = full.info.SubKeys;
  }

  bool known = false;
  for (ULONG index = 0; index < subKeys && !known; ++index) {
    BasicInformation basic = {};
    NTSTATUS status =
        ZwEnumerateKey(key, index, KeyBasicInformation, &basic, sizeof basic, &length);
    if (status == STATUS_NO_MORE_ENTRIES) {
      break;
    }
    if (!InformationFilled(status)) {
      continue;
    }
    // The cleared buffer ends a name shorter than an identifier with zeros.
    for (ULONG i = 0; i < kBridgeIdCount && !known; ++i) {
      known = _wcsnicmp(basic.info.Name, wide[i], kBridgeIdChars) == 0;
    }
  }
  ZwClose(key);
  return known;
}

// ---- Windows 9x build: the hardware key of the adapter's parent device node ------------------

constexpr ULONG kDevNodeKeyBytes = 128;
constexpr ULONG kVendorSearchSpan = 64;  // "VEN_" is looked for in these first positions
constexpr CHAR kVendorPrefix[] = "VEN_";
constexpr ULONG kVendorPrefixChars = sizeof kVendorPrefix - 1;

bool SameBytes(const CHAR* a, const CHAR* b, ULONG count) {
  for (ULONG i = 0; i < count; ++i) {
    if (a[i] != b[i]) {
      return false;
    }
  }
  return true;
}

// True when the hardware key of the adapter's parent device node names the first known bridge.
[[maybe_unused]] bool KnownBridgeAboveAdapter(const AdapterExtension& adapter) {
  const W9X_ADAPTER_RECORD* record = W9xAdapterRecordOf(&adapter);
  if (record->Signature != W9X_ADAPTER_RECORD_SIGNATURE) {
    return false;
  }
  DEVNODE bridge = 0;
  if (_CONFIGMG_Get_Parent(&bridge, record->DevNode, 0) != CR_SUCCESS) {
    return false;
  }
  CHAR name[kDevNodeKeyBytes] = {};
  if (_CONFIGMG_Get_DevNode_Key(bridge, nullptr, name, sizeof name, CM_REGISTRY_HARDWARE) !=
      CR_SUCCESS) {
    return false;
  }
  ULONG at = kVendorSearchSpan;
  for (ULONG i = 0; i < kVendorSearchSpan; ++i) {
    if (SameBytes(name + i, kVendorPrefix, kVendorPrefixChars)) {
      at = i;
      break;
    }
  }
  // Compared with case: the configuration manager writes the identifiers in capitals.
  return SameBytes(name + at, kBridgeIds[0], kBridgeIdChars);
}

}  // namespace

bool IsKnownCardBusBridge(const AdapterExtension& adapter) {
  if constexpr (kHostNt) {
    return KnownBridgeAmongPciDevices();
  } else {
    return KnownBridgeAboveAdapter(adapter);
  }
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
