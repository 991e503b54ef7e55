// The host seam: what the operating-system side adds to the miniport frame. Defined once by
// host_nt/ for the Windows NT builds and once by host_w9x/ for the Windows 9x builds; a build
// compiles exactly one of the two, so a call is a plain call resolved when the build is linked.
#if defined(PELLIX_CORE_HOST_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_CORE_HOST_H_
#undef PELLIX_CORE_HOST_H_
#else
#define PELLIX_CORE_HOST_H_
#endif

#include "core/build.h"
#include "core/records.h"
#include "platform/port_driver.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

// DriverEntry's last step before ScsiPortInitialize, on the filled registration record.
// Windows NT: where the system has Plug and Play adapter control (always in the CardBus build,
// from Windows 2000 on in the 16-bit build), the record takes its larger size and
// HwAdapterControl; then the Plug and Play interface is registered (CardBus: always, as PCIBus;
// 16-bit: with adapter control, as Isa). Windows 9x: nothing.
void PrepareHostRegistration(HW_INITIALIZATION_DATA& init);

// HwStartIo, for a request that goes to a device. Windows NT: the adapter's entry in the SCSI
// device map, until it is written. Windows 9x: nothing.
void NoteRequestStarted(AdapterExtension& adapter);

// Last step of HwInitialize. Windows NT: the adapter counts as running again (AdapterStopped 0).
// Windows 9x: the CardBus build records its status values.
void FinishHostInitialize(AdapterExtension& adapter);

}  // namespace pellix::PELLIX_BUILD_NAMESPACE

#endif  // toggled guard
