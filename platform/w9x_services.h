// The Windows 9x services that the Windows 9x driver builds call directly, besides the port
// driver: the virtual machine manager's registry, memory mapping and real-mode interrupt
// services (device 0x0001), the configuration manager (device 0x0033) and PC Card services
// (device 0x097C) with the Socket Services entry they hand out. Our own declarations with the
// standard service names; global namespace, freestanding, 32-bit Windows widths.
//
// Text arguments that a service only reads are const. The Windows 9x binaries implement each
// routine as the platform's dynamic-link service call (int 20h followed by the device and service
// number, registers as the service expects: platform/win32/w9x_services.cpp). Where a service takes
// a linear address in a register (an argument block, a buffer), the routine takes a pointer of its
// own instead, so the same declarations serve a host with 64-bit pointers.
//
// On the bench the routines are served by the substitute of sim/win9x (class
// pellix::sim::w9x::Win9xServices), installed with Win9xServices::Scope.
#ifndef PELLIX_PLATFORM_W9X_SERVICES_H_
#define PELLIX_PLATFORM_W9X_SERVICES_H_

#include "platform/registry_types.h"
#include "platform/win_types.h"

typedef const CHAR* PCSTR;
typedef uint8_t BYTE;
typedef BYTE* PBYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;

// ---- Registers of a service call -------------------------------------------------------------

inline constexpr ULONG VXD_FLAG_CARRY = 0x0001;  // set on failure by most services

// The 32-bit registers a service call takes and returns, with the 8- and 16-bit parts by name.
typedef struct _VXD_REGS {
  ULONG Eax;
  ULONG Ebx;
  ULONG Ecx;
  ULONG Edx;
  ULONG Esi;
  ULONG Edi;
  ULONG Eflags;

  UCHAR Al() const { return static_cast<UCHAR>(Eax); }
  UCHAR Ah() const { return static_cast<UCHAR>(Eax >> 8); }
  UCHAR Bl() const { return static_cast<UCHAR>(Ebx); }
  UCHAR Bh() const { return static_cast<UCHAR>(Ebx >> 8); }
  UCHAR Cl() const { return static_cast<UCHAR>(Ecx); }
  UCHAR Dl() const { return static_cast<UCHAR>(Edx); }
  UCHAR Dh() const { return static_cast<UCHAR>(Edx >> 8); }
  USHORT Ax() const { return static_cast<USHORT>(Eax); }
  USHORT Bx() const { return static_cast<USHORT>(Ebx); }
  USHORT Cx() const { return static_cast<USHORT>(Ecx); }
  USHORT Dx() const { return static_cast<USHORT>(Edx); }
  USHORT Si() const { return static_cast<USHORT>(Esi); }
  USHORT Di() const { return static_cast<USHORT>(Edi); }
  bool Carry() const { return (Eflags & VXD_FLAG_CARRY) != 0; }

  void SetAl(UCHAR v) { Eax = (Eax & ~0xFFu) | v; }
  void SetAh(UCHAR v) { Eax = (Eax & ~0xFF00u) | (ULONG{v} << 8); }
  void SetBl(UCHAR v) { Ebx = (Ebx & ~0xFFu) | v; }
  void SetBh(UCHAR v) { Ebx = (Ebx & ~0xFF00u) | (ULONG{v} << 8); }
  void SetCl(UCHAR v) { Ecx = (Ecx & ~0xFFu) | v; }
  void SetDl(UCHAR v) { Edx = (Edx & ~0xFFu) | v; }
  void SetDh(UCHAR v) { Edx = (Edx & ~0xFF00u) | (ULONG{v} << 8); }
  void SetAx(USHORT v) { Eax = (Eax & ~0xFFFFu) | v; }
  void SetBx(USHORT v) { Ebx = (Ebx & ~0xFFFFu) | v; }
  void SetCx(USHORT v) { Ecx = (Ecx & ~0xFFFFu) | v; }
  void SetDx(USHORT v) { Edx = (Edx & ~0xFFFFu) | v; }
  void SetSi(USHORT v) { Esi = (Esi & ~0xFFFFu) | v; }
  void SetDi(USHORT v) { Edi = (Edi & ~0xFFFFu) | v; }
  void SetCarry(bool on) { Eflags = on ? (Eflags | VXD_FLAG_CARRY) : (Eflags & ~VXD_FLAG_CARRY); }
} VXD_REGS, *PVXD_REGS;

// ---- Virtual machine manager: registry (services 0x0148, 0x0149, 0x0152) -----------------------

typedef ULONG HKEY;
typedef HKEY* PHKEY;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002;

// Results of the registry services.
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_OUTOFMEMORY = 14;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_BADKEY = 1010;

