// The host seam of the Windows NT builds: the registration steps of DriverEntry, the SCSI device
// map written from the first requests, and the adapter marked running by HwInitialize.
#include "core/host.h"

#include "host_nt/adapter_control.h"
#include "host_nt/registry_glue.h"
#include "platform/nt_kernel.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

// Windows 2000: the first major version with Plug and Play adapter control and the device-map
// work of the 16-bit build.
inline constexpr ULONG kWindows2000Major = 5;

bool RunningWindows2000OrLater() {
  ULONG major = 0;
  ULONG minor = 0;
  PsGetVersion(&major, &minor, nullptr, nullptr);
  return major >= kWindows2000Major;
}

}  // namespace

void PrepareHostRegistration(HW_INITIALIZATION_DATA& init) {
  PnpInterfaceCreated = 0;  // a load of the driver starts with the flag clear
  // The CardBus build always registers adapter control, without a version test; the 16-bit
  // build only where the system has Plug and Play stop and restart.
  const bool adapterControl = kCardBus || RunningWindows2000OrLater();
  if (adapterControl) {
    init.HwInitializationDataSize = HW_INITIALIZATION_DATA_SIZE_ADAPTER_CONTROL;
    init.HwAdapterControl = HwAdapterControl;
  }
  // The registration's result is not needed: the port driver is called either way.
  if constexpr (kCardBus) {
    RegisterPnpInterface(PCIBus);
  } else if (adapterControl) {
    RegisterPnpInterface(Isa);
  }
}

namespace {

// The system's worker thread, at passive level: the device-map entry of the adapter.
VOID PELLIX_STDCALL WriteDeviceMapWork(PVOID context) {
  AdapterExtension& adapter = *static_cast<AdapterExtension*>(context);
  adapter.DeviceMapWritten =
      WriteDeviceMapEntry(static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(adapter.RegisterBase)));
  adapter.DeviceMapWorkQueued = 0;  // a FALSE answer: the next request queues it again
}

}  // namespace

void NoteRequestStarted(AdapterExtension& adapter) {
  if (adapter.DeviceMapWritten != 0 || adapter.DeviceMapWorkQueued != 0) {
    return;
  }
  if constexpr (kPc16) {
    if (!RunningWindows2000OrLater()) {
      adapter.DeviceMapWritten = 1;  // Windows NT 4.0 keeps no such entry
      return;
    }
  }
  if (PnpInterfaceCreated != 0) {
    adapter.DeviceMapWritten = 1;  // first start after the PnpInterface key was made: no entry
    return;
  }
  // The registry may be reached at passive level only; a request runs at a raised level with
  // the port driver's lock held.
  adapter.DeviceMapWorkQueued = 1;
  ExInitializeWorkItem(&adapter.DeviceMapWork, WriteDeviceMapWork, &adapter);
  ExQueueWorkItem(&adapter.DeviceMapWork, DelayedWorkQueue);
}

void FinishHostInitialize(AdapterExtension& adapter) {
  adapter.AdapterStopped = 0;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
