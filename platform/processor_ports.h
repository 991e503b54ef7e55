// Byte in and out instructions on fixed processor I/O ports that no range of the port driver
// covers: the PC Card socket controller's index and data ports (0x3E0 / 0x3E1), which the
// Windows 9x 16-bit build reaches directly. Global namespace, freestanding.
//
// A real 32-bit Windows build (PELLIX_W9X_PORT_CODE, as for the port driver's code details)
// executes the instructions themselves; here they are served by the substitute port driver on
// the machine's I/O space, and only while a driver entry runs.
#ifndef PELLIX_PLATFORM_PROCESSOR_PORTS_H_
#define PELLIX_PLATFORM_PROCESSOR_PORTS_H_

#include "platform/win_types.h"

#if defined(_WIN32) && !defined(_WIN64) && defined(PELLIX_W9X_PORT_CODE)
inline UCHAR ReadProcessorPortByte(USHORT Port) {
  UCHAR value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(value) : "Nd"(Port));
  return value;
}
inline VOID WriteProcessorPortByte(USHORT Port, UCHAR Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port));
}
#else
// `in al, dx` with DX = Port.
UCHAR PELLIX_STDCALL ReadProcessorPortByte(USHORT Port);
// `out dx, al` with DX = Port and AL = Value.
VOID PELLIX_STDCALL WriteProcessorPortByte(USHORT Port, UCHAR Value);
#endif

#endif  // PELLIX_PLATFORM_PROCESSOR_PORTS_H_
