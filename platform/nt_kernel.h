// The Windows NT kernel services that the Windows NT driver builds call besides the port driver:
// the operating-system version, registry keys and values, counted strings and their conversion,
// bounded string formatting, wide-string comparison, the processor priority level (IRQL) and a
// work-item queue that runs a routine later at passive level. Our own declarations with the
// standard names and signatures; global namespace, freestanding, 32-bit Windows widths.
//
// On the bench these routines are served by the substitute kernel of sim/nt (class
// pellix::sim::nt::NtKernel): a test or the substitute port driver installs one instance with
// NtKernel::Scope, and every routine below works on that instance. The Windows NT binaries import
// them from the kernel (NTOSKRNL.EXE) and the HAL (HAL.DLL), except the two formatting routines,
// which they carry over the kernel's own (platform/win32/nt_format.cpp). Every routine has C
// linkage, so that its name is the one the kernel exports.
#ifndef PELLIX_PLATFORM_NT_KERNEL_H_
#define PELLIX_PLATFORM_NT_KERNEL_H_

#include "platform/registry_types.h"
#include "platform/win_types.h"

// Variadic and C run-time style routines of the kernel use the C calling convention.
#ifndef PELLIX_CDECL
#if defined(_WIN32) && !defined(_WIN64)
#define PELLIX_CDECL __cdecl
#else
#define PELLIX_CDECL
#endif
#endif

// Windows wide characters are 16-bit UTF-16 code units (the host's wchar_t is 32 bits).
typedef char16_t WCHAR;
typedef WCHAR* PWCHAR;
typedef WCHAR* PWSTR;
typedef const WCHAR* PCWSTR;
typedef CHAR* PSTR;
typedef const CHAR* PCSTR;
typedef const CHAR* PCSZ;
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef size_t SIZE_T;
typedef ULONG ACCESS_MASK;

// A wide-string literal of the platform: PELLIX_WIDE("Scsi") is a const WCHAR array.
#define PELLIX_WIDE(text) u##text

// ---- Status values ----------------------------------------------------------------------------

inline constexpr bool NT_SUCCESS(NTSTATUS status) {
  return status >= 0;
}

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005u);
inline constexpr NTSTATUS STATUS_NO_MORE_ENTRIES = static_cast<NTSTATUS>(0x8000001Au);
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001u);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002u);
inline constexpr NTSTATUS STATUS_INVALID_INFO_CLASS = static_cast<NTSTATUS>(0xC0000003u);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008u);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);
inline constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017u);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022u);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023u);
inline constexpr NTSTATUS STATUS_OBJECT_TYPE_MISMATCH = static_cast<NTSTATUS>(0xC0000024u);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = static_cast<NTSTATUS>(0xC0000033u);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034u);
inline constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND = static_cast<NTSTATUS>(0xC000003Au);
inline constexpr NTSTATUS STATUS_OBJECT_PATH_SYNTAX_BAD = static_cast<NTSTATUS>(0xC000003Bu);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009Au);
inline constexpr NTSTATUS STATUS_KEY_DELETED = static_cast<NTSTATUS>(0xC000017Cu);
inline constexpr NTSTATUS STATUS_CHILD_MUST_BE_VOLATILE = static_cast<NTSTATUS>(0xC0000181u);

// ---- Operating-system version -----------------------------------------------------------------

