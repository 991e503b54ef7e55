// Byte in and out instructions on fixed processor I/O ports that no range of the port driver
// covers: the PC Card socket controller's index and data ports (0x3E0 / 0x3E1), which the
// Windows 9x 16-bit build reaches directly. Global namespace, freestanding.
//
// The Windows 9x binaries execute the instructions themselves (platform/win32/
// w9x_processor_ports.cpp); on the bench the substitute port driver serves them on the machine's
// I/O space, and only while a driver entry runs.
#ifndef PELLIX_PLATFORM_PROCESSOR_PORTS_H_
#define PELLIX_PLATFORM_PROCESSOR_PORTS_H_

#include "platform/win_types.h"

// `in al, dx` with DX = Port.
extern "C" UCHAR PELLIX_STDCALL ReadProcessorPortByte(USHORT Port);
// `out dx, al` with DX = Port and AL = Value.
extern "C" VOID PELLIX_STDCALL WriteProcessorPortByte(USHORT Port, UCHAR Value);

#endif  // PELLIX_PLATFORM_PROCESSOR_PORTS_H_
