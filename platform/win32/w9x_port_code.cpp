// The Windows 9x port driver's code details of platform/w9x_port.h for the Windows 9x binaries.
// The two byte register-buffer routines are reached through the image's import address table,
// where the loader has written their addresses in the port driver: the address of the imported
// name itself would be the image's own jump stub, not the port driver's code.
#include "platform/w9x_port.h"

extern "C" const UCHAR* const ReadRegisterBufferUcharImport __asm__(
    "__imp__ScsiPortReadRegisterBufferUchar@12");
extern "C" const UCHAR* const WriteRegisterBufferUcharImport __asm__(
    "__imp__ScsiPortWriteRegisterBufferUchar@12");

namespace {

const UCHAR* RoutineEntry(W9X_PORT_ROUTINE routine) {
  return routine == W9xReadRegisterBufferUchar ? ReadRegisterBufferUcharImport
                                               : WriteRegisterBufferUcharImport;
}

}  // namespace

extern "C" VOID PELLIX_STDCALL W9xReadPortRoutineCode(W9X_PORT_ROUTINE routine, ULONG offset,
                                                      PUCHAR bytes, ULONG count) {
  const UCHAR* code = RoutineEntry(routine) + offset;
  for (ULONG i = 0; i < count; ++i) {
    bytes[i] = code[i];
  }
}

extern "C" VOID PELLIX_STDCALL W9xCallPortRoutineAt(W9X_PORT_ROUTINE routine, ULONG offset,
                                                    PVOID registerRange, PVOID buffer,
                                                    ULONG units) {
  typedef VOID(PELLIX_STDCALL * Copy)(PVOID, PVOID, ULONG);
  const ULONG_PTR code = reinterpret_cast<ULONG_PTR>(RoutineEntry(routine)) + offset;
  reinterpret_cast<Copy>(code)(registerRange, buffer, units);
}
