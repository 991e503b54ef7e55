// Plug and Play interface registration and the SCSI device-map entry of the Windows NT builds.
#include "host_nt/registry_glue.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

PnpInterfaceRequest LastPnpInterfaceRequest = {FALSE, 0};

VOID RegisterPnpInterface(ULONG InterfaceType) {
  // Notes the request; no registry key or value is written.
  LastPnpInterfaceRequest.Called = TRUE;
  LastPnpInterfaceRequest.InterfaceType = InterfaceType;
}

DeviceMapRequest LastDeviceMapRequest = {0, 0};

BOOLEAN WriteDeviceMapEntry(ULONG ioAddress) {
  // Notes the request; no device-map key is written.
  ++LastDeviceMapRequest.Calls;
  LastDeviceMapRequest.IoAddress = ioAddress;
  return TRUE;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
