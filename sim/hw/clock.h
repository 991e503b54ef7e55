// Virtual time of the simulated machine: one clock in microseconds with scheduled events.
// Nothing sleeps. Time moves only when someone advances it (the substitute port driver's
// ScsiPortStallExecution, a timer or a test); events that fall due run in time order, each at
// its own instant, before advance() returns.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace pellix::sim {

using Micros = uint64_t;

class Clock {
 public:
  using EventId = uint64_t;
  using Action = std::function<void()>;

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
  size_t pendingCount() const { return events_.size(); }

 private:
  struct Key {
    Micros when;
    EventId id;
    bool operator<(const Key& other) const {
      return when != other.when ? when < other.when : id < other.id;
    }
  };
  Micros now_ = 0;
  EventId nextId_ = 1;
  std::map<Key, Action> events_;
  std::map<EventId, Micros> whenById_;
};

}  // namespace pellix::sim
