// HwAdapterControl, the Plug and Play adapter-control entry of the Windows NT builds, registered
// by DriverEntry where the system has Plug and Play stop and restart. Windows NT builds only;
// empty in the others.
#if defined(PELLIX_HOST_NT_ADAPTER_CONTROL_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_HOST_NT_ADAPTER_CONTROL_H_
#undef PELLIX_HOST_NT_ADAPTER_CONTROL_H_
#else
#define PELLIX_HOST_NT_ADAPTER_CONTROL_H_
#endif

#include "core/build.h"
#include "platform/port_driver.h"

#if PELLIX_HOST_NT
namespace pellix::PELLIX_BUILD_NAMESPACE {

SCSI_ADAPTER_CONTROL_STATUS PELLIX_STDCALL HwAdapterControl(PVOID DeviceExtension,
                                                            SCSI_ADAPTER_CONTROL_TYPE ControlType,
                                                            PVOID Parameters);

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
#endif  // PELLIX_HOST_NT

#endif  // toggled guard