// Opens the existing key SubKey (a '\'-separated path, null or empty for Key itself) below Key.
extern "C" LONG PELLIX_STDCALL _RegOpenKey(HKEY Key, PCSTR SubKey, PHKEY Result);
extern "C" LONG PELLIX_STDCALL _RegCloseKey(HKEY Key);
// Writes value ValueName (null for the key's default value) of Type with Length bytes of Data.
extern "C" LONG PELLIX_STDCALL _RegSetValueEx(HKEY Key, PCSTR ValueName, ULONG Reserved, ULONG Type,
                                              const BYTE* Data, ULONG Length);

// ---- Virtual machine manager: memory mapping (service 0x006C) --------------------------------

// Result of _MapPhysToLinear on failure (0 is returned on failure too).
inline constexpr ULONG_PTR MAP_PHYS_TO_LINEAR_FAILED = 0xFFFFFFFF;

// The linear address at which Length bytes of physical memory from PhysicalAddress can be
// reached, or 0 / MAP_PHYS_TO_LINEAR_FAILED.
extern "C" ULONG_PTR PELLIX_STDCALL _MapPhysToLinear(ULONG PhysicalAddress, ULONG Length,
                                                     ULONG Flags);

// ---- Virtual machine manager: real-mode interrupt (service 0x008F) ---------------------------

// Runs software interrupt InterruptNumber with the registers given; they come back as the
// interrupt left them, carry included.
extern "C" VOID PELLIX_STDCALL Exec_VxD_Int(ULONG InterruptNumber, PVXD_REGS Registers);

// The PCI BIOS through int 1Ah: AH = PCI_FUNCTION_ID, AL = the function.
inline constexpr ULONG PCI_BIOS_INTERRUPT = 0x1A;
inline constexpr UCHAR PCI_FUNCTION_ID = 0xB1;
inline constexpr UCHAR PCI_BIOS_PRESENT = 0x01;
// Find PCI device: CX = device identifier, DX = vendor identifier, SI = index of the match.
// Found: AH = PCI_SUCCESSFUL, BH = bus, BL = device << 3 | function, carry clear.
inline constexpr UCHAR PCI_FIND_DEVICE = 0x02;
inline constexpr UCHAR PCI_SUCCESSFUL = 0x00;
inline constexpr UCHAR PCI_FUNC_NOT_SUPPORTED = 0x81;
inline constexpr UCHAR PCI_BAD_VENDOR_ID = 0x83;
inline constexpr UCHAR PCI_DEVICE_NOT_FOUND = 0x86;

// ---- Configuration manager (device 0x0033) ---------------------------------------------------

typedef ULONG DEVNODE;
typedef DEVNODE* PDEVNODE;
typedef ULONG CONFIGRET;

inline constexpr CONFIGRET CR_SUCCESS = 0x00;
inline constexpr CONFIGRET CR_INVALID_POINTER = 0x03;
inline constexpr CONFIGRET CR_INVALID_FLAG = 0x04;
inline constexpr CONFIGRET CR_INVALID_DEVNODE = 0x05;
inline constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0D;
inline constexpr CONFIGRET CR_NO_MORE_LOG_CONF = 0x0E;
inline constexpr CONFIGRET CR_FAILURE = 0x13;
inline constexpr CONFIGRET CR_BUFFER_SMALL = 0x1A;
inline constexpr CONFIGRET CR_NO_SUCH_VALUE = 0x25;

// Which of a node's registry keys: the hardware key (under Enum) or the software key (the
// driver key under System\CurrentControlSet\Services\Class).
inline constexpr ULONG CM_REGISTRY_HARDWARE = 0x00000000;
inline constexpr ULONG CM_REGISTRY_SOFTWARE = 0x00000001;

inline constexpr ULONG MAX_MEM_REGISTERS = 9;
inline constexpr ULONG MAX_IO_PORTS = 20;
inline constexpr ULONG MAX_IRQS = 7;
inline constexpr ULONG MAX_DMA_CHANNELS = 7;

// The resources of a node's configuration, packed: the memory-window count is directly
// followed by the window bases.
#pragma pack(push, 1)
typedef struct _CMCONFIG {
  WORD wNumMemWindows;
  DWORD dMemBase[MAX_MEM_REGISTERS];
  DWORD dMemLength[MAX_MEM_REGISTERS];
  WORD wMemAttrib[MAX_MEM_REGISTERS];
  WORD wNumIOPorts;
  WORD wIOPort_Base[MAX_IO_PORTS];
  WORD wIOPort_Length[MAX_IO_PORTS];
  WORD wNumIRQs;
  BYTE bIRQRegisters[MAX_IRQS];
  BYTE bIRQAttrib[MAX_IRQS];
  WORD wNumDMAs;
  BYTE bDMALst[MAX_DMA_CHANNELS];
  WORD wDMAAttribs[MAX_DMA_CHANNELS];
  BYTE bReserved1[3];
} CMCONFIG, *PCMCONFIG;
#pragma pack(pop)

