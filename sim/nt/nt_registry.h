// The registry of the substitute NT kernel: the \REGISTRY tree with the machine's standard keys,
// key handles with their access rights and open/close accounting, the symbolic link
// CurrentControlSet -> ControlSet00n, volatile keys that vanish at a restart (with the whole
// HARDWARE hive, which the system rebuilds at every start), failures injected per routine and
// path, and a log of every registry call the driver made.
//
// The routines of platform/nt_kernel.h (ZwOpenKey ... RtlCreateRegistryKey) land in the service
// entries at the bottom; tests prepare and inspect the registry through the rest. Test-side paths
// are UTF-8 full paths such as "\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\PCI" and
// follow links as the kernel does.
//
// Names compare without regard to case whatever the object attributes say, as the registry
// does; the call log keeps the attributes, so a test can check that OBJ_CASE_INSENSITIVE was
// passed. A handle is checked for the right its operation needs (query, set value, enumerate);
// names relative to an open key need no right of it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nt_kernel.h"
#include "sim/nt/registry_tree.h"

namespace pellix::sim::nt {

class NtKernel;

enum class RegistryOp {
  ZwOpenKey,
  ZwCreateKey,
  ZwClose,
  ZwSetValueKey,
  ZwQueryKey,
  ZwEnumerateKey,
  RtlQueryRegistryValues,
  RtlCreateRegistryKey,
};
const char* RegistryOpName(RegistryOp op);

// One registry call of the driver, as the log keeps it.
struct RegistryCall {
  RegistryOp op = RegistryOp::ZwOpenKey;
  std::string path;        // full path of the key addressed (for handle calls: the handle's key)
  std::string valueName;   // ZwSetValueKey; the first value name of an RtlQueryRegistryValues
  ULONG index = 0;         // ZwEnumerateKey
  ACCESS_MASK access = 0;  // ZwOpenKey / ZwCreateKey
  ULONG attributes = 0;    // OBJECT_ATTRIBUTES.Attributes
  ULONG options = 0;       // ZwCreateKey create options; ZwQueryKey / ZwEnumerateKey class
  ULONG disposition = 0;   // ZwCreateKey: REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY
  NTSTATUS status = STATUS_SUCCESS;
  KIRQL irql = PASSIVE_LEVEL;
  bool injected = false;  // the status came from an injected failure
};

struct RegistryHandleInfo {
  std::string path;
  ACCESS_MASK access = 0;
  bool kernelHandle = false;  // opened with OBJ_KERNEL_HANDLE
};

class NtRegistry {
 public:
  // Standard paths.
  static constexpr const char* kMachine = "\\REGISTRY\\MACHINE";
  static constexpr const char* kDeviceMap = "\\REGISTRY\\MACHINE\\HARDWARE\\DEVICEMAP";
  static constexpr const char* kCurrentControlSet =
      "\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet";
  // Longest key name component, in characters.
  static constexpr size_t kMaxKeyNameChars = 255;

  explicit NtRegistry(NtKernel& kernel);
  ~NtRegistry();
  NtRegistry(const NtRegistry&) = delete;
  NtRegistry& operator=(const NtRegistry&) = delete;

  // ---- Preparing and inspecting (tests, the substitute port driver) ----
  RegistryTree& tree() { return tree_; }
  // The key at a full path, links followed; null when there is none.
  std::shared_ptr<RegistryKey> key(std::string_view path) const;
  bool exists(std::string_view path) const { return key(path) != nullptr; }
  // Creates the key and any missing key above it (volatile ones when asked).
  RegistryKey& createKey(std::string_view path, bool isVolatile = false);
  bool removeKey(std::string_view path);
  void setDword(std::string_view path, std::string_view name, ULONG value);
  void setString(std::string_view path, std::string_view name, std::string_view text);
  void setValue(std::string_view path, std::string_view name, ULONG type,
                std::vector<uint8_t> data);
  const RegistryValue* value(std::string_view path, std::string_view name) const;
  std::optional<ULONG> dword(std::string_view path, std::string_view name) const;
  std::optional<std::string> string(std::string_view path, std::string_view name) const;
  std::vector<std::string> subkeyNames(std::string_view path) const;

  // The service key of an installed driver: ControlSet001\Services\<name> with Type 1 (kernel
  // driver), Start 3, ErrorControl 1 and ImagePath "System32\DRIVERS\<name>.sys". Returns its path.
  std::string installService(std::string_view name);
  // What a port driver writes for its port N into the SCSI device map (volatile): the key
  // "Scsi Port N" with the REG_DWORD "IOAddress" and, below it, "Scsi Bus 0". Returns its path.
  std::string addScsiPortKey(unsigned port, ULONG ioAddress);

  // Which ControlSet00n CurrentControlSet stands for (1 at start).
  void setCurrentControlSet(unsigned number);
  // A restart of the machine: volatile keys and the HARDWARE hive's contents vanish (the empty
  // DEVICEMAP, DESCRIPTION and RESOURCEMAP keys are made again), handles still open are lost.
  void reboot();

  // ---- Handles ----
  size_t openHandles() const { return handles_.size(); }
  uint64_t handlesOpened() const { return opened_; }
  uint64_t handlesClosed() const { return closed_; }
  // Handles that were still open at the last restarts.
  uint64_t handlesLostAtReboot() const { return lostAtReboot_; }
  std::vector<RegistryHandleInfo> handles() const;

