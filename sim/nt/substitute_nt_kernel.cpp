/*
 * Plays the kernel services a driver calls, on the state of one NtKernel object: the current IRQL,
 * the work-item queue, the string buffers handed out and a list of violations. A wrong call is
 * recorded with the level it was made at, and the program goes on. Queuing a work item runs
 * nothing; runWorkItems() later takes the items off in order and calls their routines at passive
 * level.
 */
#include "sim/nt/substitute_nt_kernel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace pellix::sim::nt {

const char* ViolationKindName(ViolationKind kind) {
  switch (kind) {
    case ViolationKind::RegistryAbovePassive:
      return "registry routine above passive level";
    case ViolationKind::IrqlRaiseBelowCurrent:
      return "KeRaiseIrql below the current level";
    case ViolationKind::IrqlLowerAboveCurrent:
      return "KeLowerIrql above the current level";
    case ViolationKind::WorkItemAboveDispatch:
      return "work item queued above dispatch level";
    case ViolationKind::WorkItemQueuedTwice:
      return "work item queued while still queued";
    case ViolationKind::WorkItemInvalid:
      return "work item without item or routine";
    case ViolationKind::InvalidHandle:
      return "invalid handle";
    case ViolationKind::ForeignStringFree:
      return "string buffer freed that the kernel did not allocate";
    case ViolationKind::DirectQueryTypeMismatch:
      return "direct query of a string into number storage";
  }
  return "?";
}

// The registry gets this kernel before violations_ and strings_ are constructed, as they are
// declared after registry_, so its constructor must not record a violation.
NtKernel::NtKernel() : registry_(std::make_unique<NtRegistry>(*this)) {}

NtKernel::~NtKernel() = default;

BOOLEAN NtKernel::psGetVersion(PULONG major, PULONG minor, PULONG build,
                               PUNICODE_STRING csdVersion) {
  ++versionQueries_;
  if (major != nullptr) {
    *major = version_.major;
  }
  if (minor != nullptr) {
    *minor = version_.minor;
  }
  if (build != nullptr) {
    *build = version_.build;
  }
  if (csdVersion != nullptr) {
    // The kernel hands out its own copy of the text; the caller must not change it.
    auto bytes = static_cast<USHORT>(version_.servicePack.size() * sizeof(WCHAR));
    // Lengths are in bytes without a terminator: 14 characters give 28. The buffer is the text
    // inside version_, so a later setVersion() can invalidate it.
    csdVersion->Length = bytes;
    csdVersion->MaximumLength = bytes;
    csdVersion->Buffer = version_.servicePack.empty() ? nullptr : version_.servicePack.data();
  }
  return version_.checkedBuild ? TRUE : FALSE;
}

void NtKernel::recordViolation(ViolationKind kind, std::string routine, std::string detail) {
  violations_.push_back({kind, std::move(routine), irql_, std::move(detail)});
}

size_t NtKernel::violationCount(ViolationKind kind) const {
  return static_cast<size_t>(
      std::count_if(violations_.begin(), violations_.end(),
                    [kind](const KernelViolation& v) { return v.kind == kind; }));
}

bool NtKernel::checkPassive(const char* routine) {
  if (irql_ == PASSIVE_LEVEL) {
    return true;
  }
  recordViolation(ViolationKind::RegistryAbovePassive, routine);
  return false;
}

void NtKernel::keRaiseIrql(KIRQL level, PKIRQL oldLevel) {
  if (oldLevel != nullptr) {
    *oldLevel = irql_;
  }
  // Raising to the current level is allowed. A refused raise has still stored the old level, so a
  // KeLowerIrql with it stays valid.
  if (level < irql_) {
    recordViolation(ViolationKind::IrqlRaiseBelowCurrent, "KeRaiseIrql");
    return;
  }
  irql_ = level;
}

void NtKernel::keLowerIrql(KIRQL level) {
  if (level > irql_) {
    recordViolation(ViolationKind::IrqlLowerAboveCurrent, "KeLowerIrql");
    return;
  }
  irql_ = level;
}

void NtKernel::exQueueWorkItem(PWORK_QUEUE_ITEM item, WORK_QUEUE_TYPE) {
  if (item == nullptr || item->WorkerRoutine == nullptr) {
    recordViolation(ViolationKind::WorkItemInvalid, "ExQueueWorkItem");
    return;
  }
  // Unlike the other two violations this one does not return: the item is still queued.
  if (irql_ > DISPATCH_LEVEL) {
    recordViolation(ViolationKind::WorkItemAboveDispatch, "ExQueueWorkItem");
  }
  if (std::find(workQueue_.begin(), workQueue_.end(), item) != workQueue_.end()) {
    recordViolation(ViolationKind::WorkItemQueuedTwice, "ExQueueWorkItem");
    return;
  }
  // The kernel links the item while it is queued.
  item->List.Flink = &item->List;
  item->List.Blink = &item->List;
  workQueue_.push_back(item);
  ++workItemsQueued_;
}

size_t NtKernel::runWorkItems(size_t limit) {
  size_t ran = 0;
  AtIrql passive(*this, PASSIVE_LEVEL);
  while (!workQueue_.empty() && ran < limit) {
    PWORK_QUEUE_ITEM item = workQueue_.front();
    // Taken off and unlinked before the call, so that the routine can queue the same item again
    // without counting as queued twice. The item is not touched after the call.
    workQueue_.pop_front();
    item->List.Flink = nullptr;
    item->List.Blink = nullptr;
    ++ran;
    ++workItemsRun_;
    item->WorkerRoutine(item->Parameter);
    // The routine must leave the level as it found it.
    irql_ = PASSIVE_LEVEL;
  }
  return ran;
}

void NtKernel::reboot() {
  registry_->reboot();
  // The items are the callers' memory and must still exist here. Counters, violations and
  // allocated strings survive the restart.
  for (PWORK_QUEUE_ITEM item : workQueue_) {
    item->List.Flink = nullptr;
    item->List.Blink = nullptr;
  }
  workQueue_.clear();
  irql_ = PASSIVE_LEVEL;
}

PWSTR NtKernel::allocateString(size_t chars) {
  // The size is in characters, so a caller wanting a terminator counts it in. The buffer starts
  // zeroed, and a request for 0 still gets one element.
  auto buffer = std::make_unique<WCHAR[]>(chars == 0 ? 1 : chars);
  PWSTR p = buffer.get();
  strings_[p] = std::move(buffer);
  return p;
}

bool NtKernel::freeString(PWSTR buffer) {
  // Erasing the entry frees the buffer; a pointer not in the map, such as one already freed, gives
  // false and changes nothing.
  return strings_.erase(buffer) == 1;
}

}  // namespace pellix::sim::nt
