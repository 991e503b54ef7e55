// The routines of platform/w9x_services.h: each forwards to the installed substitute.
#include "platform/w9x_services.h"
#include "sim/win9x/win9x_services.h"

using pellix::sim::w9x::Win9xServices;

// The instance is looked up on every call, so a handle is good only while the instance that issued
// it is installed: each one keeps its own handle table.
LONG PELLIX_STDCALL _RegOpenKey(HKEY Key, PCHAR SubKey, PHKEY Result) {
  return Win9xServices::current().regOpenKey(Key, SubKey, Result);
}

LONG PELLIX_STDCALL _RegCloseKey(HKEY Key) {
  return Win9xServices::current().regCloseKey(Key);
}

// The reserved argument is dropped here, so it is neither checked nor logged.
LONG PELLIX_STDCALL _RegSetValueEx(HKEY Key, PCHAR ValueName, ULONG /*Reserved*/, ULONG Type,
                                   PBYTE Data, ULONG Length) {
  return Win9xServices::current().regSetValueEx(Key, ValueName, Type, Data, Length);
}

// A failure can be set up to answer 0 as well as 0xFFFFFFFF, so a caller has to test for both.
ULONG_PTR PELLIX_STDCALL _MapPhysToLinear(ULONG PhysicalAddress, ULONG Length, ULONG Flags) {
  return Win9xServices::current().mapPhysToLinear(PhysicalAddress, Length, Flags);
}

// Registers carry the request in and the answer out, so a caller must reload them before repeating
// a call.
VOID PELLIX_STDCALL Exec_VxD_Int(ULONG InterruptNumber, PVXD_REGS Registers) {
  Win9xServices::current().execVxdInt(InterruptNumber, Registers);
}

CONFIGRET PELLIX_STDCALL _CONFIGMG_Get_Parent(PDEVNODE Parent, DEVNODE Node, ULONG Flags) {
  return Win9xServices::current().getParent(Parent, Node, Flags);
}

CONFIGRET PELLIX_STDCALL _CONFIGMG_Get_DevNode_Key(DEVNODE Node, PCHAR SubKey, PVOID Buffer,
                                                   ULONG BufferLength, ULONG Flags) {
  return Win9xServices::current().getDevNodeKey(Node, SubKey, Buffer, BufferLength, Flags);
}

CONFIGRET PELLIX_STDCALL _CONFIGMG_Read_Registry_Value(DEVNODE Node, PCHAR SubKey, PCHAR ValueName,
                                                       ULONG ExpectedType, PVOID Buffer,
                                                       PULONG Length, ULONG Flags) {
  return Win9xServices::current().readRegistryValue(Node, SubKey, ValueName, ExpectedType, Buffer,
                                                    Length, Flags);
}

CONFIGRET PELLIX_STDCALL _CONFIGMG_Get_Alloc_Log_Conf(PCMCONFIG Config, DEVNODE Node, ULONG Flags) {
  return Win9xServices::current().getAllocLogConf(Config, Node, Flags);
}

// Result may be null; the call is logged all the same.
VOID PELLIX_STDCALL PCCARD_Card_Services(UCHAR Function, USHORT Handle, PVOID Arguments,
                                         USHORT ArgumentLength, PVXD_REGS Result) {
  Win9xServices::current().cardServices(Function, Handle, Arguments, ArgumentLength, Result);
}

// The inquire-adapter function reads and fills EdiBuffer and leaves Registers->Edi alone. The
// window functions do the reverse: the base travels in Edi and EdiBuffer is ignored.
VOID PELLIX_STDCALL SocketServicesCall(ULONG Entry, PVXD_REGS Registers, PVOID EdiBuffer) {
  Win9xServices::current().socketServices(Entry, Registers, EdiBuffer);
}
