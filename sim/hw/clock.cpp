#include "sim/hw/clock.h"

namespace pellix::sim {

void Clock::advanceTo(Micros when) {
  while (!events_.empty() && events_.begin()->first.when <= when) {
    runNextEvent();
  }
  if (when > now_) {
    now_ = when;
  }
}

bool Clock::runNextEvent() {
  if (events_.empty()) {
    return false;
  }
  auto it = events_.begin();
  Key key = it->first;
  Action action = std::move(it->second);
  events_.erase(it);
  whenById_.erase(key.id);
  if (key.when > now_) {
    now_ = key.when;
  }
  action();
  return true;
}

Clock::EventId Clock::scheduleAt(Micros when, Action action) {
  if (when < now_) {
    when = now_;
  }
  EventId id = nextId_++;
  events_.emplace(Key{when, id}, std::move(action));
  whenById_.emplace(id, when);
  return id;
}

bool Clock::cancel(EventId id) {
  auto it = whenById_.find(id);
  if (it == whenById_.end()) {
    return false;
  }
  events_.erase(Key{it->second, id});
  whenById_.erase(it);
  return true;
}

bool Clock::pending(EventId id) const {
  return whenById_.count(id) != 0;
}

std::optional<Micros> Clock::nextEventTime() const {
  if (events_.empty()) {
    return std::nullopt;
  }
  return events_.begin()->first.when;
}

}  // namespace pellix::sim