// Counted strings: lengths in bytes, without a terminating zero.
typedef struct _UNICODE_STRING {
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

typedef struct _STRING {
  USHORT Length;
  USHORT MaximumLength;
  PCHAR Buffer;
} STRING, ANSI_STRING, *PSTRING, *PANSI_STRING;
typedef const STRING* PCANSI_STRING;

static_assert(sizeof(void*) != 4 || (sizeof(UNICODE_STRING) == 8 &&
                                     offsetof(UNICODE_STRING, Buffer) == 4 && sizeof(STRING) == 8),
              "32-bit layout of the counted strings");

// Major, minor and build number of the running system, any of them null; the service-pack text
// when CSDVersion is not null. The result is TRUE on a checked (debug) build of the system.
extern "C" BOOLEAN PELLIX_STDCALL PsGetVersion(PULONG MajorVersion, PULONG MinorVersion,
                                               PULONG BuildNumber, PUNICODE_STRING CSDVersion);

// ---- Processor priority level -----------------------------------------------------------------

typedef UCHAR KIRQL;
typedef KIRQL* PKIRQL;
inline constexpr KIRQL PASSIVE_LEVEL = 0;  // threads; the only level for registry services
inline constexpr KIRQL APC_LEVEL = 1;
inline constexpr KIRQL DISPATCH_LEVEL = 2;  // the port driver's request and timer entries

extern "C" KIRQL PELLIX_STDCALL KeGetCurrentIrql(VOID);
extern "C" VOID PELLIX_STDCALL KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
extern "C" VOID PELLIX_STDCALL KeLowerIrql(KIRQL NewIrql);

// ---- Work items: a routine run later by a system thread at passive level ----------------------

typedef struct _LIST_ENTRY {
  struct _LIST_ENTRY* Flink;
  struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY;

typedef VOID(PELLIX_STDCALL* PWORKER_THREAD_ROUTINE)(PVOID Parameter);

// The caller owns the item (e.g. inside its device extension); the kernel links it while queued.
// An item may be queued again once its routine has started, never while it is still queued.
typedef struct _WORK_QUEUE_ITEM {
  LIST_ENTRY List;
  PWORKER_THREAD_ROUTINE WorkerRoutine;
  PVOID Parameter;
} WORK_QUEUE_ITEM, *PWORK_QUEUE_ITEM;

static_assert(sizeof(void*) != 4 || sizeof(WORK_QUEUE_ITEM) == 16,
              "32-bit layout of the work item");

typedef enum _WORK_QUEUE_TYPE {
  CriticalWorkQueue = 0,
  DelayedWorkQueue = 1,
  HyperCriticalWorkQueue = 2,
} WORK_QUEUE_TYPE;

inline VOID ExInitializeWorkItem(PWORK_QUEUE_ITEM Item, PWORKER_THREAD_ROUTINE Routine,
                                 PVOID Context) {
  Item->List.Flink = nullptr;
  Item->List.Blink = nullptr;
  Item->WorkerRoutine = Routine;
  Item->Parameter = Context;
}

// Callable at DISPATCH_LEVEL or below.
extern "C" VOID PELLIX_STDCALL ExQueueWorkItem(PWORK_QUEUE_ITEM WorkItem,
                                               WORK_QUEUE_TYPE QueueType);

// ---- Object names -----------------------------------------------------------------------------

inline constexpr ULONG OBJ_INHERIT = 0x00000002;
inline constexpr ULONG OBJ_CASE_INSENSITIVE = 0x00000040;
inline constexpr ULONG OBJ_OPENIF = 0x00000080;
inline constexpr ULONG OBJ_KERNEL_HANDLE = 0x00000200;

typedef struct _OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;  // the name is relative to this open key when not null
  PUNICODE_STRING ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;

static_assert(sizeof(void*) != 4 || sizeof(OBJECT_ATTRIBUTES) == 24,
              "32-bit layout of the object attributes");

inline VOID InitializeObjectAttributes(POBJECT_ATTRIBUTES Attributes, PUNICODE_STRING Name,
                                       ULONG Flags, HANDLE Root, PVOID SecurityDescriptor) {
  Attributes->Length = sizeof(OBJECT_ATTRIBUTES);
  Attributes->RootDirectory = Root;
  Attributes->ObjectName = Name;
  Attributes->Attributes = Flags;
  Attributes->SecurityDescriptor = SecurityDescriptor;
  Attributes->SecurityQualityOfService = nullptr;
}

// ---- Registry ---------------------------------------------------------------------------------

// Access rights of a key handle.
inline constexpr ACCESS_MASK KEY_QUERY_VALUE = 0x0001;
inline constexpr ACCESS_MASK KEY_SET_VALUE = 0x0002;
inline constexpr ACCESS_MASK KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr ACCESS_MASK KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr ACCESS_MASK KEY_NOTIFY = 0x0010;
inline constexpr ACCESS_MASK KEY_CREATE_LINK = 0x0020;
inline constexpr ACCESS_MASK KEY_READ = 0x00020019;
inline constexpr ACCESS_MASK KEY_WRITE = 0x00020006;
inline constexpr ACCESS_MASK KEY_EXECUTE = KEY_READ;
inline constexpr ACCESS_MASK KEY_ALL_ACCESS = 0x000F003F;

// Value types: platform/registry_types.h.

// Create options and dispositions of ZwCreateKey.
inline constexpr ULONG REG_OPTION_NON_VOLATILE = 0x00000000;  // kept across restarts
inline constexpr ULONG REG_OPTION_VOLATILE = 0x00000001;      // gone at the next restart
inline constexpr ULONG REG_CREATED_NEW_KEY = 1;
inline constexpr ULONG REG_OPENED_EXISTING_KEY = 2;

typedef enum _KEY_INFORMATION_CLASS {
  KeyBasicInformation = 0,
  KeyNodeInformation = 1,
  KeyFullInformation = 2,
} KEY_INFORMATION_CLASS;

// Name not terminated; NameLength in bytes.
typedef struct _KEY_BASIC_INFORMATION {
  LARGE_INTEGER LastWriteTime;
  ULONG TitleIndex;
  ULONG NameLength;
  WCHAR Name[1];
} KEY_BASIC_INFORMATION, *PKEY_BASIC_INFORMATION;

typedef struct _KEY_FULL_INFORMATION {
  LARGE_INTEGER LastWriteTime;
  ULONG TitleIndex;
  ULONG ClassOffset;
  ULONG ClassLength;
  ULONG SubKeys;
  ULONG MaxNameLen;
  ULONG MaxClassLen;
  ULONG Values;
  ULONG MaxValueNameLen;
  ULONG MaxValueDataLen;
  WCHAR Class[1];
} KEY_FULL_INFORMATION, *PKEY_FULL_INFORMATION;

static_assert(offsetof(KEY_BASIC_INFORMATION, Name) == 16 &&
                  offsetof(KEY_FULL_INFORMATION, Class) == 44,
              "layout of the key information records");

extern "C" NTSTATUS PELLIX_STDCALL ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                                             POBJECT_ATTRIBUTES ObjectAttributes);
extern "C" NTSTATUS PELLIX_STDCALL ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                                               POBJECT_ATTRIBUTES ObjectAttributes,
                                               ULONG TitleIndex, PUNICODE_STRING Class,
                                               ULONG CreateOptions, PULONG Disposition);
