// The Windows 9x services of platform/w9x_services.h for the Windows 9x binaries: each routine
// is the platform's dynamic-link service call, software interrupt 20h followed by a 32-bit word
// with the device identifier in its high half and the service number in its low half (the
// virtual machine manager links the call to the service on first use).
//
// The registry, memory-mapping and configuration-manager services take their arguments on the
// stack in the C convention (the caller removes them) and answer in EAX; the routines here are
// stdcall, so each one pushes its own arguments again, calls the service and returns with its
// arguments removed. Exec_VxD_Int, Card Services and Socket Services take and return registers:
// those routines load the registers from a VXD_REGS record and store them back with the flags.
// Every routine keeps EBX, ESI, EDI and EBP, as the calling convention requires.
#include "platform/w9x_services.h"

// The register routines below address the record by these offsets.
static_assert(offsetof(VXD_REGS, Eax) == 0 && offsetof(VXD_REGS, Ebx) == 4 &&
              offsetof(VXD_REGS, Ecx) == 8 && offsetof(VXD_REGS, Edx) == 12 &&
              offsetof(VXD_REGS, Esi) == 16 && offsetof(VXD_REGS, Edi) == 20 &&
              offsetof(VXD_REGS, Eflags) == 24);

#define PELLIX_STRINGIFY_(x) #x
#define PELLIX_STRINGIFY(x) PELLIX_STRINGIFY_(x)

// The service identifiers: device << 16 | service.
#define PELLIX_VMM_SERVICE(service) (0x00010000 | (service))
#define PELLIX_CONFIGMG_SERVICE(service) (0x00330000 | (service))
#define PELLIX_PCCARD_SERVICE(service) (0x097C0000 | (service))

// Body of a C-convention service with `arguments` 32-bit arguments: pushes them again from the
// last to the first, calls the service, drops them, and returns as stdcall with the service's
// answer in EAX.
#define PELLIX_C_SERVICE_CALL(id, arguments) \
  asm("pushl %ebp\n\t"                                               \
      "movl %esp, %ebp\n\t"                                          \
      "movl $" PELLIX_STRINGIFY(arguments) ", %ecx\n"                \
      "1:\n\t"                                                       \
      "pushl 4(%ebp,%ecx,4)\n\t"                                     \
      "loop 1b\n\t"                                                  \
      "int $0x20\n\t"                                                \
      ".long " PELLIX_STRINGIFY(id) "\n\t"                           \
      "movl %ebp, %esp\n\t"                                          \
      "popl %ebp\n\t"                                                \
      "ret $(4*" PELLIX_STRINGIFY(arguments) ")")

// Frame of the routines below that hand registers to a service and back: EBP, EBX, ESI and EDI
// are the caller's and are saved on entry and put back before the stdcall return of `bytes`.
#define PELLIX_ENTER_KEEPING_REGISTERS \
  "pushl %ebp\n\t"                     \
  "movl %esp, %ebp\n\t"                \
  "pushl %ebx\n\t"                     \
  "pushl %esi\n\t"                     \
  "pushl %edi\n\t"
#define PELLIX_LEAVE_KEEPING_REGISTERS(bytes) \
  "leal -12(%ebp), %esp\n\t"                  \
  "popl %edi\n\t"                             \
  "popl %esi\n\t"                             \
  "popl %ebx\n\t"                             \
  "popl %ebp\n\t"                             \
  "ret $" PELLIX_STRINGIFY(bytes)

// After the service: EAX, the flags, EBX, ECX, EDX and ESI into the VXD_REGS record whose
// address is the argument at `offset`(%ebp) (EDI is stored by each routine as it needs).
#define PELLIX_STORE_REGISTERS_AT(offset) \
  "pushfl\n\t"                                        \
  "pushl %eax\n\t"                                    \
  "movl " PELLIX_STRINGIFY(offset) "(%ebp), %eax\n\t" \
  "popl 0(%eax)\n\t"                                  \
  "popl 24(%eax)\n\t"                                 \
  "movl %ebx, 4(%eax)\n\t"                            \
  "movl %ecx, 8(%eax)\n\t"                            \
  "movl %edx, 12(%eax)\n\t"                           \
  "movl %esi, 16(%eax)\n\t"

// ---- Virtual machine manager ------------------------------------------------------------------

extern "C" __attribute__((naked)) LONG PELLIX_STDCALL _RegOpenKey(HKEY, PCSTR, PHKEY) {
  PELLIX_C_SERVICE_CALL(PELLIX_VMM_SERVICE(0x0148), 3);
}

extern "C" __attribute__((naked)) LONG PELLIX_STDCALL _RegCloseKey(HKEY) {
  PELLIX_C_SERVICE_CALL(PELLIX_VMM_SERVICE(0x0149), 1);
}

extern "C" __attribute__((naked)) LONG PELLIX_STDCALL _RegSetValueEx(HKEY, PCSTR, ULONG, ULONG,
                                                                     const BYTE*, ULONG) {
  PELLIX_C_SERVICE_CALL(PELLIX_VMM_SERVICE(0x0152), 6);
}

extern "C" __attribute__((naked)) ULONG_PTR PELLIX_STDCALL _MapPhysToLinear(ULONG, ULONG, ULONG) {
  PELLIX_C_SERVICE_CALL(PELLIX_VMM_SERVICE(0x006C), 3);
}

