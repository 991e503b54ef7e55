// HwAdapterControl of the Windows NT builds: Plug and Play stop and restart of the adapter. The
// port driver calls it only while no other entry of the adapter runs.
#include "host_nt/adapter_control.h"

#include "core/bus.h"
#include "core/entry_points.h"
#include "core/records.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

// Which control types the driver supports, by type number.
constexpr BOOLEAN kSupported[ScsiAdapterControlMax] = {
    TRUE,   // ScsiQuerySupportedControlTypes
    TRUE,   // ScsiStopAdapter
    TRUE,   // ScsiRestartAdapter
    FALSE,  // ScsiSetBootConfig
    FALSE,  // ScsiSetRunningConfig
};

constexpr UCHAR kAdapterStopped = 0xFF;

}  // namespace

SCSI_ADAPTER_CONTROL_STATUS PELLIX_STDCALL HwAdapterControl(PVOID DeviceExtension,
                                                            SCSI_ADAPTER_CONTROL_TYPE ControlType,
                                                            PVOID Parameters) {
  auto* adapter = static_cast<AdapterExtension*>(DeviceExtension);
  switch (ControlType) {
    case ScsiQuerySupportedControlTypes: {
      auto* list = static_cast<PSCSI_SUPPORTED_CONTROL_TYPE_LIST>(Parameters);
      if (list == nullptr) {
        return ScsiAdapterControlUnsuccessful;
      }
      // The caller's list has room for MaxControlType entries; those past ours stay as they are.
      const ULONG count = list->MaxControlType < static_cast<ULONG>(ScsiAdapterControlMax)
                              ? list->MaxControlType
                              : static_cast<ULONG>(ScsiAdapterControlMax);
      for (ULONG type = 0; type < count; ++type) {
        list->SupportedTypeList[type] = kSupported[type];
      }
      return ScsiAdapterControlSuccess;
    }
    case ScsiStopAdapter:
      if (adapter == nullptr) {
        return ScsiAdapterControlUnsuccessful;
      }
      // Requests still with the driver are neither completed nor failed here.
      HwAdapterState(adapter, nullptr, FALSE);
      adapter->AdapterStopped = kAdapterStopped;
      return ScsiAdapterControlSuccess;
    case ScsiRestartAdapter:
      if (adapter == nullptr) {
        return ScsiAdapterControlUnsuccessful;
      }
      HwAdapterState(adapter, nullptr, FALSE);
      RestartAdapter(*adapter);  // also without a device: requests then find no target
      return ScsiAdapterControlSuccess;
    default:
      return ScsiAdapterControlUnsuccessful;
  }
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
