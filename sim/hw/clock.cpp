/*
 * Runs events from a heap ordered by time and then by scheduling order, with the actions kept in a
 * table of reused slots. Cancelling frees the slot at once but leaves its heap entry behind, which
 * the slot's live flag and generation mark as stale. Stale entries are dropped when they reach the
 * top, before the front is used, or swept out together by compact.
 */
#include "sim/hw/clock.h"

#include <algorithm>

namespace pellix::sim {

void Clock::advanceTo(Micros when) {
  for (;;) {
    dropCancelled();
    if (heap_.empty() || heap_.front().when > when) {
      break;
    }
    runNextEvent();
  }
  // An action may itself have moved the clock past `when`; time is not set back.
  if (when > now_) {
    now_ = when;
  }
}

void Clock::dropCancelled() const {
  while (!heap_.empty() && !current(heap_.front())) {
    std::pop_heap(heap_.begin(), heap_.end(), Later);
    heap_.pop_back();
    --cancelled_;
  }
}

void Clock::compact() {
  constexpr size_t kSmallHeap = 64;
  // 70 stale entries against 100 pending ones stay; against 70 they are swept.
  if (cancelled_ < kSmallHeap || cancelled_ < live_) {
    return;
  }
  heap_.erase(
      std::remove_if(heap_.begin(), heap_.end(), [this](const Entry& e) { return !current(e); }),
      heap_.end());
  std::make_heap(heap_.begin(), heap_.end(), Later);
  cancelled_ = 0;
}

bool Clock::runNextEvent() {
  dropCancelled();
  if (heap_.empty()) {
    return false;
  }
  Entry e = heap_.front();
  std::pop_heap(heap_.begin(), heap_.end(), Later);
  heap_.pop_back();
  Slot& slot = slots_[e.slot];
  // Moved out and the slot freed before the call, because the action may schedule events, which
  // can reuse this slot or reallocate slots_.
  Action action = std::move(slot.action);
  slot.live = false;
  freeSlots_.push_back(e.slot);
  --live_;
  if (e.when > now_) {
    now_ = e.when;
  }
  action();
  if (afterEvent_) {
    afterEvent_();
  }
  return true;
}

Clock::EventId Clock::scheduleAt(Micros when, Action action) {
  if (when < now_) {
    when = now_;
  }
  uint32_t index;
  if (!freeSlots_.empty()) {
    index = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    index = static_cast<uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  Slot& slot = slots_[index];
  slot.action = std::move(action);
  slot.live = true;
  ++slot.generation;
  ++live_;
  heap_.push_back(Entry{when, nextOrder_++, index, slot.generation});
  std::push_heap(heap_.begin(), heap_.end(), Later);
  // The low half is the index plus 1, so no event has id 0: slot 0 at generation 1 gives
  // 0x100000001.
  return EventId{slot.generation} << 32 | (EventId{index} + 1);
}

const Clock::Slot* Clock::slotOf(EventId id) const {
  uint64_t index = (id & 0xFFFFFFFFu);
  if (index == 0 || index > slots_.size()) {
    return nullptr;
  }
  const Slot& slot = slots_[index - 1];
  return slot.live && slot.generation == static_cast<uint32_t>(id >> 32) ? &slot : nullptr;
}

bool Clock::cancel(EventId id) {
  const Slot* found = slotOf(id);
  if (found == nullptr) {
    return false;
  }
  uint32_t index = static_cast<uint32_t>((id & 0xFFFFFFFFu) - 1);
  Slot& slot = slots_[index];
  slot.live = false;
  slot.action.reset();
  freeSlots_.push_back(index);
  --live_;
  ++cancelled_;
  compact();
  return true;
}

bool Clock::pending(EventId id) const {
  return slotOf(id) != nullptr;
}

std::optional<Micros> Clock::nextEventTime() const {
  dropCancelled();
  if (heap_.empty()) {
    return std::nullopt;
  }
  return heap_.front().when;
}

}  // namespace pellix::sim