extern "C" NTSTATUS PELLIX_STDCALL ZwClose(HANDLE Handle);
extern "C" NTSTATUS PELLIX_STDCALL ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                                                 ULONG TitleIndex, ULONG Type, PVOID Data,
                                                 ULONG DataSize);
extern "C" NTSTATUS PELLIX_STDCALL ZwQueryKey(HANDLE KeyHandle,
                                              KEY_INFORMATION_CLASS KeyInformationClass,
                                              PVOID KeyInformation, ULONG Length,
                                              PULONG ResultLength);
extern "C" NTSTATUS PELLIX_STDCALL ZwEnumerateKey(HANDLE KeyHandle, ULONG Index,
                                                  KEY_INFORMATION_CLASS KeyInformationClass,
                                                  PVOID KeyInformation, ULONG Length,
                                                  PULONG ResultLength);

// Query tables of RtlQueryRegistryValues.
typedef NTSTATUS(PELLIX_STDCALL* PRTL_QUERY_REGISTRY_ROUTINE)(PWSTR ValueName, ULONG ValueType,
                                                              PVOID ValueData, ULONG ValueLength,
                                                              PVOID Context, PVOID EntryContext);

typedef struct _RTL_QUERY_REGISTRY_TABLE {
  PRTL_QUERY_REGISTRY_ROUTINE QueryRoutine;
  ULONG Flags;
  PWSTR Name;
  PVOID EntryContext;
  ULONG DefaultType;
  PVOID DefaultData;
  ULONG DefaultLength;
} RTL_QUERY_REGISTRY_TABLE, *PRTL_QUERY_REGISTRY_TABLE;

static_assert(sizeof(void*) != 4 || sizeof(RTL_QUERY_REGISTRY_TABLE) == 28,
              "32-bit layout of a query table entry");

