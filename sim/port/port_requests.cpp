// Requests: the queue, one request at a time per logical unit, NextRequest gating, completion,
// ScsiPortCompleteRequest, time-outs, RequestTimerCall timers and the per-unit extensions.
#include <algorithm>
#include <cstring>

#include "sim/port/driver_waits.h"
#include "sim/port/port_adapter.h"

namespace pellix::sim {

namespace {

// Time-outs in a request block are in seconds while the clock counts microseconds, so a
// TimeOutValue of 10 becomes 10,000,000.
constexpr Micros kMicrosPerSecond = 1000000;

// These names appear only in the completion trace line written by finish(). The "?" after the
// switch is reached only for a value outside the four cases.
const char* CompletedByName(CompletedBy by) {
  switch (by) {
    case CompletedBy::Driver:
      return "RequestComplete";
    case CompletedBy::CompleteRequest:
      return "ScsiPortCompleteRequest";
    case CompletedBy::TimeOut:
      return "time-out";
    case CompletedBy::Removed:
      return "removal";
  }
  return "?";
}

}  // namespace

// Only queues the request; startNext() hands it to the driver later. A null block, an adapter that
// is not running, or a block already held or queued is reported through fault() and leaves no
// completion. On a removed adapter the request ends at once with SRB_STATUS_NO_DEVICE instead of
// entering the queue.
void PortDriver::submit(PSCSI_REQUEST_BLOCK srb, SubmitOptions options) {
  if (srb == nullptr || options.adapter >= adapters_.size() ||
      !adapters_[options.adapter]->initialized) {
    fault("request submitted to an adapter that is not running");
    return;
  }
  Adapter& a = *adapters_[options.adapter];
  if (a.removed) {
    completedIndex_.erase(srb);
    endRequest(a.index, srb, SRB_STATUS_NO_DEVICE, CompletedBy::Removed);
    return;
  }
  // A block's address is its identity: held is keyed by it, so the same block must not be in
  // progress or queued twice.
  if (a.held.count(srb) != 0) {
    fault("request submitted again while the driver holds it");
    return;
  }
  for (const Pending& p : a.queue) {
    if (p.srb == srb) {
      fault("request submitted again while it is queued");
      return;
    }
  }
  // Blocks may be reused. Dropping the earlier result makes completed() answer false until this
  // new submission ends.
  completedIndex_.erase(srb);
  srb->SrbStatus = SRB_STATUS_PENDING;
  a.queue.push_back(Pending{srb, options, 0});
}

bool PortDriver::completed(PSCSI_REQUEST_BLOCK srb) const {
  return completedIndex_.count(srb) != 0;
}

// Returns null while the block has no recorded result, which includes the time between a
// resubmission and its end. The pointer refers to the index entry itself, which submit() erases
// when the block is used again.
const Completion* PortDriver::completionOf(PSCSI_REQUEST_BLOCK srb) const {
  auto it = completedIndex_.find(srb);
  return it == completedIndex_.end() ? nullptr : &it->second;
}

// Gives the first tick strictly after the time. With a tick of 1,000,000, a time of 2,500,000
// gives 3,000,000, and 3,000,000 itself gives 4,000,000. A configured tick of 0 counts as one
// second, which also avoids dividing by zero.
Micros PortDriver::nextTick(Micros time) const {
  const Micros tick = settings_.tick == 0 ? kMicrosPerSecond : settings_.tick;
  return (time / tick + 1) * tick;
}

void PortDriver::holdAfterReset(Adapter& a) {
  const Micros until = machine_.clock.now() + settings_.resetHold;
  // A hold is only ever lengthened: a new one that would end no later than the present one changes
  // nothing.
  if (settings_.resetHold == 0 || until <= a.holdUntil) {
    return;
  }
  a.holdUntil = until;
  machine_.clock.scheduleAt(until, [] {});  // wakes the machine when the hold ends
}

// Starts at most one request and returns true only when HwStartIo was called. The driver must have
// asked for more work since the last start (readyForNext), and an adapter that is pausing or still
// within its reset hold starts nothing.
bool PortDriver::startNext(Adapter& a) {
  const Micros now = machine_.clock.now();
  if (!a.readyForNext || a.pausing || a.queue.empty() || now < a.holdUntil) {
    return false;
  }
  // The first queued request whose logical unit has none in progress.
  auto it = a.queue.begin();
  LuKey lu{};
  for (; it != a.queue.end(); ++it) {
    lu = LuKey{it->srb->PathId, it->srb->TargetId, it->srb->Lun};
    // Requests can overtake each other: if the head is for a busy unit or waits for its retry
    // tick, the search goes on to the next one. With A for a busy target 0 ahead of B for an idle
    // target 1, B starts and A keeps its place.
    if (!a.luBusy(lu) && it->notBefore <= now) {
      break;
    }
  }
  if (it == a.queue.end()) {
    return false;
  }
  // Held owns whatever is made for this one start: the extension block, the data copy and the
  // Windows 9x record. It must live until the driver is done with the request, and releaseHeld()
  // undoes what is set up below.
  auto held = std::make_unique<Held>();
  // The entry is copied before the erase below, which invalidates the iterator.
  held->pending = *it;
  held->lu = lu;
  held->startedAt = machine_.clock.now();
  // The held map is sorted by block address, so this running number is what tells firstHeld()
  // which request started earlier.
  held->order = startedCount_++;
  a.queue.erase(it);
  PSCSI_REQUEST_BLOCK srb = held->pending.srb;
  srb->SrbStatus = SRB_STATUS_PENDING;
  srb->NextSrb = nullptr;

  // A fresh SrbExtension for every request, physically placed for the bus-master engine. It
  // starts the configured bytes past a page boundary (so past an 8-byte one), at the same
  // physical address on every host.
  ULONG extensionSize = a.config.SrbExtensionSize;
  srb->SrbExtension = nullptr;
  if (extensionSize != 0) {
    // The remainder keeps the offset within 0 to 7; a setting of 12 gives 4.
    uint8_t* extension = AlignedBlock(&held->srbExtensionBlock, extensionSize, kPageSize,
                                      settings_.srbExtensionMisalign % 8);
    // Filling the block means a driver that reads its extension before writing it sees the
    // configured byte, not leftovers from earlier memory use.
    std::memset(extension, settings_.srbExtensionFill, extensionSize);
    pages_.place(extension, extensionSize, PagePlacement::Contiguous);
    srb->SrbExtension = extension;
  }

  // The driver works on a copy of the data buffer in pages of the port driver's own when the
  // caller asks for its buffer to sit dataMisalign bytes past a page boundary (the bench's own
  // buffers, whose host addresses would otherwise decide their physical ones; not one it placed
  // itself) and the buffer does not already, and when the buffer breaks the driver's
  // AlignmentMask. The copy starts page-aligned, or dataMisalign bytes past the page boundary
  // when that keeps the mask.
  const bool hasData = srb->DataBuffer != nullptr && srb->DataTransferLength != 0;
  const uint8_t* placedStart = nullptr;
  size_t placedLength = 0;
  if (hasData) {
    const ULONG mask = a.config.AlignmentMask;
    // A buffer the page table already knows keeps its place, even when the caller asked for own
    // pages.
    const bool ownPages = held->pending.options.ownPages &&
                          !pages_.bufferOf(srb->DataBuffer, &placedStart, &placedLength);
    const uintptr_t wanted = settings_.dataMisalign % kPageSize;
    const auto hostAt = reinterpret_cast<uintptr_t>(srb->DataBuffer);
    // This is the address as far as alignment goes. For own pages the offset in the page stands in
    // for it, since the page boundary itself adds no low bits. With a mask of 3 and a wanted
    // offset of 2, 2 & 3 is not zero, so the mask is broken and the copy starts at offset 0.
    const uintptr_t seenAt = ownPages ? wanted : hostAt;
    const bool breaksMask = mask != 0 && (seenAt & mask) != 0;
    const bool misplaced = ownPages && hostAt % kPageSize != wanted;
    if (misplaced || breaksMask) {
      const size_t length = srb->DataTransferLength;
      // When the mask is kept, only misplaced can have led here. That requires ownPages, so seenAt
      // is the wanted offset and is below a page, not a full host address.
      const size_t offset = breaksMask ? 0 : seenAt;
      // The extra page leaves room to move up to a page boundary wherever the allocation happens
      // to start.
      const size_t needed = length + offset + kPageSize;
      // One buffer is kept from earlier requests to save allocations. Both tests are needed,
      // because spareCopyBytes_ keeps its old value after the buffer has been moved out.
      if (spareCopy_ && spareCopyBytes_ >= needed) {
        held->dataCopy = std::move(spareCopy_);
        held->dataCopyBytes = spareCopyBytes_;
      } else {
        held->dataCopy.reset(new uint8_t[needed]);  // every byte is copied in below
        held->dataCopyBytes = needed;
      }
      uint8_t* copy = AlignedAt(held->dataCopy.get(), kPageSize, offset);
      std::memcpy(copy, srb->DataBuffer, length);
      // The original pointer and length are kept apart from the block because the driver may
      // change DataTransferLength before the request ends.
      held->callerBuffer = srb->DataBuffer;
      held->callerLength = length;
      srb->DataBuffer = copy;
      if (breaksMask && machine_.trace.enabled()) {
        machine_.trace.event(
            Format("port driver: data buffer breaks AlignmentMask 0x%X; the driver "
                   "gets an aligned copy",
                   mask));
      }
    }
  }

  // The data buffer (or its copy) gets physical pages unless the caller placed it already.
  if (hasData && !pages_.bufferOf(srb->DataBuffer, &placedStart, &placedLength)) {
    // dataPlaced records that these pages were assigned here, so releaseHeld() gives back only
    // them and leaves a placement made by the caller alone. The request's own placement wins over
    // the general setting.
    held->dataPlaced = pages_.place(srb->DataBuffer, srb->DataTransferLength,
                                    held->pending.options.placement.value_or(settings_.placement));
    if (!held->dataPlaced) {
      machine_.trace.event("port driver: data buffer could not be given physical pages");
    }
  }

  // Windows 9x: the request record the block came from.
  if (settings_.flavour == PortFlavour::Windows9x) {
    if (held->pending.options.withoutW9xRecord) {
      // With no record linked, armTimeOut() falls back to the block's TimeOutValue.
      srb->W9xRequestLink = nullptr;
    } else if (srb->W9xRequestLink == nullptr) {
      held->ownRecord = std::make_unique<W9X_REQUEST_RECORD>();
      std::memset(held->ownRecord.get(), 0, sizeof(W9X_REQUEST_RECORD));
      // The record's fields are 16 bits wide, so longer time-outs are capped: 70,000 seconds
      // becomes 65,535 rather than wrapping to 4,464.
      auto seconds = static_cast<USHORT>(srb->TimeOutValue > 0xFFFF ? 0xFFFF : srb->TimeOutValue);
      held->ownRecord->FirstTimeOut = seconds;
      held->ownRecord->SecondTimeOut = seconds;
      held->ownRecord->TransferLength = srb->DataTransferLength;
      srb->W9xRequestLink = held->ownRecord.get();
      // Marks the link for clearing in releaseHeld(), since the record dies with Held. A record
      // the caller linked is left in place.
      held->linkedOwnRecord = true;
    }
  }

  // Must be cleared before HwStartIo: the driver may send NextRequest from inside that call, and
  // clearing it afterwards would lose the request for more work.
  a.readyForNext = false;
  // The request has to be in held before the driver sees it, because a driver may complete it
  // inside HwStartIo and notifyRequestComplete() looks it up there.
  a.held.emplace(srb, std::move(held));
  started_.push_back(StartRecord{machine_.clock.now(), a.index, srb, FALSE});
  // An index is kept instead of a reference, so the result can still be stored if the list grows
  // during the call.
  size_t record = started_.size() - 1;
  if (machine_.trace.enabled()) {
    machine_.trace.event(Format("port driver: HwStartIo target %u lun %u cdb %02X", srb->TargetId,
                                srb->Lun, srb->Cdb[0]));
  }
  if (observer_ != nullptr) {
    observer_->started(*srb);
  }
  BOOLEAN result = entry("HwStartIo", [&] { return a.registration.hwStartIo(a.extension, srb); });
  started_[record].result = result;

  // Looked up again because the request may already have ended inside HwStartIo. Only one still in
  // progress gets a time-out.
  auto still = a.held.find(srb);
  if (still != a.held.end()) {
    armTimeOut(a, *still->second);
  }
  return true;
}

// Runs after HwStartIo has returned, so time-out values the driver changed there count. The
// deadline is still measured from startedAt: a start at 2,500,000 with 10 seconds gives
// 12,500,000, and with 0 seconds and a one-second tick it gives 3,000,000.
void PortDriver::armTimeOut(Adapter& a, Held& held) {
  PSCSI_REQUEST_BLOCK srb = held.pending.srb;
  Micros seconds = srb->TimeOutValue;
  // Under Windows 9x the originating request's time-outs govern (the driver may raise them).
  if (settings_.flavour == PortFlavour::Windows9x && srb->W9xRequestLink != nullptr) {
    const W9X_REQUEST_RECORD* record = srb->W9xRequestLink;
    // The larger of the two governs, so 10 and 30 give 30 seconds. If both are 0, TimeOutValue
    // stays in force.
    Micros recorded =
        record->FirstTimeOut > record->SecondTimeOut ? record->FirstTimeOut : record->SecondTimeOut;
    if (recorded != 0) {
      seconds = recorded;
    }
  }
  // A time-out of 0 runs out at the next tick, as the port driver counts it down there.
  Micros deadline =
      seconds == 0 ? nextTick(held.startedAt) : held.startedAt + seconds * kMicrosPerSecond;
  held.timeOutAt = deadline;
  // The event only marks the request; handleTimeOut() resets the bus later, outside the clock
  // callback. It finds the request by block, not through a kept Held pointer, and clears
  // timeOutEvent so that releaseHeld() does not cancel an event that has already run. The adapter
  // is captured by reference and must outlive the event.
  held.timeOutEvent = machine_.clock.scheduleAt(deadline, [&a, srb] {
    auto it = a.held.find(srb);
    if (it != a.held.end()) {
      it->second->timeOutEvent.reset();
      it->second->timedOut = true;
    }
  });
}

// Gives how long from now it takes until the last held request has passed its deadline, plus a
// fixed margin. At 5,000,000 with deadlines of 4,000,000 and 7,000,000 the answer is 2,000,000
// plus the margin; with nothing held it is the margin alone.
Micros PortDriver::drainBound(const Adapter& a) const {
  const Micros now = machine_.clock.now();
  Micros latest = now;  // a time-out that has passed counts from now
  for (const auto& entry : a.held) {
    latest = std::max(latest, entry.second->timeOutAt);
  }
  return latest - now + driver_waits::kPastTimeOut;
}

// Scans all held requests for the lowest start order, since the map's own order says nothing about
// time. Returns end() when none qualifies.
std::map<PSCSI_REQUEST_BLOCK, std::unique_ptr<PortDriver::Held>>::iterator PortDriver::firstHeld(
    Adapter& a, bool timedOutOnly) {
  auto first = a.held.end();
  for (auto it = a.held.begin(); it != a.held.end(); ++it) {
    if ((!timedOutOnly || it->second->timedOut) &&
        (first == a.held.end() || it->second->order < first->second->order)) {
      first = it;
    }
  }
  return first;
}

// Handles one expired request per call and returns false when there is none, so further ones need
// further calls.
bool PortDriver::handleTimeOut(Adapter& a) {
  // The request started first goes first when several ran out at once.
  auto timedOut = firstHeld(a, true);
  if (timedOut == a.held.end()) {
    return false;
  }
  timedOut->second->timedOut = false;
  // The block pointer is copied out because the driver may complete the request during HwResetBus,
  // which erases the map entry and leaves the iterator invalid.
  PSCSI_REQUEST_BLOCK request = timedOut->first;
  machine_.trace.event(
      Format("port driver: request to target %u timed out; HwResetBus", request->TargetId));
  BOOLEAN reset =
      entry("HwResetBus", [&] { return a.registration.hwResetBus(a.extension, request->PathId); });
  timeOuts_.push_back(TimeOutRecord{machine_.clock.now(), a.index, request, reset});
  ++timeOutCount_;
  auto still = a.held.find(request);
  if (still != a.held.end()) {
    // Set before finish(), which copies the block's status into the completion record.
    request->SrbStatus = SRB_STATUS_TIMEOUT;
    finish(a, still, CompletedBy::TimeOut);
  }
  // After the reset and its hold the port driver goes on with the next request.
  a.readyForNext = true;
  holdAfterReset(a);
  return true;
}

// Returns the block to the state the caller gave it and must run before the request is queued
// again or reported. The steps depend on their order: the pages are released while DataBuffer
// still points at the placed buffer, and only then is the caller's pointer restored.
void PortDriver::releaseHeld(Held& held) {
  PSCSI_REQUEST_BLOCK srb = held.pending.srb;
  if (held.timeOutEvent) {
    machine_.clock.cancel(*held.timeOutEvent);
    held.timeOutEvent.reset();
  }
  if (held.dataPlaced) {
    pages_.release(srb->DataBuffer);
    held.dataPlaced = false;
  }
  if (held.dataCopy) {
    // Everything but a pure data-out request may have brought data in.
    const bool dataOutOnly =
        (srb->SrbFlags & (SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT)) == SRB_FLAGS_DATA_OUT;
    // Copies back the full original length, whatever DataTransferLength says now. A request with
    // neither direction flag, or with both, is copied back too.
    if (!dataOutOnly) {
      std::memcpy(held.callerBuffer, srb->DataBuffer, held.callerLength);
    }
    srb->DataBuffer = held.callerBuffer;
    // Keeps the larger buffer as the spare, so the spare's size never shrinks. A smaller copy is
    // simply freed.
    if (held.dataCopyBytes > spareCopyBytes_ || !spareCopy_) {
      spareCopy_ = std::move(held.dataCopy);
      spareCopyBytes_ = held.dataCopyBytes;
    }
    held.dataCopy.reset();
  }
  if (held.srbExtensionBlock) {
    pages_.release(srb->SrbExtension);
    srb->SrbExtension = nullptr;
  }
  if (held.linkedOwnRecord) {
    srb->W9xRequestLink = nullptr;
  }
}

// Common end for requests that were started. It takes the request out of held, which frees its
// logical unit, undoes the setup, and then either queues it again or records a completion.
void PortDriver::finish(Adapter& a,
                        std::map<PSCSI_REQUEST_BLOCK, std::unique_ptr<Held>>::iterator it,
                        CompletedBy by) {
  // Ownership is taken first, since erasing the entry would otherwise destroy the Held that is
  // still needed.
  std::unique_ptr<Held> held = std::move(it->second);
  a.held.erase(it);
  releaseHeld(*held);
  PSCSI_REQUEST_BLOCK srb = held->pending.srb;
  // Only an end reported by the driver itself is retried; a busy status set through
  // ScsiPortCompleteRequest is final. SRB_STATUS strips the flag bits before the comparison. With
  // busyRetries at 3 a request is offered up to four times, and the fourth busy answer is recorded
  // as its completion.
  if (by == CompletedBy::Driver && SRB_STATUS(srb->SrbStatus) == SRB_STATUS_BUSY &&
      held->pending.busyRetries < settings_.busyRetries) {
    // The adapter is busy: the request goes back to the head of the queue, to be offered again
    // at the next tick.
    Pending again = held->pending;
    ++again.busyRetries;
    again.notBefore = nextTick(machine_.clock.now());
    machine_.clock.scheduleAt(again.notBefore, [] {});  // wakes the machine for the retry
    machine_.trace.event(
        Format("port driver: target %u busy, request queued again", srb->TargetId));
    a.queue.push_front(again);
    // No completion is recorded on this path, so completed() stays false until a later attempt
    // ends.
    return;
  }
  Completion c{machine_.clock.now(),    a.index, srb, srb->SrbStatus, srb->ScsiStatus,
               srb->DataTransferLength, by};
  completions_.push_back(c);
  // The list keeps each completion, while the index keeps the latest per block. Both are updated
  // before the observer is told, so it can already look up the result.
  completedIndex_[srb] = c;
  if (observer_ != nullptr) {
    observer_->completed(c);
  }
  if (machine_.trace.enabled()) {
    machine_.trace.event(Format("port driver: request to target %u completed by %s, status %02X",
                                srb->TargetId, CompletedByName(by), srb->SrbStatus));
  }
}

// ---- Notifications ----------------------------------------------------------------------------

Notification& PortDriver::recordNotification(const Adapter& a, SCSI_NOTIFICATION_TYPE type) {
  // Fills in the common fields only. Callers add their own through the returned reference right
  // after, so the observer is given just the type.
  Notification n;
  n.time = machine_.clock.now();
  n.adapter = a.index;
  n.type = type;
  notifications_.push_back(n);
  if (observer_ != nullptr) {
    observer_->notified(type);
  }
  return notifications_.back();
}

// The notification is logged even when the request turns out not to be held. A null block ends in
// the fault as well, because submit() never lets one in.
void PortDriver::notifyRequestComplete(PVOID extension, PSCSI_REQUEST_BLOCK srb) {
  Adapter* a = adapterOf(extension, "RequestComplete");
  if (a == nullptr) {
    return;
  }
  Notification& n = recordNotification(*a, RequestComplete);
  n.srb = srb;
  n.status = srb != nullptr ? srb->SrbStatus : 0;
  auto it = a->held.find(srb);
  if (it == a->held.end()) {
    fault("RequestComplete for a request the port driver does not hold");
    return;
  }
  finish(*a, it, CompletedBy::Driver);
}

// Only opens the gate. The next HwStartIo comes from a later startNext(), so the driver is not
// entered again from inside its own notification.
void PortDriver::notifyNextRequest(PVOID extension) {
  Adapter* a = adapterOf(extension, "NextRequest");
  if (a == nullptr) {
    return;
  }
  recordNotification(*a, NextRequest);
  a->readyForNext = true;
}

void PortDriver::notifyNextLuRequest(PVOID extension, UCHAR pathId, UCHAR targetId, UCHAR lun) {
  Adapter* a = adapterOf(extension, "NextLuRequest");
  if (a == nullptr) {
    return;
  }
  Notification& n = recordNotification(*a, NextLuRequest);
  n.pathId = pathId;
  n.targetId = targetId;
  n.lun = lun;
  a->readyForNext = true;  // one request per unit: the unit's own gate is its held request
}

// Starts or lengthens the hold on new requests. Held requests are not ended here; that is left to
// the driver or their time-outs.
void PortDriver::notifyResetDetected(PVOID extension) {
  Adapter* a = adapterOf(extension, "ResetDetected");
  if (a == nullptr) {
    return;
  }
  recordNotification(*a, ResetDetected);
  holdAfterReset(*a);
  if (machine_.trace.enabled()) {
    machine_.trace.event(Format("port driver: adapter %zu ResetDetected", a->index));
  }
}

void PortDriver::notifyTimer(PVOID extension, PHW_TIMER routine, ULONG micros) {
  Adapter* a = adapterOf(extension, "RequestTimerCall");
  if (a == nullptr) {
    return;
  }
  Notification& n = recordNotification(*a, RequestTimerCall);
  n.timer = routine;
  n.micros = micros;

  // One timer per adapter: a new request replaces the one pending, 0 microseconds cancels it.
  Timer& t = a->timer;
  if (t.event) {
    machine_.clock.cancel(*t.event);
    t.event.reset();
    timers_[t.record].cancelled = true;
  }
  // Also drops an expiry that has come due but whose routine has not been called yet.
  t.due = false;
  t.routine = nullptr;
  if (micros == 0 || routine == nullptr) {
    return;
  }
  Micros now = machine_.clock.now();
  timers_.push_back(TimerRecord{a->index, routine, now, micros, now + micros, std::nullopt, false});
  t.record = timers_.size() - 1;
  ++timersArmed_;
  t.routine = routine;
  Adapter* adapter = a;
  // The event just marks the timer as due; fireTimer() calls the driver's routine later.
  t.event = machine_.clock.scheduleAt(now + micros, [adapter] {
    adapter->timer.event.reset();
    adapter->timer.due = true;
  });
  if (machine_.trace.enabled()) {
    machine_.trace.event(
        Format("port driver: adapter %zu timer armed for %u us", a->index, micros));
  }
}

// Takes the types without a handler of their own. Each is logged, and anything but
// BusChangeDetected is then reported as a fault.
void PortDriver::notifyOther(PVOID extension, SCSI_NOTIFICATION_TYPE type) {
  Adapter* a = adapterOf(extension, "ScsiPortNotification");
  if (a == nullptr) {
    return;
  }
  recordNotification(*a, type);
  if (type != BusChangeDetected) {
    fault(Format("ScsiPortNotification type %d is not offered by this port driver",
                 static_cast<int>(type)));
  }
}

bool PortDriver::fireTimer(Adapter& a) {
  if (!a.timer.due) {
    return false;
  }
  // The timer's state is cleared and its record stamped before the routine runs, because the
  // routine may arm the timer again, which sets a new routine and record index.
  a.timer.due = false;
  PHW_TIMER routine = a.timer.routine;
  a.timer.routine = nullptr;
  timers_[a.timer.record].firedAt = machine_.clock.now();
  ++timersFired_;
  if (machine_.trace.enabled()) {
    machine_.trace.event(Format("port driver: adapter %zu timer fires", a.index));
  }
  entry("timer", [&] { routine(a.extension); });
  return true;
}

// Ends each held request whose unit matches the given address, with the given status. Requests
// still in the queue are untouched, and a call that matches nothing is recorded with a count of 0.
void PortDriver::completeRequest(PVOID extension, UCHAR pathId, UCHAR targetId, UCHAR lun,
                                 UCHAR status) {
  Adapter* a = adapterOf(extension, "ScsiPortCompleteRequest");
  if (a == nullptr) {
    return;
  }
  CompleteRequestCall call{machine_.clock.now(), a->index, pathId, targetId, lun, status, 0};
  for (auto it = a->held.begin(); it != a->held.end();) {
    // Taken before finish() erases the current entry; erasing from a map leaves iterators to other
    // entries valid.
    auto next = std::next(it);
    if (it->second->lu.matches(pathId, targetId, lun)) {
      it->first->SrbStatus = status;
      finish(*a, it, CompletedBy::CompleteRequest);
      ++call.ended;
    }
    it = next;
  }
  completeRequestCalls_.push_back(call);
  if (machine_.trace.enabled()) {
    machine_.trace.event(
        Format("port driver: ScsiPortCompleteRequest %u/%u/%u status %02X ended %zu", pathId,
               targetId, lun, status, call.ended));
  }
}

// Only records the entry; the request it names goes on unchanged.
void PortDriver::logError(PVOID extension, PSCSI_REQUEST_BLOCK srb, UCHAR pathId, UCHAR targetId,
                          UCHAR lun, ULONG errorCode, ULONG uniqueId) {
  Adapter* a = adapterOf(extension, "ScsiPortLogError");
  if (a == nullptr) {
    return;
  }
  errorLog_.push_back(ErrorLogEntry{machine_.clock.now(), a->index, srb, pathId, targetId, lun,
                                    errorCode, uniqueId});
  ++errorLogCount_;
  if (machine_.trace.enabled()) {
    machine_.trace.event(Format("port driver: error log 0x%X unique 0x%X (%u/%u/%u)", errorCode,
                                uniqueId, pathId, targetId, lun));
  }
}

// ---- Logical units ----------------------------------------------------------------------------

void* PortDriver::logicalUnit(size_t index, UCHAR pathId, UCHAR targetId, UCHAR lun) {
  Adapter& a = *adapters_.at(index);
  constexpr UCHAR kLunsPerTarget = 8;
  // A bus count of 0 is treated as one bus, so path 0 is always accepted here.
  UCHAR buses = a.config.NumberOfBuses == 0 ? 1 : a.config.NumberOfBuses;
  if (pathId >= buses || targetId >= a.config.MaximumNumberOfTargets || lun >= kLunsPerTarget) {
    return nullptr;
  }
  // The first call for an address creates the block and later calls return the same one, so what
  // the driver stores there lasts from request to request.
  auto& unit = a.units[LuKey{pathId, targetId, lun}];
  if (!unit) {
    // A size of 0 still allocates one byte, so a valid unit gets a usable non-null pointer and
    // null keeps meaning a rejected address.
    ULONG size = a.config.SpecificLuExtensionSize == 0 ? 1 : a.config.SpecificLuExtensionSize;
    unit = std::make_unique<uint8_t[]>(size);  // zeroed
  }
  return unit.get();
}

PVOID PortDriver::getLogicalUnit(PVOID extension, UCHAR pathId, UCHAR targetId, UCHAR lun) {
  Adapter* a = adapterOf(extension, "ScsiPortGetLogicalUnit");
  if (a == nullptr) {
    return nullptr;
  }
  return logicalUnit(a->index, pathId, targetId, lun);
}

}  // namespace pellix::sim
