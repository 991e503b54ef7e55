// Plug and Play interface registration of the Windows NT builds.
#include "host_nt/registry_glue.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

PnpInterfaceRequest LastPnpInterfaceRequest = {FALSE, 0};

VOID RegisterPnpInterface(ULONG InterfaceType) {
  // Notes the request only; the registry key and value are written by the full registration.
  LastPnpInterfaceRequest.Called = TRUE;
  LastPnpInterfaceRequest.InterfaceType = InterfaceType;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