// Exec_VxD_Int (InterruptNumber, Registers): the interrupt number is pushed for the service,
// the registers come from and go back to the record. ESP is restored from EBP afterwards (EBP
// is kept by the service, as by every VMM service), so the routine returns correctly whether or
// not the service removed the number from the stack.
extern "C" __attribute__((naked)) VOID PELLIX_STDCALL Exec_VxD_Int(ULONG, PVXD_REGS) {
  asm(PELLIX_ENTER_KEEPING_REGISTERS
      "movl 12(%ebp), %eax\n\t"  // the record
      "movl 4(%eax), %ebx\n\t"
      "movl 8(%eax), %ecx\n\t"
      "movl 12(%eax), %edx\n\t"
      "movl 16(%eax), %esi\n\t"
      "movl 20(%eax), %edi\n\t"
      "movl 0(%eax), %eax\n\t"
      "pushl 8(%ebp)\n\t"  // the interrupt number
      "int $0x20\n\t"
      ".long " PELLIX_STRINGIFY(PELLIX_VMM_SERVICE(0x008F)) "\n\t"  // the service
      PELLIX_STORE_REGISTERS_AT(12)                                 // the record
      "movl %edi, 20(%eax)\n\t"                                     // and EDI
      PELLIX_LEAVE_KEEPING_REGISTERS(8));
}

// ---- Configuration manager --------------------------------------------------------------------

extern "C" __attribute__((naked)) CONFIGRET PELLIX_STDCALL _CONFIGMG_Get_Parent(PDEVNODE, DEVNODE,
                                                                                ULONG) {
  PELLIX_C_SERVICE_CALL(PELLIX_CONFIGMG_SERVICE(0x0003), 3);
}

extern "C" __attribute__((naked)) CONFIGRET PELLIX_STDCALL _CONFIGMG_Get_DevNode_Key(DEVNODE, PCSTR,
                                                                                     PVOID, ULONG,
                                                                                     ULONG) {
  PELLIX_C_SERVICE_CALL(PELLIX_CONFIGMG_SERVICE(0x003D), 5);
}

extern "C" __attribute__((naked)) CONFIGRET PELLIX_STDCALL
_CONFIGMG_Read_Registry_Value(DEVNODE, PCSTR, PCSTR, ULONG, PVOID, PULONG, ULONG) {
  PELLIX_C_SERVICE_CALL(PELLIX_CONFIGMG_SERVICE(0x003E), 7);
}

extern "C" __attribute__((naked)) CONFIGRET PELLIX_STDCALL _CONFIGMG_Get_Alloc_Log_Conf(PCMCONFIG,
                                                                                        DEVNODE,
                                                                                        ULONG) {
  PELLIX_C_SERVICE_CALL(PELLIX_CONFIGMG_SERVICE(0x003B), 3);
}

// ---- PC Card services and Socket Services -----------------------------------------------------

// PCCARD_Card_Services (Function, Handle, Arguments, ArgumentLength, Result): AL = function,
// DX = handle, EBX = argument block, CX = its length; every register and the flags as the entry
// leaves them go to *Result.
extern "C" __attribute__((naked)) VOID PELLIX_STDCALL PCCARD_Card_Services(UCHAR, USHORT, PVOID,
                                                                           USHORT, PVXD_REGS) {
  asm(PELLIX_ENTER_KEEPING_REGISTERS
      "xorl %eax, %eax\n\t"
      "movb 8(%ebp), %al\n\t"      // function
      "movzwl 12(%ebp), %edx\n\t"  // handle
      "movl 16(%ebp), %ebx\n\t"    // argument block
      "movzwl 20(%ebp), %ecx\n\t"  // its length
      "int $0x20\n\t"
      ".long " PELLIX_STRINGIFY(PELLIX_PCCARD_SERVICE(0x0001)) "\n\t"  // the service
      PELLIX_STORE_REGISTERS_AT(24)                                    // the record
      "movl %edi, 20(%eax)\n\t"                                        // and EDI
      PELLIX_LEAVE_KEEPING_REGISTERS(20));
}

// SocketServicesCall (Entry, Registers, EdiBuffer): a near call of the Socket Services entry
// with the registers of the record, EDI pointing at EdiBuffer when one is given. The registers
// and flags go back to the record; EDI keeps the record's own value when it carried the buffer.
extern "C" __attribute__((naked)) VOID PELLIX_STDCALL SocketServicesCall(ULONG, PVXD_REGS, PVOID) {
  asm(PELLIX_ENTER_KEEPING_REGISTERS
      "movl 12(%ebp), %eax\n\t"  // the record
      "movl 20(%eax), %edi\n\t"
      "cmpl $0, 16(%ebp)\n\t"
      "je 1f\n\t"
      "movl 16(%ebp), %edi\n"  // the buffer
      "1:\n\t"
      "movl 4(%eax), %ebx\n\t"
      "movl 8(%eax), %ecx\n\t"
      "movl 12(%eax), %edx\n\t"
      "movl 16(%eax), %esi\n\t"
      "movl 0(%eax), %eax\n\t"
      "call *8(%ebp)\n\t"  // the entry
      PELLIX_STORE_REGISTERS_AT(12)
      "cmpl $0, 16(%ebp)\n\t"
      "jne 2f\n\t"
      "movl %edi, 20(%eax)\n"
      "2:\n\t"
      PELLIX_LEAVE_KEEPING_REGISTERS(12));
}
