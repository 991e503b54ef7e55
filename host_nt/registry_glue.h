// The Windows NT builds' own registry entries: the Plug and Play interface registration made
// before the port driver is called. Included by every build (the toggled guard needs it), declares
// nothing outside the Windows NT builds.
#if defined(PELLIX_HOST_NT_REGISTRY_GLUE_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_HOST_NT_REGISTRY_GLUE_H_
#undef PELLIX_HOST_NT_REGISTRY_GLUE_H_
#else
#define PELLIX_HOST_NT_REGISTRY_GLUE_H_
#endif

#include "core/build.h"
#include "platform/win_types.h"

#if PELLIX_HOST_NT
namespace pellix::PELLIX_BUILD_NAMESPACE {

// Registers the bus interface on which the miniport accepts Plug and Play start.
VOID RegisterPnpInterface(ULONG InterfaceType);

// What RegisterPnpInterface was last asked for during this load of the driver.
struct PnpInterfaceRequest {
  BOOLEAN Called;
  ULONG InterfaceType;
};
extern PnpInterfaceRequest LastPnpInterfaceRequest;

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
#endif  // PELLIX_HOST_NT

#endif  // toggled guard
