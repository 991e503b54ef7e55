/*
 * Walks a PRD table and copies its segments between memory and the ATA channel, as a state machine
 * stepped by run(). A control write starts the table; Fetch reads an entry, Transfer schedules a
 * timed move, moveSegment() copies the data when that time is up, and Drain holds back the end
 * until the device leaves BSY. When something is not ready, run() returns with the stage kept, and
 * poke() or a wake-up on the clock calls it again. At most one move and one wake-up are pending,
 * each with a nonzero id while it is.
 */
#include "sim/hw/bus_master_engine.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "sim/hw/ata_registers.h"
#include "sim/hw/card_registers.h"
#include "sim/hw/wire_timing.h"

namespace pellix::sim {

using namespace card;

namespace {

constexpr uint8_t kRunBits = kEngineStart | kEngineEnable;

}  // namespace

BusMasterEngine::BusMasterEngine(Clock& clock, MemorySpace& memory, AtaChannel& channel,
                                 Trace* trace, BusMasterEngineConfig config)
    : clock_(clock), memory_(memory), channel_(channel), trace_(trace), config_(config) {}

BusMasterEngine::~BusMasterEngine() {
  cancelEvents();
}

uint8_t BusMasterEngine::readControl() const {
  return static_cast<uint8_t>((control_ & ~kEngineBusy) | (busy() ? kEngineBusy : 0));
}

void BusMasterEngine::writeControl(uint8_t value) {
  if (halted_) {
    return;
  }
  // Only the change to both bits set starts a table. Rewriting them during a run does not restart
  // it, and a new direction bit waits for the next start.
  bool wasRunning = (control_ & kRunBits) == kRunBits;
  control_ = value;
  bool running = (value & kRunBits) == kRunBits;
  if (running && !wasRunning) {
    begin();
  } else if (!running && (stage_ != Stage::Idle || event_)) {
    stop();
  }
}

void BusMasterEngine::begin() {
  cancelEvents();
  tableBase_ = prdAddress_;
  tableLength_ = prdLength_;
  index_ = 0;
  toMemory_ = (control_ & kEngineToMemory) != 0;
  dma_ = dmaMode_;
  eventEnabled_ = (control_ & kEngineEventEnable) != 0;
  event_ = false;
  error_ = false;
  position_ = static_cast<uint8_t>(tableBase_);
  stage_ = Stage::Fetch;
  if (trace_ && trace_->enabled()) {
    char text[96];
    std::snprintf(text, sizeof text, "engine: start %s %s, table %08X length %u",
                  dma_ ? "dma" : "pio", toMemory_ ? "to memory" : "from memory", tableBase_,
                  tableLength_);
    trace_->event(text);
  }
  // The listener sees the old event and error cleared before run(), which may already end the
  // table with a fault.
  notify();
  run();
}

void BusMasterEngine::stop() {
  cancelEvents();
  stage_ = Stage::Idle;
  // error_ is left as it is, so a fault can still be read after the engine is stopped.
  event_ = false;
  TraceEvent(trace_, "engine: stopped");
  notify();
}

void BusMasterEngine::reset() {
  cancelEvents();
  halted_ = false;
  prdAddress_ = 0;
  prdLength_ = 0;
  dmaMode_ = false;
  control_ = 0;
  position_ = 0;
  event_ = false;
  error_ = false;
  stage_ = Stage::Idle;
  notify();
}

// Unlike stop(), this does not call the listener. Control writes, poke() and run() then do nothing
// until reset() clears halted_.
void BusMasterEngine::halt() {
  cancelEvents();
  halted_ = true;
  stage_ = Stage::Idle;
  event_ = false;
}

void BusMasterEngine::poke() {
  // A move in flight needs no poke, because its own clock event carries the table on.
  if (!halted_ && (stage_ == Stage::Fetch || stage_ == Stage::Transfer || stage_ == Stage::Drain)) {
    run();
  }
}

void BusMasterEngine::cancelEvents() {
  if (moveId_ != 0) {
    clock_.cancel(moveId_);
    moveId_ = 0;
  }
  if (wakeId_ != 0) {
    clock_.cancel(wakeId_);
    wakeId_ = 0;
  }
}

void BusMasterEngine::notify() {
  if (onChange_) {
    onChange_();
  }
}

void BusMasterEngine::run() {
  // The loop calls out to gates, channel and listener; running_ turns away a nested call, so one
  // loop at a time steps the stage.
  if (running_ || halted_) {
    return;
  }
  running_ = true;
  bool again = true;
  while (again) {
    again = false;
    switch (stage_) {
      case Stage::Fetch: {
        if (gates_.busMaster && !gates_.busMaster()) {
          break;  // resumes when bus mastering is enabled (poke)
        }
        // The entry must fit whole: with a length of 16, entries 0 and 1 pass, while index 2 would
        // need 24 bytes and faults.
        if (uint64_t{index_ + 1} * kPrdEntryBytes > tableLength_) {
          finish(true, "engine: table fault, no end of table within PrdLength");
          break;
        }
        uint32_t entry[2] = {0, 0};
        if (!memory_.dmaFromMemory(tableBase_ + index_ * kPrdEntryBytes, entry, sizeof entry)) {
          finish(true, "engine: table fault, PRD entry not in memory");
          break;
        }
        uint32_t count = entry[1] & kPrdCountMask;
        if (count == 0 || count > kPrdMaxSegment) {
          finish(true, "engine: table fault, segment count 0 or above 64 KiB");
          break;
        }
        segmentAddress_ = entry[0] & config_.addressMask;
        // An odd count loses its last byte: 513 moves 512, and 1 leaves nothing, so Transfer goes
        // straight to the next entry.
        segmentLeft_ = count & ~1u;  // whole words
        lastSegment_ = (entry[1] & kPrdEndOfTable) != 0;
        stage_ = Stage::Transfer;
        again = true;
        break;
      }
      case Stage::Transfer: {
        if (segmentLeft_ == 0) {
          ++index_;
          position_ = static_cast<uint8_t>(tableBase_ + index_ * kPrdEntryBytes);
          stage_ = lastSegment_ ? Stage::Drain : Stage::Fetch;
          again = true;
          break;
        }
        if (gates_.busMaster && !gates_.busMaster()) {
          break;
        }
        if (dma_ && !channel_.dmaRequest()) {
          waitForChannel();
          break;
        }
        if (wakeId_ != 0) {
          clock_.cancel(wakeId_);
          wakeId_ = 0;
        }
        if (!dma_) {
          // PIO cycles run from now on whatever the device does: a device that is busy or
          // offers no block does not take or give these words.
          uint8_t status = channel_.readAlternateStatus();
          // Sampled once for the whole move: only DRQ set with BSY clear counts as a block on
          // offer. transfer() uses the result later.
          pioMissed_ = (status & (ata::kStatusBsy | ata::kStatusDrq)) != ata::kStatusDrq;
        }
        // Call this once per move, since it also adds to the channel's count and the carried
        // nanoseconds.
        Micros duration = moveDuration(segmentLeft_);
        stage_ = Stage::Moving;
        moveId_ = clock_.scheduleIn(duration, [this] {
          moveId_ = 0;
          moveSegment();
        });
        break;
      }
      case Stage::Drain:
        // The last words may have moved while the device is still working on them; finishing now
        // would post the event too early.
        if (channel_.readAlternateStatus() & ata::kStatusBsy) {
          waitForChannel();
          break;
        }
        finish(false, "engine: table done");
        break;
      case Stage::Idle:
      case Stage::Moving:
      case Stage::Done:
        break;
    }
  }
  running_ = false;
}

Micros BusMasterEngine::moveDuration(uint32_t bytes) {
  uint32_t rate = config_.bytesPerMicrosecond;
  uint64_t busNanos = rate == 0 ? 0 : uint64_t{bytes} * 1000 / rate;
  uint64_t wireNanos = gates_.wordCycle ? WireNanos(bytes, gates_.wordCycle(dma_)) : 0;
  channel_.countData(dma_ ? DataPath::EngineDma : DataPath::EnginePio, bytes, wireNanos);
  // Both sides run at once, so the slower one sets the time. With no wire time, 512 bytes at 66
  // bytes per microsecond take 7,757 ns: 7 µs now and 757 ns carried. The same move again makes
  // 8,514 ns, thus 8 µs.
  carriedNanos_ += std::max(busNanos, wireNanos);
  Micros whole = carriedNanos_ / 1000;
  carriedNanos_ %= 1000;
  return whole;
}

void BusMasterEngine::moveSegment() {
  size_t moved = transfer(segmentLeft_);
  if (stage_ != Stage::Moving) {
    return;  // the move ended the table (memory fault)
  }
  // DMA may move less than asked. If 2,048 of 4,096 bytes went, the address advances by 2,048 and
  // Transfer waits for DMARQ to move the rest.
  segmentAddress_ += static_cast<uint32_t>(moved);
  segmentLeft_ -= static_cast<uint32_t>(moved);
  bytesMoved_ += moved;
  stage_ = Stage::Transfer;
  if (moved == 0) {
    // DMARQ without data for this direction: look again once something else has happened.
    waitForChannel();
    return;
  }
  run();
}

size_t BusMasterEngine::transfer(size_t bytes) {
  uint8_t* span = memory_.dmaSpan(segmentAddress_, bytes, toMemory_);
  // Without a direct span of memory, the data goes through the bounce buffer and is copied
  // separately.
  if (span == nullptr) {
    bounce_.resize(bytes);
  }
  uint8_t* buffer = span != nullptr ? span : bounce_.data();
  // PIO cycles reach the device's data only through an open data port and while it offers a block.
  bool reachesData = (!gates_.dataPort || gates_.dataPort()) && (dma_ || !pioMissed_);
  // PIO counts the full length even when no data reaches the device, so the table still runs to
  // its end.
  size_t moved = bytes;
  if (toMemory_) {
    if (dma_) {
      moved = channel_.dmaRead(buffer, bytes);
    } else if (reachesData) {
      channel_.readData(buffer, bytes);
    } else {
      std::memset(buffer, 0xFF, bytes);  // nothing drives the data lines: the bus floats
    }
    if (span == nullptr && moved > 0 && !memory_.dmaToMemory(segmentAddress_, buffer, moved)) {
      finish(true, "engine: memory fault, segment not in memory");
    }
  } else {
    // Memory is read before the channel is touched, so a fault here leaves the device without any
    // of this move's data.
    if (span == nullptr && !memory_.dmaFromMemory(segmentAddress_, buffer, bytes)) {
      finish(true, "engine: memory fault, segment not in memory");
      return 0;
    }
    if (dma_) {
      moved = channel_.dmaWrite(buffer, bytes);
    } else if (reachesData) {
      channel_.writeData(buffer, bytes);
    }
  }
  return moved;
}

void BusMasterEngine::waitForChannel() {
  // The channel changes only through host accesses (which poke the engine) or through events on
  // the clock: look again right after the next one.
  if (wakeId_ != 0) {
    return;
  }
  // With no event on the clock no wake-up is set, and the engine rests until a poke.
  if (auto next = clock_.nextEventTime()) {
    wakeId_ = clock_.scheduleAt(*next, [this] {
      wakeId_ = 0;
      run();
    });
  }
}

void BusMasterEngine::finish(bool fault, const char* why) {
  cancelEvents();
  stage_ = Stage::Done;
  if (fault) {
    error_ = true;
  }
  if (eventEnabled_) {
    event_ = true;
  }
  TraceEvent(trace_, why);
  // Comes last, so that the listener finds the stage, error and event already final.
  notify();
}

}  // namespace pellix::sim
