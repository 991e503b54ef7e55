// Virtual time of the simulated machine: one clock in microseconds with scheduled events.
// Nothing sleeps. Time moves only when someone advances it (the substitute port driver's
// ScsiPortStallExecution, a timer or a test); events that fall due run in time order, each at
// its own instant, before advance() returns. Pending events sit in a binary heap over reused
// slots: scheduling and cancelling take no heap memory once the clock has warmed up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "sim/hw/action.h"

namespace pellix::sim {

using Micros = uint64_t;

class Clock {
 public:
  using EventId = uint64_t;
  using Action = sim::Action;

  Micros now() const { return now_; }

  // Moves time forward by `delta` microseconds, running every event that falls due on the way.
  void advance(Micros delta) { advanceTo(now_ + delta); }
  // Moves time to `when` (never backwards), running the events due up to and including it.
  void advanceTo(Micros when);
  // Runs the earliest pending event, moving time to it; false when none is pending.
  bool runNextEvent();

  // Schedules `action` at absolute time `when` (at once, on the next advance, if it is not in
  // the future). Events at the same instant run in the order they were scheduled.
  EventId scheduleAt(Micros when, Action action);
  EventId scheduleIn(Micros delay, Action action) {
    return scheduleAt(now_ + delay, std::move(action));
  }
  // Cancels a pending event; false when it already ran or was cancelled.
  bool cancel(EventId id);
  bool pending(EventId id) const;

  std::optional<Micros> nextEventTime() const;
  size_t pendingCount() const { return live_; }

  // Called after each event has run, at its time (the bench's waveform recorder looks at the
  // models then); an empty hook removes it.
  void afterEachEvent(std::function<void()> hook) { afterEvent_ = std::move(hook); }

 private:
  struct Slot {
    Action action;
    uint32_t generation = 0;  // bumped each time the slot is taken
    bool live = false;
  };
  struct Entry {
    Micros when;
    uint64_t order;  // scheduling order, for events at one instant
    uint32_t slot;
    uint32_t generation;
  };
  static bool Later(const Entry& a, const Entry& b) {
    return a.when != b.when ? a.when > b.when : a.order > b.order;
  }
  bool current(const Entry& e) const {
    return slots_[e.slot].live && slots_[e.slot].generation == e.generation;
  }
  // Drops cancelled events from the top of the heap.
  void dropCancelled() const;
  // Rebuilds the heap without its cancelled events once they outnumber the pending ones.
  void compact();
  const Slot* slotOf(EventId id) const;

  Micros now_ = 0;
  std::function<void()> afterEvent_;
  uint64_t nextOrder_ = 0;
  size_t live_ = 0;
  mutable size_t cancelled_ = 0;  // entries of cancelled events still in the heap
  std::vector<Slot> slots_;
  std::vector<uint32_t> freeSlots_;
  mutable std::vector<Entry> heap_;
};

}  // namespace pellix::sim
