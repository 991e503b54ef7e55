// The exported routines of platform/nt_kernel.h that need the kernel's state: version, level,
// work items and the registry. Each forwards to the installed substitute kernel.
#include "platform/nt_kernel.h"
#include "sim/nt/substitute_nt_kernel.h"

using pellix::sim::nt::NtKernel;

// Runs without the passive-level check of the registry routines below, so it reaches the kernel at
// whatever level is current.
BOOLEAN PELLIX_STDCALL PsGetVersion(PULONG MajorVersion, PULONG MinorVersion, PULONG BuildNumber,
                                    PUNICODE_STRING CSDVersion) {
  return NtKernel::current().psGetVersion(MajorVersion, MinorVersion, BuildNumber, CSDVersion);
}

KIRQL PELLIX_STDCALL KeGetCurrentIrql(VOID) {
  return NtKernel::current().irql();
}

// The kernel object holds the level, so nothing is kept here. The caller gets the previous level
// through OldIrql and must hand that value back to KeLowerIrql; otherwise later registry calls are
// still judged at the raised level.
VOID PELLIX_STDCALL KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql) {
  NtKernel::current().keRaiseIrql(NewIrql, OldIrql);
}

VOID PELLIX_STDCALL KeLowerIrql(KIRQL NewIrql) {
  NtKernel::current().keLowerIrql(NewIrql);
}

// The item is passed on by pointer, so the caller must keep it valid until its worker routine has
// been called.
VOID PELLIX_STDCALL ExQueueWorkItem(PWORK_QUEUE_ITEM WorkItem, WORK_QUEUE_TYPE QueueType) {
  NtKernel::current().exQueueWorkItem(WorkItem, QueueType);
}

namespace {
// The registry routines: passive level only. A call from a raised level is recorded as a
// violation and refused: it changes nothing and answers STATUS_UNSUCCESSFUL.
template <typename Call>
NTSTATUS AtPassiveLevel(const char* routine, Call call) {
  // `routine` is the name the violation is recorded under, so each wrapper must pass its own. The
  // check and the registry come from the same kernel object.
  NtKernel& kernel = NtKernel::current();
  if (!kernel.checkPassive(routine)) {
    // The lambda has not run at this point, so the caller's output arguments (handles,
    // Disposition, ResultLength) keep their old contents and must not be read after this status.
    return STATUS_UNSUCCESSFUL;
  }
  return call(kernel.registry());
}
using pellix::sim::nt::NtRegistry;
}  // namespace

NTSTATUS PELLIX_STDCALL ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                                  POBJECT_ATTRIBUTES ObjectAttributes) {
  // The captures are references to the parameters. That works because AtPassiveLevel calls the
  // lambda before it returns and keeps no copy of it.
  return AtPassiveLevel("ZwOpenKey", [&](NtRegistry& r) {
    return r.zwOpenKey(KeyHandle, DesiredAccess, ObjectAttributes);
  });
}

// TitleIndex is accepted for the signature's sake and dropped; the other arguments reach the
// registry unchanged.
NTSTATUS PELLIX_STDCALL ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                                    POBJECT_ATTRIBUTES ObjectAttributes, ULONG /*TitleIndex*/,
                                    PUNICODE_STRING Class, ULONG CreateOptions,
                                    PULONG Disposition) {
  return AtPassiveLevel("ZwCreateKey", [&](NtRegistry& r) {
    return r.zwCreateKey(KeyHandle, DesiredAccess, ObjectAttributes, Class, CreateOptions,
                         Disposition);
  });
}

// A close refused for its level never reaches the registry, so the handle is not closed and the
// caller still owns it.
NTSTATUS PELLIX_STDCALL ZwClose(HANDLE Handle) {
  return AtPassiveLevel("ZwClose", [&](NtRegistry& r) { return r.zwClose(Handle); });
}

NTSTATUS PELLIX_STDCALL ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                                      ULONG /*TitleIndex*/, ULONG Type, PVOID Data,
                                      ULONG DataSize) {
  return AtPassiveLevel("ZwSetValueKey", [&](NtRegistry& r) {
    return r.zwSetValueKey(KeyHandle, ValueName, Type, Data, DataSize);
  });
}

NTSTATUS PELLIX_STDCALL ZwQueryKey(HANDLE KeyHandle, KEY_INFORMATION_CLASS KeyInformationClass,
                                   PVOID KeyInformation, ULONG Length, PULONG ResultLength) {
  return AtPassiveLevel("ZwQueryKey", [&](NtRegistry& r) {
    return r.zwQueryKey(KeyHandle, KeyInformationClass, KeyInformation, Length, ResultLength);
  });
}

// A loop over Index has to stop on any failure, not just on the end of the subkeys: at a raised
// level every index answers STATUS_UNSUCCESSFUL.
NTSTATUS PELLIX_STDCALL ZwEnumerateKey(HANDLE KeyHandle, ULONG Index,
                                       KEY_INFORMATION_CLASS KeyInformationClass,
                                       PVOID KeyInformation, ULONG Length, PULONG ResultLength) {
  return AtPassiveLevel("ZwEnumerateKey", [&](NtRegistry& r) {
    return r.zwEnumerateKey(KeyHandle, Index, KeyInformationClass, KeyInformation, Length,
                            ResultLength);
  });
}

// Environment is dropped, so the registry code cannot see a caller's own environment block.
// Context goes through untouched.
NTSTATUS PELLIX_STDCALL RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path,
                                               PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context,
                                               PVOID /*Environment*/) {
  return AtPassiveLevel("RtlQueryRegistryValues", [&](NtRegistry& r) {
    return r.rtlQueryRegistryValues(RelativeTo, Path, QueryTable, Context);
  });
}

NTSTATUS PELLIX_STDCALL RtlCreateRegistryKey(ULONG RelativeTo, PWSTR Path) {
  return AtPassiveLevel("RtlCreateRegistryKey",
                        [&](NtRegistry& r) { return r.rtlCreateRegistryKey(RelativeTo, Path); });
}
