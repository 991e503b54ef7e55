// What the Windows 9x port driver shows a miniport beyond the common interface: its per-adapter
// record around the device extension, the request record each request block is linked to, its
// packed layout of the access ranges, and two details of its own code (the code bytes of the
// byte register-buffer routine, and the 32-bit copy loops reached past the entry points of the
// two byte register-buffer routines).
#ifndef PELLIX_PLATFORM_W9X_PORT_H_
#define PELLIX_PLATFORM_W9X_PORT_H_

#include "platform/port_driver.h"

// ---- The port driver's adapter record ---------------------------------------------------------

// The device extension stands 0x8C bytes into the port driver's own record of the adapter.
inline constexpr ULONG W9X_ADAPTER_RECORD_EXTENSION_OFFSET = 0x8C;
// Signature word of a record laid out as below.
inline constexpr USHORT W9X_ADAPTER_RECORD_SIGNATURE = 0x4442;

typedef struct _W9X_ADAPTER_RECORD {
  UCHAR Reserved0[0x12];
  USHORT Signature;  // W9X_ADAPTER_RECORD_SIGNATURE
  UCHAR Reserved1[0x04];
  ULONG DevNode;  // configuration manager's device node of the adapter
  UCHAR Reserved2[W9X_ADAPTER_RECORD_EXTENSION_OFFSET - 0x1C];
} W9X_ADAPTER_RECORD, *PW9X_ADAPTER_RECORD;

static_assert(offsetof(W9X_ADAPTER_RECORD, Signature) == 0x12);
static_assert(offsetof(W9X_ADAPTER_RECORD, DevNode) == 0x18);
static_assert(sizeof(W9X_ADAPTER_RECORD) == W9X_ADAPTER_RECORD_EXTENSION_OFFSET);

// The record that holds a device extension. Only meaningful under the Windows 9x port driver,
// and only once its Signature has been checked.
inline const W9X_ADAPTER_RECORD* W9xAdapterRecordOf(const void* deviceExtension) {
  return reinterpret_cast<const W9X_ADAPTER_RECORD*>(static_cast<const UCHAR*>(deviceExtension) -
                                                     W9X_ADAPTER_RECORD_EXTENSION_OFFSET);
}

// ---- The request record behind a request block ------------------------------------------------

// The operating system's request that a SCSI_REQUEST_BLOCK was built from (W9xRequestLink).
// A miniport uses only the fields named here.
typedef struct _W9X_REQUEST_RECORD {
  UCHAR Reserved0[12];
  USHORT FirstTimeOut;   // seconds
  USHORT SecondTimeOut;  // seconds
  UCHAR Reserved1[124 - 16];
  ULONG TransferLength;  // bytes of the whole request
} W9X_REQUEST_RECORD, *PW9X_REQUEST_RECORD;

static_assert(offsetof(W9X_REQUEST_RECORD, FirstTimeOut) == 12);
static_assert(offsetof(W9X_REQUEST_RECORD, SecondTimeOut) == 14);
static_assert(offsetof(W9X_REQUEST_RECORD, TransferLength) == 124);

// ---- Access ranges ----------------------------------------------------------------------------

// The Windows 9x port driver lays PORT_CONFIGURATION_INFORMATION.AccessRanges out as packed
// entries of 13 bytes: RangeInMemory is directly followed by the next entry.
#pragma pack(push, 1)
typedef struct _W9X_ACCESS_RANGE {
  SCSI_PHYSICAL_ADDRESS RangeStart;
  ULONG RangeLength;
  BOOLEAN RangeInMemory;
} W9X_ACCESS_RANGE, *PW9X_ACCESS_RANGE;
#pragma pack(pop)

static_assert(sizeof(W9X_ACCESS_RANGE) == 13);

// ---- Inside the port driver's register-buffer routines ----------------------------------------

// The Windows 9x port driver exports only the byte forms of the register-buffer routines; their
// code holds loops that copy 32-bit units, reached at fixed offsets past the entry points.
typedef enum _W9X_PORT_ROUTINE {
  W9xReadRegisterBufferUchar = 0,   // ScsiPortReadRegisterBufferUchar
  W9xWriteRegisterBufferUchar = 1,  // ScsiPortWriteRegisterBufferUchar
} W9X_PORT_ROUTINE;

// The code bytes that identify the port driver's form, at this offset of the read routine.
inline constexpr ULONG W9X_READ_COPY_OFFSET = 0x24;   // 32-bit copy from the register range
inline constexpr ULONG W9X_WRITE_COPY_OFFSET = 0x29;  // 32-bit copy to the register range
inline constexpr UCHAR W9X_READ_COPY_CODE[6] = {0xC1, 0x64, 0x24, 0x0C, 0x02, 0xB8};

// On the bench the substitute port driver serves the two routines below; the Windows 9x
// binaries carry their real form (platform/win32/w9x_port_code.cpp), which finds the port
// driver's routines through the image's import address table.

// Copies `count` code bytes found `offset` bytes after the entry of `routine`.
extern "C" VOID PELLIX_STDCALL W9xReadPortRoutineCode(W9X_PORT_ROUTINE routine, ULONG offset,
                                                      PUCHAR bytes, ULONG count);
// Calls the code `offset` bytes after the entry of `routine` with the register-buffer arguments;
// at W9X_READ_COPY_OFFSET / W9X_WRITE_COPY_OFFSET it copies `units` 32-bit units between the
// register range and the buffer.
extern "C" VOID PELLIX_STDCALL W9xCallPortRoutineAt(W9X_PORT_ROUTINE routine, ULONG offset,
                                                    PVOID registerRange, PVOID buffer, ULONG units);

#endif  // PELLIX_PLATFORM_W9X_PORT_H_
