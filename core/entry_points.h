// The driver's entry points: DriverEntry, called by the operating system, and the routines it
// registers with the port driver in HW_INITIALIZATION_DATA (the Windows NT builds' HwAdapterControl
// is host_nt/adapter_control.h). Each takes the AdapterExtension as
// the port driver's untyped device extension.
#if defined(PELLIX_CORE_ENTRY_POINTS_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_CORE_ENTRY_POINTS_H_
#undef PELLIX_CORE_ENTRY_POINTS_H_
#else
#define PELLIX_CORE_ENTRY_POINTS_H_
#endif

#include "core/build.h"
#include "platform/port_driver.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

// Registers the miniport with the port driver; returns ScsiPortInitialize's status unchanged.
ULONG PELLIX_STDCALL DriverEntry(PVOID DriverObject, PVOID Argument2);

BOOLEAN PELLIX_STDCALL HwInitialize(PVOID DeviceExtension);
BOOLEAN PELLIX_STDCALL HwStartIo(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb);
BOOLEAN PELLIX_STDCALL HwInterrupt(PVOID DeviceExtension);
ULONG PELLIX_STDCALL HwFindAdapter(PVOID DeviceExtension, PVOID HwContext, PVOID BusInformation,
                                   PCHAR ArgumentString, PPORT_CONFIGURATION_INFORMATION ConfigInfo,
                                   PBOOLEAN Again);
BOOLEAN PELLIX_STDCALL HwResetBus(PVOID DeviceExtension, ULONG PathId);
BOOLEAN PELLIX_STDCALL HwAdapterState(PVOID DeviceExtension, PVOID Context, BOOLEAN SaveState);

}  // namespace pellix::PELLIX_BUILD_NAMESPACE

#endif  // toggled guard