inline constexpr ULONG RTL_QUERY_REGISTRY_SUBKEY = 0x00000001;
inline constexpr ULONG RTL_QUERY_REGISTRY_TOPKEY = 0x00000002;
inline constexpr ULONG RTL_QUERY_REGISTRY_REQUIRED = 0x00000004;
inline constexpr ULONG RTL_QUERY_REGISTRY_NOVALUE = 0x00000008;
inline constexpr ULONG RTL_QUERY_REGISTRY_NOEXPAND = 0x00000010;
inline constexpr ULONG RTL_QUERY_REGISTRY_DIRECT = 0x00000020;  // store into EntryContext
// With DIRECT: the value must have the type in bits 24..31 of Flags, or the query fails.
inline constexpr ULONG RTL_QUERY_REGISTRY_TYPECHECK = 0x00000100;
inline constexpr ULONG RTL_QUERY_REGISTRY_TYPECHECK_SHIFT = 24;

// Roots of the relative forms of RtlQueryRegistryValues and RtlCreateRegistryKey.
inline constexpr ULONG RTL_REGISTRY_ABSOLUTE = 0;  // the path is a full \Registry path
inline constexpr ULONG RTL_REGISTRY_SERVICES =
    1;  // \Registry\Machine\System\CurrentControlSet\Services
inline constexpr ULONG RTL_REGISTRY_CONTROL =
    2;  // \Registry\Machine\System\CurrentControlSet\Control
inline constexpr ULONG RTL_REGISTRY_DEVICEMAP = 4;          // \Registry\Machine\Hardware\DeviceMap
inline constexpr ULONG RTL_REGISTRY_HANDLE = 0x40000000;    // the path is an open key handle
inline constexpr ULONG RTL_REGISTRY_OPTIONAL = 0x80000000;  // a missing key is not an error

extern "C" NTSTATUS PELLIX_STDCALL RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path,
                                                          PRTL_QUERY_REGISTRY_TABLE QueryTable,
                                                          PVOID Context, PVOID Environment);
// Creates the last component of Path (non-volatile); an existing key is success.
extern "C" NTSTATUS PELLIX_STDCALL RtlCreateRegistryKey(ULONG RelativeTo, PWSTR Path);

// ---- Counted strings --------------------------------------------------------------------------

extern "C" VOID PELLIX_STDCALL RtlInitUnicodeString(PUNICODE_STRING DestinationString,
                                                    PCWSTR SourceString);
extern "C" VOID PELLIX_STDCALL RtlInitString(PSTRING DestinationString, PCSZ SourceString);
// AllocateDestinationString TRUE: the kernel allocates the buffer, released with
// RtlFreeUnicodeString. FALSE: the destination's buffer and MaximumLength are used.
extern "C" NTSTATUS PELLIX_STDCALL RtlAnsiStringToUnicodeString(PUNICODE_STRING DestinationString,
                                                                PCANSI_STRING SourceString,
                                                                BOOLEAN AllocateDestinationString);
extern "C" NTSTATUS PELLIX_STDCALL RtlAppendUnicodeToString(PUNICODE_STRING Destination,
                                                            PCWSTR Source);
extern "C" VOID PELLIX_STDCALL RtlFreeUnicodeString(PUNICODE_STRING UnicodeString);

// Compares at most Count characters ignoring case, as the C library's _wcsnicmp does.
extern "C" int PELLIX_CDECL _wcsnicmp(PCWSTR String1, PCWSTR String2, SIZE_T Count);

// Bounded formatting into a buffer of DestinationBytes bytes (always terminated when it is not
// 0): STATUS_BUFFER_OVERFLOW when the text was cut, STATUS_INVALID_PARAMETER for a 0-byte
// buffer. Conversions: %d %i %u %x %X %c %s %% with flags '-' and '0', a width and the size
// prefixes 'l' and 'h'; in the wide form %s takes a wide string and %S an ANSI one (in the ANSI
// form the other way round), %ws and %ls a wide one in both.
extern "C" NTSTATUS PELLIX_CDECL RtlStringCbPrintfA(PSTR Destination, SIZE_T DestinationBytes,
                                                    PCSTR Format, ...);
extern "C" NTSTATUS PELLIX_CDECL RtlStringCbPrintfW(PWSTR Destination, SIZE_T DestinationBytes,
                                                    PCWSTR Format, ...);

#endif  // PELLIX_PLATFORM_NT_KERNEL_H_
