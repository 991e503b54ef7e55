// The basic types of the Windows driver interfaces, with their fixed widths, and the calling
// convention of the entry points and port routines. The same declarations serve the host build
// (64-bit pointers, no calling convention) and a 32-bit Windows build (__stdcall); nothing here
// depends on the width of a pointer or on a hosted runtime.
#ifndef PELLIX_PLATFORM_WIN_TYPES_H_
#define PELLIX_PLATFORM_WIN_TYPES_H_

#include <stddef.h>
#include <stdint.h>

// Entry points handed to the port driver and every routine of the port driver and the kernel.
#if defined(_WIN32) && !defined(_WIN64)
#define PELLIX_STDCALL __stdcall
#else
#define PELLIX_STDCALL
#endif
// Variadic routines always use the C calling convention.
#if defined(_WIN32) && !defined(_WIN64)
#define PELLIX_CDECL __cdecl
#else
#define PELLIX_CDECL
#endif

typedef void VOID;
typedef void* PVOID;
typedef char CHAR;
typedef CHAR* PCHAR;
typedef uint8_t UCHAR;
typedef UCHAR* PUCHAR;
typedef uint16_t USHORT;
typedef USHORT* PUSHORT;
typedef uint32_t ULONG;
typedef ULONG* PULONG;
typedef int32_t LONG;
typedef LONG* PLONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uintptr_t ULONG_PTR;
typedef UCHAR BOOLEAN;
typedef BOOLEAN* PBOOLEAN;
typedef LONG NTSTATUS;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// A 64-bit physical address; the drivers use its low 32 bits.
typedef union _LARGE_INTEGER {
  struct {
    ULONG LowPart;
    LONG HighPart;
  };
  struct {
    ULONG LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

static_assert(sizeof(UCHAR) == 1 && sizeof(USHORT) == 2 && sizeof(ULONG) == 4);
static_assert(sizeof(LARGE_INTEGER) == 8);

#endif  // PELLIX_PLATFORM_WIN_TYPES_H_
