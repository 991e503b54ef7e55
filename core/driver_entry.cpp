// DriverEntry: describes the miniport to the port driver in one HW_INITIALIZATION_DATA record
// and hands it to ScsiPortInitialize. The builds differ only in the record's values and in what
// runs before the port driver is called (the NT builds' Plug and Play registration, and the
// operating-system version test of the Windows NT 16-bit build).
#include "core/entry_points.h"
#include "core/host.h"
#include "core/records.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

inline constexpr ULONG kAccessRangeCount = 4;

// The card's PCI identifiers as hexadecimal text, for the port driver to match the function.
inline constexpr CHAR kVendorIdText[4] = {'1', '1', '4', '5'};
inline constexpr CHAR kDeviceIdText[4] = {'8', '0', '0', '8'};

}  // namespace

ULONG PELLIX_STDCALL DriverEntry(PVOID DriverObject, PVOID Argument2) {
  HW_INITIALIZATION_DATA init = {};  // zero over the whole record, whichever size is chosen
  init.HwInitializationDataSize = HW_INITIALIZATION_DATA_SIZE_BASE;  // the host may enlarge it

  if constexpr (kCardBus) {
    init.AdapterInterfaceType = PCIBus;
  } else if constexpr (kHostNt) {
    init.AdapterInterfaceType = Isa;
  } else {
    init.AdapterInterfaceType = PCMCIABus;
  }
  init.HwInitialize = HwInitialize;
  init.HwStartIo = HwStartIo;
  init.HwInterrupt = HwInterrupt;
  init.HwFindAdapter = HwFindAdapter;
  init.HwResetBus = HwResetBus;
  init.HwDmaStarted = nullptr;
  init.HwAdapterState = HwAdapterState;
  init.DeviceExtensionSize = sizeof(AdapterExtension);
  init.SpecificLuExtensionSize = kLunExtensionSize;
  init.SrbExtensionSize = kSrbExtensionSize;
  init.NumberOfAccessRanges = kAccessRangeCount;
  init.MapBuffers = (kCardBus && kHostNt) ? FALSE : TRUE;
  init.NeedPhysicalAddresses = kCardBus ? TRUE : FALSE;

  // The buffers live on the stack for the duration of ScsiPortInitialize; no terminators.
  CHAR vendorId[sizeof kVendorIdText];
  CHAR deviceId[sizeof kDeviceIdText];
  if constexpr (kCardBus && kHostNt) {
    for (ULONG i = 0; i < sizeof kVendorIdText; ++i) {
      vendorId[i] = kVendorIdText[i];
      deviceId[i] = kDeviceIdText[i];
    }
    init.VendorIdLength = sizeof vendorId;
    init.VendorId = vendorId;
    init.DeviceIdLength = sizeof deviceId;
    init.DeviceId = deviceId;
  }

  PrepareHostRegistration(init);

  return ScsiPortInitialize(DriverObject, Argument2, &init, nullptr);
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