static_assert(offsetof(CMCONFIG, dMemBase) == 2);

// Service 0x0003: the parent of Node.
extern "C" CONFIGRET PELLIX_STDCALL _CONFIGMG_Get_Parent(PDEVNODE Parent, DEVNODE Node,
                                                         ULONG Flags);
// Service 0x003D: the registry path (below HKEY_LOCAL_MACHINE, terminated) of the node's key
// (Flags: CM_REGISTRY_HARDWARE or CM_REGISTRY_SOFTWARE), or of SubKey below it.
extern "C" CONFIGRET PELLIX_STDCALL _CONFIGMG_Get_DevNode_Key(DEVNODE Node, PCSTR SubKey,
                                                              PVOID Buffer, ULONG BufferLength,
                                                              ULONG Flags);
// Service 0x003E: value ValueName of the node's key (or of SubKey below it), which must have
// ExpectedType. *Length: the buffer's size in, the value's size out.
extern "C" CONFIGRET PELLIX_STDCALL _CONFIGMG_Read_Registry_Value(DEVNODE Node, PCSTR SubKey,
                                                                  PCSTR ValueName,
                                                                  ULONG ExpectedType, PVOID Buffer,
                                                                  PULONG Length, ULONG Flags);
// Service 0x003B: the configuration allocated to the node.
extern "C" CONFIGRET PELLIX_STDCALL _CONFIGMG_Get_Alloc_Log_Conf(PCMCONFIG Config, DEVNODE Node,
                                                                 ULONG Flags);

// ---- PC Card services (device 0x097C) and Socket Services ------------------------------------

// Card Services function 0x23 with handle 0 and the 16-bit argument 3: ESI returns the Socket
// Services entry point, 0 when there is none.
inline constexpr UCHAR CS_GET_SOCKET_SERVICES_FUNCTION = 0x23;
inline constexpr USHORT CS_SOCKET_SERVICES_ENTRY_ARGUMENT = 3;

// Service 0x0001, the Card Services entry: AL = Function, DX = Handle, EBX = Arguments, CX =
// ArgumentLength. *Result receives the registers as the entry leaves them: carry set on failure
// (AX the reason), ESI and the others as the function returns them.
extern "C" VOID PELLIX_STDCALL PCCARD_Card_Services(UCHAR Function, USHORT Handle, PVOID Arguments,
                                                    USHORT ArgumentLength, PVXD_REGS Result);

// Socket Services functions: AH = function, AL = adapter, carry set on failure.
inline constexpr UCHAR SS_ADAPTER_INFORMATION = 0x83;
// Inquire adapter: EDI = a buffer whose first 16-bit word holds its length
// (SS_INQUIRE_ADAPTER_LENGTH); BH returns the number of windows, BL the number of sockets.
inline constexpr UCHAR SS_INQUIRE_ADAPTER = 0x84;
inline constexpr USHORT SS_INQUIRE_ADAPTER_LENGTH = 14;
// Get window BH: DH state, DL speed, BL flags, CX size in 4096-byte units, DI base in 4096-byte
// units (or EDI the whole base when BL has SS_WINDOW_BASE_32).
inline constexpr UCHAR SS_GET_WINDOW = 0x88;
// Set window BH: the registers as SS_GET_WINDOW returned them, with the fields changed.
inline constexpr UCHAR SS_SET_WINDOW = 0x89;
inline constexpr UCHAR SS_WINDOW_ENABLED = 0x02;  // DH: the window is enabled
inline constexpr UCHAR SS_WINDOW_BASE_32 = 0x10;  // BL: EDI holds the whole 32-bit base
inline constexpr ULONG SS_WINDOW_UNIT = 4096;     // bytes per DI or CX unit

// The record SS_INQUIRE_ADAPTER fills, up to its BufferLength bytes.
#pragma pack(push, 1)
typedef struct _SS_ADAPTER_CHARACTERISTICS {
  USHORT BufferLength;  // set by the caller
  USHORT DataLength;    // bytes the service has data for
  USHORT Capabilities;
  ULONG ActiveHigh;  // status-change signals that are active high
  ULONG ActiveLow;
} SS_ADAPTER_CHARACTERISTICS, *PSS_ADAPTER_CHARACTERISTICS;
#pragma pack(pop)

static_assert(sizeof(SS_ADAPTER_CHARACTERISTICS) == SS_INQUIRE_ADAPTER_LENGTH);

// A call at the Socket Services entry Entry (as Card Services returned it in ESI) with the
// registers given; the buffer EDI points at for the functions that take one is EdiBuffer.
extern "C" VOID PELLIX_STDCALL SocketServicesCall(ULONG Entry, PVXD_REGS Registers,
                                                  PVOID EdiBuffer);

#endif  // PELLIX_PLATFORM_W9X_SERVICES_H_
