// The image entry of the Windows binaries. The loader calls the C routine DriverEntry (stdcall,
// two arguments: DriverEntry@8), which hands both arguments to the build's own DriverEntry.
#include "core/entry_points.h"

extern "C" ULONG PELLIX_STDCALL DriverEntry(PVOID DriverObject, PVOID Argument2) {
  return pellix::PELLIX_BUILD_NAMESPACE::DriverEntry(DriverObject, Argument2);
}
