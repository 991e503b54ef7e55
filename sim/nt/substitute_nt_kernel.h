// The substitute Windows NT kernel of the bench: the services of platform/nt_kernel.h that the
// Windows NT driver builds call besides the port driver. One instance stands for one running
// system; the global routines of platform/nt_kernel.h work on the instance installed with
// NtKernel::Scope (by a test or by the substitute port driver):
//
//   pellix::sim::nt::NtKernel kernel;
//   kernel.setVersion(4, 0, 1381);
//   pellix::sim::nt::NtKernel::Scope installed(kernel);
//   ... DriverEntry(...) ...
//
// Calling one of those routines with no instance installed is a fault of the bench: it stops the
// program with a message.
//
// Processor level. The kernel keeps the current IRQL. The substitute port driver raises it around
// the entries it calls at a raised level (NtKernel::AtIrql kernel_level(kernel, DISPATCH_LEVEL)).
// A registry routine called above PASSIVE_LEVEL is recorded as a violation and refused: it
// changes nothing and answers STATUS_UNSUCCESSFUL, so a driver that relies on such a call
// shows the fault in what it leaves behind too.
//
// Work items. ExQueueWorkItem only queues; the queued routines run when someone drains the queue
// at passive level with runWorkItems(): the substitute port driver after each driver entry has
// returned, or a test. A routine may queue its item again; the drain runs at most `limit`
// routines, so an item that requeues itself forever stays pending instead of looping.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/nt_kernel.h"
#include "sim/installed_instance.h"
#include "sim/nt/nt_registry.h"

namespace pellix::sim::nt {

struct OsVersion {
  ULONG major = 5;
  ULONG minor = 0;
  ULONG build = 2195;
  std::u16string servicePack;  // CSDVersion text, empty for none
  bool checkedBuild = false;   // PsGetVersion's result
};

// What a real kernel would not have survived (or would have crashed on later).
enum class ViolationKind {
  RegistryAbovePassive,     // a registry routine called above PASSIVE_LEVEL
  IrqlRaiseBelowCurrent,    // KeRaiseIrql to a level below the current one
  IrqlLowerAboveCurrent,    // KeLowerIrql to a level above the current one
  WorkItemAboveDispatch,    // ExQueueWorkItem above DISPATCH_LEVEL
  WorkItemQueuedTwice,      // an item queued again while still queued (it is not queued twice)
  WorkItemInvalid,          // a null item or routine (ignored)
  InvalidHandle,            // a handle closed that was not open
  ForeignStringFree,        // RtlFreeUnicodeString of a buffer the kernel did not allocate
  DirectQueryTypeMismatch,  // a direct registry query of a string into number storage (refused)
};
const char* ViolationKindName(ViolationKind kind);

struct KernelViolation {
  ViolationKind kind;
  std::string routine;
  KIRQL irql;
  std::string detail;
};

class NtKernel : public InstalledInstance<NtKernel> {
 public:
  // Routines run by one drain of the work-item queue at most.
  static constexpr size_t kWorkItemDrainLimit = 1000;

  NtKernel();
  ~NtKernel();
  NtKernel(const NtKernel&) = delete;
  NtKernel& operator=(const NtKernel&) = delete;

  // What the global routines say when they find no kernel installed with NtKernel::Scope.
  static constexpr char kNotInstalled[] =
      "an NT kernel service was called with no substitute kernel installed "
      "(pellix::sim::nt::NtKernel::Scope)";

  // ---- Operating-system version ----
  void setVersion(const OsVersion& version) { version_ = version; }
  // Major, minor and build number; no service pack, free build.
  void setVersion(ULONG major, ULONG minor, ULONG build) {
    version_ = {major, minor, build, {}, false};
  }
  const OsVersion& version() const { return version_; }
  unsigned versionQueries() const { return versionQueries_; }

  // ---- Processor level ----
  KIRQL irql() const { return irql_; }
  void setIrql(KIRQL level) { irql_ = level; }
  // Runs a stretch of code at `level` and restores the previous level afterwards.
  class AtIrql {
   public:
    AtIrql(NtKernel& kernel, KIRQL level) : kernel_(kernel), previous_(kernel.irql()) {
      kernel.setIrql(level);
    }
    ~AtIrql() { kernel_.setIrql(previous_); }
    AtIrql(const AtIrql&) = delete;
    AtIrql& operator=(const AtIrql&) = delete;

   private:
    NtKernel& kernel_;
    KIRQL previous_;
  };

  // ---- Work items ----
  size_t pendingWorkItems() const { return workQueue_.size(); }
  // Runs queued routines at PASSIVE_LEVEL, oldest first, including those queued meanwhile, up
  // to `limit` of them; returns how many ran. The level is restored afterwards.
  size_t runWorkItems(size_t limit = kWorkItemDrainLimit);
  uint64_t workItemsQueued() const { return workItemsQueued_; }
  uint64_t workItemsRun() const { return workItemsRun_; }

  // ---- Registry ----
  NtRegistry& registry() { return *registry_; }
  const NtRegistry& registry() const { return *registry_; }

  // A restart of the machine: the registry loses its volatile keys and open handles, queued
  // work items are dropped and the level is PASSIVE_LEVEL again. Settings (version) stay.
  void reboot();

  // ---- Violations ----
  const std::vector<KernelViolation>& violations() const { return violations_; }
  size_t violationCount(ViolationKind kind) const;
  void clearViolations() { violations_.clear(); }
  void recordViolation(ViolationKind kind, std::string routine, std::string detail = {});

  // ---- Strings the kernel allocated for the driver (RtlAnsiStringToUnicodeString, direct
  // string queries), released by RtlFreeUnicodeString ----
  size_t liveStringBuffers() const { return strings_.size(); }
  PWSTR allocateString(size_t chars);
  bool freeString(PWSTR buffer);

  // ---- Service entries (the global routines forward here) ----
  BOOLEAN psGetVersion(PULONG major, PULONG minor, PULONG build, PUNICODE_STRING csdVersion);
  void keRaiseIrql(KIRQL level, PKIRQL oldLevel);
  void keLowerIrql(KIRQL level);
  void exQueueWorkItem(PWORK_QUEUE_ITEM item, WORK_QUEUE_TYPE type);
  // Records a violation unless the level is PASSIVE_LEVEL; true at passive level.
  bool checkPassive(const char* routine);

 private:
  OsVersion version_;
  unsigned versionQueries_ = 0;
  KIRQL irql_ = PASSIVE_LEVEL;
  std::deque<PWORK_QUEUE_ITEM> workQueue_;
  uint64_t workItemsQueued_ = 0;
  uint64_t workItemsRun_ = 0;
  std::unique_ptr<NtRegistry> registry_;
  std::vector<KernelViolation> violations_;
  std::map<PWSTR, std::unique_ptr<WCHAR[]>> strings_;
};

}  // namespace pellix::sim::nt
