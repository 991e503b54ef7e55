// The processor port instructions of platform/processor_ports.h for the Windows 9x binaries,
// which run at ring 0 and reach the socket controller's ports directly.
#include "platform/processor_ports.h"

extern "C" UCHAR PELLIX_STDCALL ReadProcessorPortByte(USHORT Port) {
  UCHAR value;
  asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(Port));
  return value;
}

extern "C" VOID PELLIX_STDCALL WriteProcessorPortByte(USHORT Port, UCHAR Value) {
  asm volatile("outb %b0, %w1" : : "a"(Value), "Nd"(Port));
}