  // ---- Failures on demand ----
  // The next `times` calls of `op` on `path` (any path when empty; a full path, compared without
  // regard to case, as the driver names it or as it resolves) answer `status` and change
  // nothing. times < 0: every call.
  void failCall(RegistryOp op, std::string_view path, NTSTATUS status, int times = -1);
  void clearFaults() { faults_.clear(); }

  // ---- The log ----
  const std::vector<RegistryCall>& calls() const { return calls_; }
  std::vector<RegistryCall> callsTo(RegistryOp op) const;
  void clearCalls() { calls_.clear(); }

  // ---- Service entries of platform/nt_kernel.h ----
  NTSTATUS zwOpenKey(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes);
  NTSTATUS zwCreateKey(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                       PUNICODE_STRING keyClass, ULONG options, PULONG disposition);
  NTSTATUS zwClose(HANDLE handle);
  NTSTATUS zwSetValueKey(HANDLE handle, PUNICODE_STRING valueName, ULONG type, PVOID data,
                         ULONG size);
  NTSTATUS zwQueryKey(HANDLE handle, KEY_INFORMATION_CLASS infoClass, PVOID buffer, ULONG length,
                      PULONG resultLength);
  NTSTATUS zwEnumerateKey(HANDLE handle, ULONG index, KEY_INFORMATION_CLASS infoClass, PVOID buffer,
                          ULONG length, PULONG resultLength);
  NTSTATUS rtlQueryRegistryValues(ULONG relativeTo, PCWSTR path, PRTL_QUERY_REGISTRY_TABLE table,
                                  PVOID context);
  NTSTATUS rtlCreateRegistryKey(ULONG relativeTo, PWSTR path);

 private:
  struct OpenHandle {
    std::shared_ptr<RegistryKey> key;
    ACCESS_MASK access;
    bool kernelHandle;
  };
  struct Fault {
    RegistryOp op;
    std::string path;
    NTSTATUS status;
    int remaining;
  };
  // Where a name leads: the key when it exists, else the parent that would hold it.
  struct Lookup {
    NTSTATUS status = STATUS_SUCCESS;
    std::shared_ptr<RegistryKey> key;
    std::shared_ptr<RegistryKey> parent;
    std::string lastName;
    std::string requested;  // the full path as named
    // The full path it resolves to (links followed), also for a key yet to be created.
    std::string canonical() const;
  };

  void buildStandardKeys();
  Lookup lookup(std::string_view fullPath) const;
  Lookup lookupAttributes(const OBJECT_ATTRIBUTES* attributes) const;
  // Full path for the relative forms of the Rtl registry routines ("" when not valid).
  NTSTATUS relativePath(ULONG relativeTo, PCWSTR path, std::string* fullPath) const;
  // The start of ZwOpenKey and ZwCreateKey: the name looked up, an injected failure applied;
  // false when the call ends there.
  bool nameCall(RegistryCall& call, PHANDLE handle, POBJECT_ATTRIBUTES attributes, Lookup* where);
  // The start of the relative Rtl registry routines: the path made full and looked up, an
  // injected failure applied; false when the call ends there (call.status says why).
  bool relativeCall(RegistryCall& call, ULONG relativeTo, PCWSTR path, Lookup* where);
  OpenHandle* findHandle(HANDLE handle);
  // The open handle of a handle call, checked for an injected failure, a deleted key and the
  // right `needed`; null when the call ends there (call.status says why).
  OpenHandle* handleCall(RegistryCall& call, HANDLE handle, ACCESS_MASK needed);
  HANDLE addHandle(std::shared_ptr<RegistryKey> key, ACCESS_MASK access, bool kernelHandle);
  // An injected failure for this call, if one is armed.
  std::optional<NTSTATUS> injected(RegistryOp op, const std::string& requested,
                                   const std::string& canonical);
  NTSTATUS log(RegistryCall call);
  NTSTATUS createBelow(Lookup& where, bool isVolatile, PUNICODE_STRING keyClass,
                       std::shared_ptr<RegistryKey>* created, bool* isNew);
  NTSTATUS keyInformation(const RegistryKey& key, KEY_INFORMATION_CLASS infoClass, PVOID buffer,
                          ULONG length, PULONG resultLength) const;
  NTSTATUS queryEntry(const RegistryKey& key, RTL_QUERY_REGISTRY_TABLE& entry, PVOID context);
  NTSTATUS deliver(RTL_QUERY_REGISTRY_TABLE& entry, const std::u16string& name, ULONG type,
                   const uint8_t* data, ULONG size, PVOID context);
  uint64_t tick() { return ++writeClock_; }

  NtKernel& kernel_;
  RegistryTree tree_;
  unsigned currentControlSet_ = 1;
  std::map<uintptr_t, OpenHandle> handles_;
  uintptr_t nextHandle_ = 0x80000004u;
  uint64_t opened_ = 0;
  uint64_t closed_ = 0;
  uint64_t lostAtReboot_ = 0;
  std::vector<Fault> faults_;
  std::vector<RegistryCall> calls_;
  uint64_t writeClock_ = 0;
};

}  // namespace pellix::sim::nt
