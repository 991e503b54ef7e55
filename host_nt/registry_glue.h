// The Windows NT builds' own registry entries: the Plug and Play interface registration made
// before the port driver is called, and the adapter's entry in the SCSI device map. Included by
// every build (the toggled guard needs it), declares nothing outside the Windows NT builds.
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

// Registers the bus interface on which the miniport accepts Plug and Play start: the key
// PnpInterface under the service's Parameters key, created with one REG_DWORD value ("5" = 1 for
// PCIBus, "1" = 0x11 for any other type) when it does not exist yet; an existing key is left as
// it is. Registry failures end it silently.
VOID RegisterPnpInterface(ULONG InterfaceType);

// 1 once RegisterPnpInterface has created the PnpInterface key during this start of the driver.
extern UCHAR PnpInterfaceCreated;

// Writes the adapter's entry into the SCSI device map of the registry: the volatile key
// "Initiator Id 255" under "Scsi Bus 0" of the port key whose "IOAddress" is `ioAddress` (the
// adapter's RegisterBase). TRUE once the entry is written, or at once while PnpInterfaceCreated
// is 1; FALSE when the next request is to try again. Registry services: passive level only.
BOOLEAN WriteDeviceMapEntry(ULONG ioAddress);

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
#endif  // PELLIX_HOST_NT

#endif  // toggled guard
